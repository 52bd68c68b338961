// Fuzz target: the OpenDocument readers. The first byte chooses the reader, the output format
// and whether the rest is the whole package or the "content.xml" / "meta.xml" part of one,
// or the "styles.xml" (list and outline styles) of a package whose lists are fixed.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "FuzzPackage.h"
#include "packages/MSWOO.h"

using namespace vextrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string bytes;
  // Nested lists, continuation, a start value, a header and outline headings.
  static const std::string kLists =
      "<office:document-content><office:body><office:text><text:h text:outline-level=\"1\">h</text:h>"
      "<text:list text:style-name=\"L1\" xml:id=\"x\"><text:list-item><text:p>a</text:p><text:list>"
      "<text:list-item text:start-value=\"4\"><text:p>b</text:p></text:list-item></text:list></text:list-item>"
      "<text:list-header><text:p>c</text:p></text:list-header></text:list><text:list text:continue-list=\"x\" "
      "text:style-name=\"L1\"><text:list-item><text:p>d</text:p></text:list-item></text:list>"
      "<text:h text:outline-level=\"3\">e</text:h></office:text></office:body></office:document-content>";
  switch (mode % 4) {
    case 0: bytes = rest; break;
    case 1:
      bytes =
          fuzz::StoredZip({{"mimetype", "application/vnd.oasis.opendocument.text"}, {"content.xml", rest}});
      break;
    case 2: bytes = fuzz::StoredZip({{"meta.xml", rest}}); break;
    default: bytes = fuzz::StoredZip({{"content.xml", kLists}, {"styles.xml", rest}}); break;
  }
  std::unique_ptr<TCustomOpenOfficeDocument> doc;
  switch ((mode >> 2) % 3) {
    case 0: doc = std::make_unique<TOpenOfficeTextDocument>(); break;
    case 1: doc = std::make_unique<TOpenOfficeSpreadsheet>(); break;
    default: doc = std::make_unique<TOpenOfficePresentation>(); break;
  }
  doc->SetTextFormating(static_cast<TMSTextFormating>((mode >> 4) % 3));
  if (mode & 0x40) doc->SetMaxTextLength(100);
  if (mode & 0x80)
    doc->OnConvertSysChar = [](TMSWBaseDocument&, TKxWordSysChar, const std::u16string& v,
                               std::u16string& r) { r = v; };
  doc->SetMaxDecompressedSize(64u << 20);
  auto stream = TMemoryStream::View(bytes.data(), bytes.size());
  try {
    doc->LoadFromStream(*stream);
  } catch (const Exception&) {
  }
  return 0;
}
