// The walk of documents inside documents on arbitrary bytes: the front door reads every
// child it finds (archive members, package embeddings, alternative content chunks), each
// child's begin is matched by its end in depth-first order, and the depth never passes the
// limit. The walk is made twice, the children read in turn and side by side: the host is told
// the same in both (unless a limit was met, whose first child may differ, or the file's own
// reader uses threads).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formats/Document.h"
#include "framework/CodePages.h"

namespace {

// What the host is told, hashed: the text between two other events as one run (how a reader
// cuts its text into items may depend on its own threads).
struct Log {
  uint64_t hash = 1469598103934665603u;
  std::string run;
  void Mix(char tag, std::string_view s) {
    for (unsigned char c : std::string(1, tag) + std::string(s) + "\n") hash = (hash ^ c) * 1099511628211u;
  }
  void Text(const std::string& s) { run += s; }
  void Event(char tag, const std::string& s) {
    if (!run.empty()) Mix('T', run);
    run.clear();
    Mix(tag, s);
  }
};

// What the host was told, in order; limited is set when a child met a limit.
uint64_t Walk(const uint8_t* data, size_t size, int threads, bool& limited, std::string& type) {
  vextrel::OpenOptions options;
  options.maxDecompressedSize = 16u << 20;
  options.maxExpandedSize = 64u << 20;
  options.maxDepth = 4;
  options.maxMembers = 2000;
  options.readerThreads = threads;
  Log log;
  std::vector<const vextrel::TChild*> open;
  options.textSink = [&](const std::u16string& item, vextrel::TItemKind) {
    log.Text(vextrel::Utf16ToUtf8(item));
  };
  options.onChildBegin = [&](const vextrel::TChild& c) {
    if (c.depth != static_cast<int>(open.size()) + 1 || c.depth > options.maxDepth || !c.document)
      __builtin_trap();
    open.push_back(&c);
    log.Event('B', c.path);
  };
  options.onChildEnd = [&](const vextrel::TChild& c) {
    if (!open.empty() && open.back() == &c) open.pop_back();
    else if (c.depth != static_cast<int>(open.size()) + 1) __builtin_trap();
    log.Event('E', c.path + " " + c.error);
    if (!c.error.empty() && c.kind == vextrel::TErrorKind::Limit) limited = true;
    if (c.document) {
      c.document->ForEachTextItem(
          [&](const std::u16string& item, vextrel::TItemKind) { log.Text(vextrel::Utf16ToUtf8(item)); });
      log.Event('K', "");
    }
  };
  vextrel::TDocument doc(options);
  try {
    doc.Open(data, size, "input.zip");
    doc.Load();
  } catch (const vextrel::Exception& e) {
    log.Event('F', e.what());
  } catch (const std::bad_alloc&) {
    limited = true;
  }
  if (!open.empty()) __builtin_trap();
  log.Event('D', "");
  type = doc.Type();
  return log.hash;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  bool limited = false;
  std::string type;
  const uint64_t inTurn = Walk(data, size, 1, limited, type);
  const uint64_t sideBySide = Walk(data, size, 3, limited, type);
  // Pictures read with threads of their own may cut their text otherwise (a PDF's pages give
  // the same on any number of threads).
  const bool threaded = type == "image";
  if (!limited && !threaded && inTurn != sideBySide) __builtin_trap();
  return 0;
}
