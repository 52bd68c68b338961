/*
 * Holds the fixed table that ties a type name and a set of file extensions to a document reader.
 * It is built on the first call and shared read-only after that. Both lookups scan it in row order
 * and return a pointer into it, or nullptr when no row matches; since the table does not change,
 * callers may keep that pointer.
 */
#include "cli/Registry.h"

#include "cli/Options.h"
#include "framework/CodePages.h"
#include "legacy/MSPalmDoc.h"

namespace vextrel::cli {

namespace {

template <typename T>
std::unique_ptr<TMSWBaseDocument> Make(const Options&) {
  return std::make_unique<T>();
}

std::vector<ReaderEntry> MakeTable() {
  std::vector<ReaderEntry> t;
  // The returned reference points into the vector and is good only until the next row is added, so
  // extra fields are set straight away.
  auto row = [&](const char* type, const char* description, std::vector<std::string> ext) -> ReaderEntry& {
    t.push_back(ReaderEntry{type, description, std::move(ext)});
    return t.back();
  };
  row("doc", "MS Word", {".doc", ".dot"});
  row("docx", "MS Word XML", {".docx", ".docm", ".dotx", ".dotm"});
  row("odt", "OpenDocument text", {".odt", ".ott"});
  row("ods", "OpenDocument spreadsheet", {".ods", ".ots"});
  row("odp", "OpenDocument presentation", {".odp", ".otp"});
  row("fb2", "FictionBook", {".fb2"});
  row("epub", "EPUB", {".epub"});
  {
    ReaderEntry& r = row("pdb", "PalmDoc", {".pdb", ".prc"});
    r.create = [](const Options& o) -> std::unique_ptr<TMSWBaseDocument> {
      auto d = std::make_unique<TPalmDocFile>();
      d->SetThreads(o.readerThreads);
      return d;
    };
    r.streams = true;
  }
  row("wpd", "WordPerfect", {".wpd", ".wp", ".wp5", ".wp6", ".wp7"});
  row("wri", "Windows Write", {".wri"});
  row("pdf", "PDF", {".pdf"}).pages = true;
  return t;
}

}  // namespace

const std::vector<ReaderEntry>& Readers() {
  static const std::vector<ReaderEntry> table = MakeTable();
  return table;
}

const ReaderEntry* FindReader(const std::string& type) {
  for (const auto& r : Readers())
    if (type == r.type) return &r;
  return nullptr;
}

const ReaderEntry* FindReaderByExtension(const std::string& fileName) {
  size_t slash = fileName.find_last_of('/');
  size_t dot = fileName.find_last_of('.');
  // A dot before the last slash belongs to a folder: "q1.old/readme" has no extension, while
  // "q1.old/A.DOCX" gives ".docx".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return nullptr;
  std::string ext = LowerCase(fileName.substr(dot));
  for (const auto& r : Readers())
    for (const auto& e : r.extensions)
      if (e == ext) return &r;
  return nullptr;
}

}  // namespace vextrel::cli
