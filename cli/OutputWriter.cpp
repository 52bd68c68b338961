/*
 * Builds the messages for standard error and the names of output files, and creates output
 * folders. An input's result goes to OutputPath, and the batch code writes it under TemporaryPath
 * first and renames it when complete. Messages are put together in full and handed to OutFile in
 * one Write.
 */
#include "cli/OutputWriter.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "batch/Record.h"
#include "framework/CodePages.h"

namespace vextrel::cli {

void ReportError(const std::string& file, const std::string& message) {
  // The line names the file first: a message that starts by naming it again ("File a.doc is
  // not valid ...") goes on from what it says of it.
  std::string_view m = message;
  const std::string named = "File " + file + " ";
  // For a.doc, "File a.doc is not valid" is reported as "vextrel: a.doc: not valid". The size
  // checks keep the message from becoming empty.
  if (m.size() > named.size() && m.compare(0, named.size(), named) == 0) {
    m.remove_prefix(named.size());
    if (m.compare(0, 3, "is ") == 0 && m.size() > 3) m.remove_prefix(3);
  }
  std::string line = "vextrel: " + file + ": ";
  line += m;
  line += "\n";
  OutFile(2).Write(line);
}

void ReportWarnings(const std::string& file, const std::vector<TWarning>& warnings) {
  std::string lines;
  for (const TWarning& w : warnings) lines += "vextrel: " + file + ": warning: " + w.message + "\n";
  if (!lines.empty()) OutFile(2).Write(lines);
}

std::string ErrorJsonLine(const std::string& path, const std::string& error, TErrorKind kind) {
  return batch::ErrorRecord(path, error, kind);
}

// JSON wins over metadata, and both win over the text format.
std::string OutputExtension(const Options& o) {
  if (o.json) return ".json";
  if (o.meta) return ".meta.txt";
  return o.format == tfRTF ? ".rtf" : o.format == tfHTML ? ".html" : ".txt";
}

// The extension is added to the input's own, so a.doc becomes a.doc.txt and does not collide with
// a.rtf.
std::string OutputPath(const Options& o, const std::string& relative) {
  return o.output + "/" + relative + OutputExtension(o);
}

// Being in the same folder as the final file, it can be renamed into place without a copy.
std::string TemporaryPath(const std::string& outPath) { return outPath + ".part"; }

bool IsFolderName(const std::string& path) {
  if (!path.empty() && path.back() == '/') return true;
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void ReportWriteError(const std::string& name, int error) {
  if (error == EPIPE) return;
  ReportError(name, Format("Cannot write: %s", {std::strerror(error)}));
}

// Creates each level in turn: a, a/b, a/b/c. Starting at 1 skips the root slash of an absolute
// path. On failure errno tells the caller why.
bool MakeDirs(const std::string& path) {
  for (size_t p = 1; p <= path.size(); ++p) {
    if (p == path.size() || path[p] == '/') {
      std::string sub = path.substr(0, p);
      if (::mkdir(sub.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
  }
  return true;
}

}  // namespace vextrel::cli
