// The front door on arbitrary bytes: detection, then whichever reader it picks, with and
// without a text limit (the limit makes the package readers read prefixes of their parts).
#include <cstddef>
#include <cstdint>

#include "formats/Document.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (int limit : {0, 40}) {
    vextrel::OpenOptions options;
    options.maxLength = limit;
    options.maxDecompressedSize = 64u << 20;
    try {
      vextrel::OpenDocument(data, size, "input.bin", options);
    } catch (const vextrel::Exception&) {
    } catch (const std::bad_alloc&) {
    }
  }
  return 0;
}
