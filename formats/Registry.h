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

class TTextWriter;

class TContent;  // formats/Detect.h

// A named list of extra text of a reader (footnotes, headers, ...).
using NamedList = std::pair<std::string, const TWideStrings*>;

using TextAdd = std::function<void(const std::u16string&)>;

// Probe scores: 0 when the bytes are not the format's. Where several rows claim the same
// bytes the highest score wins (the earlier row on a tie).
enum TProbeScore : int {
  psNone = 0,
  // A claim any other reader's wins over, also one by the file name's extension (a ZIP
  // archive of no package kind, plain text).
  psWeak = 1,
  psText = 10,       // text that looks like the format (markup, a root element)
  psSignature = 50,  // a signature at a fixed place
  psPackage = 80,    // a container's parts typical of the format
  psMainPart = 100,  // a container's main part or declared type
};

struct ReaderEntry {
  const char* type;                     // the --type name: "doc", "pdb", ...
  const char* description;              // the format's name in messages
  std::vector<std::string> extensions;  // lower case, with the dot
  // Says how sure it is that the content is the format's (a TProbeScore, or a value between
  // them to rank claims on the same bytes); nullptr: the format is known by extension only.
  int (*probe)(TContent& content) = nullptr;
  // Makes the reader with the caller's settings; nullptr when the format's reader is not
  // built in yet. The front door sets the settings of the document base itself (text
  // format, limit, parse items, decompression ceiling); create sets the reader's own.
  std::unique_ptr<TMSWBaseDocument> (*create)(const OpenOptions& options) = nullptr;
  // The reader only appends to DocumentText, so its text can be written as it comes.
  bool streams = false;
  // DocumentText holds one item per page (PDF).
  bool pages = false;
  // The reader's extra lists (Word readers), in output order.
  std::vector<NamedList> (*lists)(TMSWBaseDocument& doc) = nullptr;
  // Writes the stories of the document that plain, RTF and HTML output writes after the body
  // (Word documents: notes, comments, headers; with OpenOptions::macros the VBA source)
  // through the body's writer, before its epilogue.
  void (*stories)(TMSWBaseDocument& doc, const OpenOptions& options, TTextWriter& writer) = nullptr;
  // The bytes of the cover picture (e-books), empty when the book has none.
  std::string (*cover)(TMSWBaseDocument& doc) = nullptr;
  // ZIP packages: the entries that are documents of their own (embedded objects), read as
  // the document's children by the front door from the package's directory.
  bool (*packageParts)(const std::string& entryName) = nullptr;
  // Readers that recognize text in pictures: per page, the mean confidence (0..100) of the
  // recognized text, -1 for a page whose text was not recognized.
  std::vector<int> (*recognized)(TMSWBaseDocument& doc) = nullptr;
};

const std::vector<ReaderEntry>& Readers();
const ReaderEntry* FindReader(const std::string& type);
const ReaderEntry* FindReaderByExtension(const std::string& fileName);
// The libraries the readers use, as linked in, each with its version.
std::vector<std::string> LinkedLibraries();
// The reader of what a parent says an embedded document is: a MIME type ("application/pdf")
// or an extension with its dot (".pdf"); nullptr when it names none.
const ReaderEntry* FindReaderByHint(const std::string& hint);

}  // namespace vextrel
