// Format detection of the front door on arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "formats/Detect.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vextrel::DetectType(data, size, "input.bin");
  return 0;
}
