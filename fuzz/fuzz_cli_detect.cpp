// Format detection of the command line on arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "cli/Detect.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vextrel::cli::DetectType(data, size, "input.bin");
  return 0;
}
