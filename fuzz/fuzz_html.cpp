// HTML reader and its signature test on arbitrary bytes, in all three output formats and with
// a text limit.
#include <cstddef>
#include <cstdint>

#include "framework/Streams.h"
#include "packages/MSWHTML.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vextrel;
  THTMLDocument doc;
  (void)THTMLDocument::IsHTML(data, size);
  if (size > 0) {
    const uint8_t last = data[size - 1];
    doc.SetTextFormating(static_cast<TMSTextFormating>(last % 3));
    if (last & 0x80) doc.SetMaxTextLength(last & 0x3F);
  }
  auto stream = TMemoryStream::View(data, size);
  try {
    doc.LoadFromStream(*stream);
  } catch (const Exception&) {
  }
  return 0;
}
