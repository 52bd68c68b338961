// Fuzz target: the compound-file reader over arbitrary bytes, walking every storage and
// reading every stream.
#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/OleStorage.h"

using namespace vextrel;

namespace {
void Walk(const TOleStorage& storage, int depth) {
  for (const TOleElement& el : storage.EnumElements()) {
    if (el.Type == oetStream) {
      auto s = storage.OpenChildStream(el.Name);
      if (!s) continue;
      char buf[4096];
      s->Seek(s->Size() / 2, soBeginning);
      while (s->Read(buf, sizeof buf) > 0) {
      }
      s->Memory();
    } else if (el.Type == oetStorage && depth < 8) {
      auto child = storage.OpenChildStorage(el.Name);
      if (child) Walk(*child, depth + 1);
    }
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    auto storage = TOleStorage::OpenMemory(std::string(reinterpret_cast<const char*>(data), size));
    Walk(*storage, 0);
  } catch (const Exception&) {
  }
  return 0;
}
