// Where results go: one file per input in an output folder (standard output in input
// order is the batch layer's OrderedOutput); error lines; output file names.
#pragma once

#include <string>
#include <vector>

#include "batch/OrderedOutput.h"
#include "cli/Options.h"
#include "framework/Exceptions.h"

namespace vextrel::cli {

using batch::OutFile;

// "vextrel: FILE: message" on standard error.
void ReportError(const std::string& file, const std::string& message);
// "vextrel: FILE: warning: message" on standard error, one line per warning.
void ReportWarnings(const std::string& file, const std::vector<TWarning>& warnings);
// The JSON object of a file that gave no object of its own.
std::string ErrorJsonLine(const std::string& path, const std::string& error, TErrorKind kind);

// Output files: the extension of the chosen output, the file of an input below the
// output folder, the temporary name it is written under until complete.
std::string OutputExtension(const Options& options);
std::string OutputPath(const Options& options, const std::string& relative);
std::string TemporaryPath(const std::string& outPath);
bool MakeDirs(const std::string& path);
// -o names a folder: it ends with '/' or is one already.
bool IsFolderName(const std::string& path);
// A write to the output (name: its file, or "standard output") failed with errno error: the
// error line (none for a reader of a pipe that went away, EPIPE: the exit status says it).
void ReportWriteError(const std::string& name, int error);

}  // namespace vextrel::cli
