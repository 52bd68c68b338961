// Loads arbitrary bytes as a PDF file's structure and fetches and decodes every object.
#include <cstddef>
#include <cstdint>

#include "framework/CodePages.h"
#include "framework/Exceptions.h"
#include "framework/Streams.h"
#include "pdf/KxWPDF.h"

using namespace vextrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto stream = TMemoryStream::View(data, size);
  TKxPDFFile pdf;
  pdf.SetMaxDecompressedSize(size_t(64) << 20);
  try {
    pdf.Load(*stream);
  } catch (const Exception&) {
    return 0;
  }
  try {
    pdf.ParseEncryption();
  } catch (const Exception&) {
  }
  for (int i = 0; i < pdf.XRefList().Count(); ++i) {
    try {
      std::string_view b = pdf.GetBodyView(i);
      if (b.empty()) continue;
      int32_t length1 = 0, length = 0;
      std::string filter;
      pdf.GetFilterContent(b, length1, length, filter);
      pdf.GetStreamContent(filter, b, i, length1, length);
      std::string title;
      if (TopLevelString(b.substr(0, 4096), "/title", title)) pdf.DecryptString(i, 0, title);
      std::string lower = LowerCase(b.substr(0, 4096));
      pdf.GetDoubleBracketValue("/font", lower);
      GetItemType(lower);
      GetInfoTag("/title", lower, true, true);
      std::string kids = GetArrayValue("/kids", lower);
      for (int k = 0; k < 64 && !ExtractReference(kids).empty(); ++k) {
      }
    } catch (const Exception&) {
    }
  }
  return 0;
}
