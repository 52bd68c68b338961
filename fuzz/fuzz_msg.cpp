// The Outlook item reader through the front door on arbitrary bytes; bytes that are no
// compound file go to the compressed-RTF and encapsulated-HTML decoders instead.
#include <string>

#include "FuzzMail.h"
#include "framework/Exceptions.h"
#include "framework/OleStorage.h"
#include "mail/MSWMsg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (vextrel::TOleStorage::IsStorageData(data, size)) {
    FuzzMailDocument("msg", data, size);
    return 0;
  }
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    const std::string rtf = vextrel::DecompressRTF(bytes, 1u << 24);
    if (vextrel::RTFHoldsHTML(rtf)) vextrel::RTFToHTML(rtf);
  } catch (const vextrel::Exception&) {
  }
  vextrel::RTFToHTML(bytes);
  return 0;
}
