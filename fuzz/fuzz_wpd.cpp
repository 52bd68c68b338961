// WordPerfect reader on arbitrary bytes (plain files and PerfectOffice containers), in all
// three output formats and with a text limit.
#include <cstddef>
#include <cstdint>

#include "framework/Streams.h"
#include "legacy/MSWPD.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vextrel;
  TWordPerfectFile doc;
  if (size > 0) {
    doc.SetTextFormating(static_cast<TMSTextFormating>(data[size - 1] % 3));
    if (data[size - 1] & 0x80) doc.SetMaxTextLength(data[size - 1] & 0x3F);
  }
  auto stream = TMemoryStream::View(data, size);
  try {
    doc.LoadFromStream(*stream);
  } catch (const Exception&) {
  }
  return 0;
}
