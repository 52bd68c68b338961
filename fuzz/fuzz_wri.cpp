// Write reader on arbitrary bytes, in all three output formats, with a text limit and with
// the text of early files read in the ANSI code page or the DOS one.
#include <cstddef>
#include <cstdint>

#include "framework/Streams.h"
#include "legacy/MSWRI.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vextrel;
  TWRIFile doc;
  if (size > 0) {
    doc.SetTextFormating(static_cast<TMSTextFormating>(data[size - 1] % 3));
    if (data[size - 1] & 0x80) doc.SetMaxTextLength(data[size - 1] & 0x3F);
    if (data[size - 1] & 0x40) doc.SetOemCodePage(0);
  }
  auto stream = TMemoryStream::View(data, size);
  try {
    doc.LoadFromStream(*stream);
  } catch (const Exception&) {
  }
  return 0;
}
