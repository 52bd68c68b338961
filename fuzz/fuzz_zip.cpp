// Fuzz target: the ZIP reader on arbitrary bytes; every entry is extracted under a small
// ceiling.
#include <cstddef>
#include <cstdint>

#include "markup/KxWZipFile.h"

using namespace vextrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto stream = TMemoryStream::View(data, size);
  TZipArchive zip;
  zip.SetMaxDecompressedSize(16 << 20);
  zip.LoadFromStream(*stream);
  for (int i = 0; i < zip.GetCount(); ++i) {
    try {
      (void)zip.GetUncompressed(i);
    } catch (const Exception&) {
    }
  }
  try {
    (void)zip.DecompressFileName("word/document.xml");
  } catch (const Exception&) {
  }
  return 0;
}
