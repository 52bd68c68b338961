// The whole PDF reader on arbitrary bytes: cross-reference data, page tree, resources,
// fonts, content and layout, in the three output formats, with threads and a text limit.
#include <cstddef>
#include <cstdint>

#include "framework/Streams.h"
#include "pdf/KxWPDF.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vextrel;
  TKxPDFReader doc;
  doc.SetMaxDecompressedSize(64u << 20);
  if (size > 0) {
    const uint8_t last = data[size - 1];
    doc.SetTextFormating(static_cast<TMSTextFormating>(last % 3));
    if (last & 0x80) doc.SetMaxTextLength(last & 0x3F);
    if (last & 0x40) doc.SetThreads(2);
    if (last & 0x20) doc.SetPassword("user");
  }
  auto stream = TMemoryStream::View(data, size);
  try {
    doc.LoadFromStream(*stream);
  } catch (const Exception&) {
  }
  return 0;
}
