// Fuzz target: the binary Excel reader, in every output format, over arbitrary bytes: a
// compound file when they start with its signature, otherwise the "Workbook" stream (or the
// "Book" stream, by the size's parity) of a fixed compound file.
#include <cstddef>
#include <cstdint>
#include <string>

#include "builders/CfbWriter.h"
#include "framework/OleStorage.h"
#include "framework/TextSink.h"
#include "office/MSXLS.h"

using namespace vextrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string file;
  if (!TOleStorage::IsStorageData(data, size)) {
    testing::CfbWriter w;
    w.AddStream(size % 2 ? "Book" : "Workbook", std::string(reinterpret_cast<const char*>(data), size));
    file = w.Build();
    data = reinterpret_cast<const uint8_t*>(file.data());
    size = file.size();
  }
  auto stream = TMemoryStream::View(data, size);
  TExcelWorkbook doc;
  doc.SetTextFormating(static_cast<TMSTextFormating>(size % 3));
  if (size % 5 == 0) doc.SetMaxTextLength(100);
  try {
    doc.LoadFromStream(*stream);
    TWideStrings stories;
    TTextWriter w(doc, stories, doc.TextFormating(), 0);
    doc.WriteStories(w);
  } catch (const Exception&) {
  }
  return 0;
}
