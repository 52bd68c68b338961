// The table of readers the command line knows: one row per document format.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/MSWBase.h"

namespace vextrel::cli {

struct Options;

// A named list of extra text of a reader (footnotes, headers, ...).
using NamedList = std::pair<std::string, const TWideStrings*>;

struct ReaderEntry {
  const char* type;         // the --type name: "doc", "pdb", ...
  const char* description;  // the format's name in messages
  std::vector<std::string> extensions;  // lower case, with the dot
  // Makes the reader; nullptr when the format's reader is not built in yet.
  std::unique_ptr<TMSWBaseDocument> (*create)(const Options& options) = nullptr;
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

}  // namespace vextrel::cli
