// A pull scanner of XML tokens over bytes in memory: start tags (with their raw attribute
// text), end tags and text, nothing built. For large parts of a regular shape (the cells of a
// sheet, a shared-string table) read in one pass at the speed of memchr; the tree engine
// (KxWXML.h) stays the reader of everything else.
//
//   TXMLScanner scan(data, size);
//   TXMLScanner::Token t;
//   while (scan.Next(t)) { if (t.kind == TXMLScanner::kStart && LocalName(t.name) == "c") ... }
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vextrel {

class TXMLScanner {
 public:
  enum Kind { kStart, kEnd, kText };
  struct Token {
    Kind kind = kText;
    std::string_view name;   // kStart, kEnd: as written, prefix included
    std::string_view attrs;  // kStart: the raw attribute text
    std::string_view text;   // kText: the raw bytes (references not decoded)
    bool empty = false;      // kStart: "<x/>" (no kEnd follows)
    bool cdata = false;      // kText: a CDATA section (nothing to decode)
  };

  TXMLScanner(const char* data, size_t size) : p_(data), end_(data + size) {}
  // The next token; false at the end of the input. Declarations, processing instructions,
  // comments and document type declarations are skipped; a tag cut short by the end of the
  // input ends the scan.
  bool Next(Token& t);

 private:
  const char* p_;
  const char* end_;
};

// Appends raw XML text (UTF-8, references as written) to out as UTF-16 with its references
// decoded.
void AppendXMLText(std::u16string& out, std::string_view raw, bool cdata = false);

}  // namespace vextrel
