// Shared by the binary Office fuzz targets: a fuzzed stream inside a compound file, and the
// load of a reader (in the output format and limit the size picks) with its stories.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "builders/CfbWriter.h"
#include "framework/OleStorage.h"
#include "framework/TextSink.h"
#include "office/OfficeBinary.h"

namespace vextrel::fuzz {

// Bytes that are no compound file become the stream `name` of one, beside the fixed streams.
inline void InCompoundFile(const uint8_t*& data, size_t& size, std::string& file, const char* name,
                           const std::vector<std::pair<std::string, std::string>>& fixed = {}) {
  if (TOleStorage::IsStorageData(data, size)) return;
  testing::CfbWriter w;
  for (const auto& [n, bytes] : fixed) w.AddStream(n, bytes);
  w.AddStream(name, std::string(reinterpret_cast<const char*>(data), size));
  file = w.Build();
  data = reinterpret_cast<const uint8_t*>(file.data());
  size = file.size();
}

inline void LoadOffice(TOfficeBinaryDocument& doc, const uint8_t* data, size_t size) {
  auto stream = TMemoryStream::View(data, size);
  doc.SetTextFormating(static_cast<TMSTextFormating>(size % 3));
  if (size % 5 == 0) doc.SetMaxTextLength(100);
  try {
    doc.LoadFromStream(*stream);
    TWideStrings stories;
    TTextWriter w(doc, stories, doc.TextFormating(), 0);
    doc.WriteStories(w);
  } catch (const Exception&) {
  }
}

}  // namespace vextrel::fuzz
