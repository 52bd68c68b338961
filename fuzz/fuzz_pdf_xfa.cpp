// The text of an XFA form's datasets packet from arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pdf/KxWPDF.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vextrel;
  const std::u16string text = XFADatasetsText(std::string_view(reinterpret_cast<const char*>(data), size));
  // Each line of the text holds something.
  if (text.size() > 2 * size + 16) __builtin_trap();
  return 0;
}
