// The walk of documents inside documents on arbitrary bytes: the front door reads every
// child it finds (archive members, package embeddings, alternative content chunks), each
// child's begin is matched by its end in depth-first order, and the depth never passes the
// limit.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/Document.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vextrel::OpenOptions options;
  options.maxDecompressedSize = 16u << 20;
  options.maxExpandedSize = 64u << 20;
  options.maxDepth = 4;
  options.maxMembers = 2000;
  std::vector<const vextrel::TChild*> open;
  options.onChildBegin = [&](const vextrel::TChild& c) {
    if (c.depth != static_cast<int>(open.size()) + 1 || c.depth > options.maxDepth || !c.document)
      __builtin_trap();
    open.push_back(&c);
  };
  options.onChildEnd = [&](const vextrel::TChild& c) {
    if (!open.empty() && open.back() == &c) open.pop_back();
    else if (c.depth != static_cast<int>(open.size()) + 1) __builtin_trap();
    if (c.document) {
      std::u16string text;
      c.document->ForEachTextItem([&](const std::u16string& item, vextrel::TItemKind) { text += item; });
    }
  };
  try {
    auto doc = vextrel::OpenDocument(data, size, "input.zip", options);
  } catch (const vextrel::Exception&) {
  } catch (const std::bad_alloc&) {
  }
  if (!open.empty()) __builtin_trap();
  return 0;
}
