// Fuzz target: the OpenDocument readers. The first byte chooses the reader, the output format
// and whether the rest is the whole package or the "content.xml" / "meta.xml" part of one.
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
  switch (mode % 3) {
    case 0: bytes = rest; break;
    case 1: bytes = fuzz::StoredZip({{"mimetype", "application/vnd.oasis.opendocument.text"}, {"content.xml", rest}}); break;
    default: bytes = fuzz::StoredZip({{"meta.xml", rest}}); break;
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
    doc->OnConvertSysChar = [](TMSWBaseDocument&, TKxWordSysChar, const std::u16string& v, std::u16string& r) { r = v; };
  doc->SetMaxDecompressedSize(64u << 20);
  auto stream = TMemoryStream::View(bytes.data(), bytes.size());
  try {
    doc->LoadFromStream(*stream);
  } catch (const Exception&) {
  }
  return 0;
}
