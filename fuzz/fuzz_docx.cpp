// Fuzz target: the Word XML reader. The first byte chooses how the rest is used: as the whole
// package, or as one part (main document, notes, header, properties) of a valid package.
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
                                 "docProps/core.xml", "docProps/app.xml"};
  std::string bytes;
  if (mode % 2 == 0) {
    bytes = rest;
  } else {
    const char* part = kParts[(mode >> 1) % 5];
    bytes = fuzz::StoredZip({{"[Content_Types].xml", "<Types/>"}, {part, rest}});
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
