// Reading one document and writing its result in the chosen output form.
#pragma once

#include <string>

#include "batch/Result.h"
#include "cli/Options.h"

namespace vextrel::cli {

using batch::Writer;
// How reading a file ended, and the result (the command line uses its outcome and error;
// the output itself goes through the writer).
using batch::Outcome;
using FileResult = batch::Result;

// The line before the text of a document inside another one: "--- reports.zip/q1/a.docx ---"
// (the path escaped for the output format).
std::string SeparatorLine(const std::string& path, TMSTextFormating format);

// Reads the document at path ("-" for standard input) and writes its text, properties or
// JSON object through write; then, unless Options::embedded is off, each document inside it
// after its separator line (in JSON: the "embedded" array of child objects).
FileResult ProcessFile(const Options& options, const std::string& path, const Writer& write);

}  // namespace vextrel::cli
