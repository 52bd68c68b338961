// PalmDoc reader on arbitrary bytes, in all three output formats and with a text limit. The
// book is read with one decoding thread and with three: both give the same items, warnings
// and error.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/Streams.h"
#include "legacy/MSPalmDoc.h"

namespace {

struct Reading {
  std::vector<std::u16string> items;
  std::vector<vextrel::TWarning> warnings;
  std::string error;
  bool truncated = false;
  bool operator==(const Reading& o) const {
    return items == o.items && warnings == o.warnings && error == o.error && truncated == o.truncated;
  }
};

Reading Read(const uint8_t* data, size_t size, int threads) {
  using namespace vextrel;
  TPalmDocFile doc;
  doc.SetThreads(threads);
  if (size > 0) {
    doc.SetTextFormating(static_cast<TMSTextFormating>(data[size - 1] % 3));
    if (data[size - 1] & 0x80) doc.SetMaxTextLength(data[size - 1] & 0x3F);
  }
  auto stream = TMemoryStream::View(data, size);
  Reading r;
  try {
    doc.LoadFromStream(*stream);
  } catch (const Exception& e) {
    r.error = e.what();
  }
  for (int i = 0; i < doc.DocumentText().Count(); ++i) r.items.push_back(doc.DocumentText().Get(i));
  r.warnings = doc.Warnings();
  r.truncated = doc.TextTruncated();
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!(Read(data, size, 1) == Read(data, size, 3))) __builtin_trap();
  return 0;
}
