// Fuzz target: the binary Word reader over arbitrary bytes from a memory stream, in every
// output format.
#include <cstddef>
#include <cstdint>

#include "word/MSWord.h"

using namespace vextrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto stream = TMemoryStream::View(data, size);
  TMSWordDocument doc;
  doc.SetTextFormating(static_cast<TMSTextFormating>(size % 3));
  if (size % 5 == 0) doc.SetMaxTextLength(100);
  doc.OnConvertSysChar = [](TMSWBaseDocument&, TKxWordSysChar, const std::u16string&, std::u16string&) {};
  try {
    doc.LoadFromStream(*stream);
  } catch (const Exception&) {
  }
  return 0;
}
