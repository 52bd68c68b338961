// The front door on arbitrary bytes: detection, then whichever reader it picks, in each output
// format, with and without a text limit (the limit makes the package readers read prefixes of
// their parts). Output that a reader finished is framed whole: RTF and HTML end with their
// epilogue whatever the limit cut.
#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/Document.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  struct Run {
    vextrel::TMSTextFormating format;
    int limit;
  };
  for (const Run& run : {Run{vextrel::tfPlainText, 0}, Run{vextrel::tfHTML, 40}, Run{vextrel::tfRTF, 7}}) {
    vextrel::OpenOptions options;
    options.format = run.format;
    options.maxLength = run.limit;
    options.maxDecompressedSize = 64u << 20;
    try {
      auto doc = vextrel::OpenDocument(data, size, "input.bin", options);
      std::u16string text;
      doc->ForEachTextItem([&](const std::u16string& item, vextrel::TItemKind) {
        text += item;
        text += u"\r\n";
      });
      const std::u16string end = run.format == vextrel::tfHTML ? u"</html>\r\n" : u"}\r\n";
      if (run.format != vextrel::tfPlainText &&
          (text.size() < end.size() || text.compare(text.size() - end.size(), end.size(), end) != 0))
        __builtin_trap();
    } catch (const vextrel::Exception&) {
    } catch (const std::bad_alloc&) {
    }
  }
  return 0;
}
