// MHTML reader on arbitrary bytes: the MIME container when the data has one (a header
// block is put before inputs that lack it), then the HTML part.
#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/Streams.h"
#include "packages/MSWHTML.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vextrel;
  TMHTMLDocument doc;
  std::string input(reinterpret_cast<const char*>(data), size);
  if (size > 0) {
    const uint8_t last = data[size - 1];
    doc.SetTextFormating(static_cast<TMSTextFormating>(last % 3));
    if (last & 0x80) doc.SetMaxTextLength(last & 0x3F);
    // Half of the inputs get a container header, so that mutations reach the parts.
    if ((last & 0x40) && !TMHTMLDocument::IsMHTML(data, size))
      input = "MIME-Version: 1.0\r\nContent-Type: multipart/related; boundary=\"b\"\r\n\r\n" + input;
  }
  TMemoryStream stream(std::move(input));
  try {
    doc.LoadFromStream(stream);
  } catch (const Exception&) {
  }
  return 0;
}
