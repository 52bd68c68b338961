// The table of readers: one row per document format. Public: a host lists the formats,
// their names and extensions from it; the front door (formats/Document.h) uses it to make
// the reader of a detected format.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "formats/OpenOptions.h"
#include "framework/MSWBase.h"

namespace vextrel {

// A named list of extra text of a reader (footnotes, headers, ...).
using NamedList = std::pair<std::string, const TWideStrings*>;

struct ReaderEntry {
  const char* type;         // the --type name: "doc", "pdb", ...
  const char* description;  // the format's name in messages
  std::vector<std::string> extensions;  // lower case, with the dot
  // Makes the reader with the caller's settings; nullptr when the format's reader is not
  // built in yet. The front door sets the settings of the document base itself (text
  // format, limit, parse items, decompression ceiling); create sets the reader's own.
  std::unique_ptr<TMSWBaseDocument> (*create)(const OpenOptions& options) = nullptr;
  // Called after the document was read, for work on the caller's settings that follows
  // reading (e.g. writing the cover image to OpenOptions::cover); nullptr for none.
  void (*loaded)(TMSWBaseDocument& doc, const OpenOptions& options) = nullptr;
  // The reader's extra lists (Word readers), in output order.
  std::vector<NamedList> (*lists)(TMSWBaseDocument& doc) = nullptr;
  // The lists are stories of the document (notes, comments, headers) that plain, RTF and HTML
  // output writes after the body (Word documents).
  bool stories = false;
  // DocumentText holds one item per page (PDF).
  bool pages = false;
  // The reader only appends to DocumentText, so its text can be written as it comes.
  bool streams = false;
};

const std::vector<ReaderEntry>& Readers();
const ReaderEntry* FindReader(const std::string& type);
const ReaderEntry* FindReaderByExtension(const std::string& fileName);

}  // namespace vextrel
