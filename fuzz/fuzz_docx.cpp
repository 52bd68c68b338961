// Fuzz target: the Word XML reader. The first byte chooses how the rest is used: as the whole
// package, or as one part (main document, notes, header, properties, or the numbering and
// styles behind the list labels of a fixed document) of a valid package.
#include <cstddef>
#include <cstdint>

#include "FuzzPackage.h"
#include "word/MSWordX.h"

using namespace vextrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  static const char* kParts[] = {"word/document.xml", "word/footnotes.xml", "word/header1.xml",
                                 "docProps/core.xml", "docProps/app.xml",   "word/numbering.xml",
                                 "word/styles.xml"};
  // Paragraphs with list references, their own and through styles, at several levels.
  static const std::string kNumbered =
      "<w:document><w:body><w:p><w:pPr><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/></w:numPr></w:pPr>"
      "<w:r><w:t>a</w:t></w:r></w:p><w:p><w:pPr><w:numPr><w:ilvl w:val=\"2\"/><w:numId w:val=\"2\"/></w:numPr>"
      "</w:pPr><w:r><w:t>b</w:t></w:r></w:p><w:p><w:pPr><w:pStyle w:val=\"Heading1\"/></w:pPr><w:r><w:t>c</w:t>"
      "</w:r></w:p><w:p><w:pPr><w:pStyle w:val=\"Heading2\"/><w:numPr><w:ilvl w:val=\"1\"/></w:numPr></w:pPr>"
      "<w:r><w:t>d</w:t></w:r></w:p></w:body></w:document>";
  static const std::string kNumbering =
      "<w:numbering><w:abstractNum w:abstractNumId=\"0\"><w:lvl w:ilvl=\"0\"><w:numFmt w:val=\"decimal\"/>"
      "<w:lvlText w:val=\"%1.\"/></w:lvl><w:lvl w:ilvl=\"1\"><w:lvlText w:val=\"%1.%2\"/></w:lvl></w:abstractNum>"
      "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num></w:numbering>";
  static const std::string kStyles =
      "<w:styles><w:style w:styleId=\"Heading1\"><w:pPr><w:numPr><w:numId w:val=\"1\"/></w:numPr></w:pPr>"
      "</w:style><w:style w:styleId=\"Heading2\"><w:basedOn w:val=\"Heading1\"/></w:style></w:styles>";
  std::string bytes;
  if (mode % 2 == 0) {
    bytes = rest;
  } else {
    const size_t which = (mode >> 1) % 7;
    const char* part = kParts[which];
    if (which == 5) {
      bytes = fuzz::StoredZip({{"[Content_Types].xml", "<Types/>"},
                               {"word/document.xml", kNumbered},
                               {part, rest},
                               {"word/styles.xml", kStyles}});
    } else if (which == 6) {
      bytes = fuzz::StoredZip({{"[Content_Types].xml", "<Types/>"},
                               {"word/document.xml", kNumbered},
                               {"word/numbering.xml", kNumbering},
                               {part, rest}});
    } else {
      bytes = fuzz::StoredZip({{"[Content_Types].xml", "<Types/>"}, {part, rest}});
    }
  }
  auto stream = TMemoryStream::View(bytes.data(), bytes.size());
  TMSWordXDocument doc;
  doc.SetTextFormating(static_cast<TMSTextFormating>((mode >> 4) % 3));
  if (mode & 0x40) doc.SetMaxTextLength(100);
  TKxWParseItems items{wpiText, wpiSummaryInformation};
  if (mode & 0x80) items.Include(wpiHiddenText);
  doc.SetParseItems(items);
  doc.SetMaxDecompressedSize(64u << 20);
  try {
    if (mode & 0x08) doc.LoadFromOLEStream(*stream);
    else doc.LoadFromStream(*stream);
  } catch (const Exception&) {
  }
  return 0;
}
