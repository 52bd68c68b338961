// RTF reader on arbitrary bytes, in all three output formats, with hidden text and a text
// limit chosen by the last byte.
#include <cstddef>
#include <cstdint>

#include "framework/Streams.h"
#include "word/MSWRTF.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vextrel;
  TRTFDocument doc;
  if (size > 0) {
    const uint8_t last = data[size - 1];
    doc.SetTextFormating(static_cast<TMSTextFormating>(last % 3));
    if (last & 0x80) doc.SetMaxTextLength(last & 0x3F);
    if (last & 0x40) doc.SetParseItems({wpiText, wpiSummaryInformation, wpiHiddenText});
  }
  auto stream = TMemoryStream::View(data, size);
  try {
    doc.LoadFromStream(*stream);
  } catch (const Exception&) {
  }
  return 0;
}
