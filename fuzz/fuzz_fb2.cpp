// Fuzz target: the FictionBook reader. The first byte chooses the output format, the text
// limit and whether the rest is the book itself or a book zipped as the only ".fb2" entry.
#include <cstddef>
#include <cstdint>

#include "FuzzPackage.h"
#include "packages/MSWFB2.h"

using namespace vextrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (mode & 0x01) bytes = fuzz::StoredZip({{"book.fb2", bytes}});
  TFictionBook doc;
  if (mode & 0x10) doc.SetParseItems({wpiSummaryInformation});
  fuzz::LoadReader(doc, bytes, mode >> 1, mode & 0x08, mode & 0x80);
  return 0;
}
