// The XML engine: node tree and the lenient one-pass parser.
#include "markup/KxWXML.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include <sys/mman.h>

#include "framework/CodePages.h"

namespace vextrel {

// ---------------------------------------------------------------------------------------
// Nodes

// Nodes are carved from slabs. A freed node stays constructed on a list and is handed out
// again with its strings emptied but their (small) buffers kept, so that a parse that frees
// each closed element reuses the same few nodes and their buffers instead of the heap.
class TKxXMLNodePool {
 public:
  TKxXMLNodePool() = default;
  TKxXMLNodePool(const TKxXMLNodePool&) = delete;
  TKxXMLNodePool& operator=(const TKxXMLNodePool&) = delete;
  ~TKxXMLNodePool() {
    for (TKxXMLItem* item : spare_) item->~TKxXMLItem();
  }

  TKxXMLItem* Take(TKxXMLItem* parent) {
    TKxXMLItem* item;
    if (!spare_.empty()) {
      item = spare_.back();
      spare_.pop_back();
      item->Parent = parent;
    } else {
      if (slabs_.empty() || used_ == slabCapacity_) {
        // Slabs grow with the tree; the large ones ask for huge pages, so that a big tree
        // costs far fewer page faults.
        if (!slabs_.empty() && slabBlocks_ < kMaxSlabBlocks) slabBlocks_ *= 2;
        size_t bytes = slabBlocks_ * kBlockSize;
        void* p = nullptr;
        if (bytes >= kHugePage) {
          bytes = (bytes + kHugePage - 1) / kHugePage * kHugePage;  // all of it is used
          slabCapacity_ = bytes / kBlockSize;
          p = std::aligned_alloc(kHugePage, bytes);
#if defined(MADV_HUGEPAGE)
          if (p) madvise(p, bytes, MADV_HUGEPAGE);
#endif
        } else {
          p = std::malloc(bytes);
          slabCapacity_ = slabBlocks_;
        }
        if (!p) throw std::bad_alloc();
        std::unique_ptr<unsigned char, FreeSlab> slab(static_cast<unsigned char*>(p));
        slabs_.push_back(std::move(slab));
        used_ = 0;
      }
      item = new (slabs_.back().get() + kBlockSize * used_++) TKxXMLItem(parent);
      item->pool_ = this;
      item->pooled_ = true;
    }
    return item;
  }

  void Release(TKxXMLItem* item) {
    if (closing_) {
      item->~TKxXMLItem();  // the slabs go with the pool
      return;
    }
    item->Items.Clear();
    item->Kind = ikProperty;
    item->Level = 0;
    item->Parent = nullptr;
    Reset(item->TagName);
    Reset(item->Value);
    Reset(item->TagAttributes);
    Reset(item->Text);
    Reset(item->Tail);
    spare_.push_back(item);
  }

  // The tree is going away with the engine: no node is asked for again.
  void Close() { closing_ = true; }

 private:
  // Emptied; a buffer too large to be worth keeping is given back.
  template <typename S>
  static void Reset(S& s) {
    if (s.capacity() > kKeptChars) S().swap(s);
    else s.clear();
  }
  static constexpr size_t kKeptChars = 256;
  static constexpr size_t kBlockSize =
      (sizeof(TKxXMLItem) + alignof(TKxXMLItem) - 1) / alignof(TKxXMLItem) * alignof(TKxXMLItem);
  static constexpr size_t kHugePage = size_t(2) << 20;
  static constexpr size_t kMaxSlabBlocks = 16384;
  struct FreeSlab {
    void operator()(unsigned char* p) const { std::free(p); }
  };
  std::vector<std::unique_ptr<unsigned char, FreeSlab>> slabs_;
  size_t slabBlocks_ = 64;   // the size asked for the next slab
  size_t slabCapacity_ = 0;  // blocks in the current slab
  size_t used_ = 0;
  std::vector<TKxXMLItem*> spare_;
  bool closing_ = false;
};

void TKxXMLItemDeleter::operator()(TKxXMLItem* item) const {
  if (!item) return;
  if (item->pooled_) item->pool_->Release(item);
  else delete item;
}

TKxXMLItem* TKxXMLItems::AddItem(TKxXMLItem* parent) {
  TKxXMLNodePool* pool = parent ? parent->pool_ : nullptr;
  TKxXMLItem* item = pool ? pool->Take(parent) : new TKxXMLItem(parent);
  if (items_.capacity() == 0) items_.reserve(4);
  items_.emplace_back(item);
  if (parent) item->Level = parent->Level + 1;
  return item;
}

void TKxXMLItems::Clear() {
  while (!items_.empty()) items_.pop_back();
}

bool TKxXMLItems::Remove(TKxXMLItem* item) {
  for (size_t i = items_.size(); i-- > 0;) {
    if (items_[i].get() == item) {
      TKxXMLItemPtr doomed = std::move(items_[i]);
      items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
      return true;
    }
  }
  return false;
}

void TKxXMLItem::Free() {
  if (Parent && Parent->Items.Remove(this)) return;
  Items.Clear();
}

namespace {

bool IsBlankOrClosing(char16_t c, char16_t quote) {
  return c == u' ' || c == u'?' || c == u'\r' || c == u'\n' || c == u'\t' || c == quote;
}

}  // namespace

TKxXMLItem* TKxXMLItem::GetChild(std::string_view tagName, bool) {
  return PreOrderFind(this, [&](TKxXMLItem* n) { return n->TagName == tagName; });
}

std::u16string TKxXMLItem::GetTagXMLValue() const {
  if (Kind != ikAttribute || Value.empty() || (Value[0] != u'"' && Value[0] != u'\'')) return Value;
  char16_t quote = Value[0];
  size_t end = Value.size();
  while (end > 1 && IsBlankOrClosing(Value[end - 1], quote)) --end;
  if (end <= 1) return std::u16string();
  return Value.substr(1, end - 1);
}

std::u16string TKxXMLItem::GetTagValue() const {
  std::u16string v = GetTagXMLValue();
  if (!v.empty()) ReplaceHTMLChars(v);
  return v;
}

void TKxXMLItem::AppendWholeText(std::u16string& out) const {
  AppendHTMLChars(out, Text);
  for (TKxXMLItem* child : Items) {
    switch (child->Kind) {
      case ikAttribute: continue;
      case ikProperty: child->AppendWholeText(out); break;
      case ikCDATA: out += child->Value; break;
      case ikComment: break;
    }
    AppendHTMLChars(out, child->Tail);
  }
}

std::u16string TKxXMLItem::GetWholeText() const {
  std::u16string out;
  AppendWholeText(out);
  return out;
}

void TKxXMLItem::ProcessAttributes() {
  if (TagAttributes.empty()) return;
  const std::string& a = TagAttributes;
  std::string name, value;
  bool inName = true;
  char quote = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    // A double or single quote opens a quoted value that only the same quote closes.
    if (quote == 0 && (c == '"' || c == '\'')) {
      quote = c;
    } else if (quote != 0 && c == quote) {
      quote = 0;
    } else if (quote == 0 && c == '=') {
      inName = false;
      goto next;
    }
    (inName ? name : value).push_back(c);
  next:
    if (quote == 0 && (c == ' ' || c == '\t' || c == '\r' || c == '\n' || i + 1 == a.size())) {
      if (!name.empty() && !value.empty()) {
        TKxXMLItem* item = Items.AddItem(this);
        item->Kind = ikAttribute;
        item->TagName = name;
        item->Value = Utf8ToUtf16(value);
      }
      name.clear();
      value.clear();
      inName = true;
    }
  }
  TagAttributes.clear();
}

// ---------------------------------------------------------------------------------------
// Engine

TKxXMLEngine::TKxXMLEngine() : pool_(std::make_unique<TKxXMLNodePool>()) {
  root_.reset(pool_->Take(nullptr));
}
TKxXMLEngine::~TKxXMLEngine() {
  pool_->Close();
  root_.reset();
}

TKxXMLItem* TKxXMLEngine::GetItemByTag(TKxXMLItem* start, std::string_view tagName) const {
  return PreOrderFind(start ? start : root_.get(),
                      [&](TKxXMLItem* n) { return SameText(n->TagName, tagName); });
}

std::string TKxXMLEngine::GetFirstTagName(std::string& path) {
  size_t p = path.find('/');
  std::string result;
  if (p == std::string::npos) {
    result.swap(path);
  } else {
    result = path.substr(0, p);
    path.erase(0, p + 1);
  }
  return result;
}

std::string TKxXMLEngine::GetLastTagName(std::string& path) {
  size_t p = path.rfind('/');
  std::string result;
  if (p == std::string::npos) {
    result.swap(path);
  } else {
    result = path.substr(p + 1);
    path.erase(p);
  }
  return result;
}

void TKxXMLEngine::LoadFromFile(const std::string& fileName) {
  TFileStream stream(fileName, fmOpenRead);
  stream.SetPosition(0);
  LoadFromStream(0, &stream);
}

namespace {

// UTF-16 code units to UTF-8, lossless (an unpaired surrogate becomes U+FFFD).
std::string Utf16BytesToUtf8(const uint8_t* p, size_t bytes, bool bigEndian) {
  std::u16string units(bytes / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i) {
    unsigned a = p[2 * i], b = p[2 * i + 1];
    units[i] = static_cast<char16_t>(bigEndian ? ((a << 8) | b) : (a | (b << 8)));
  }
  return Utf16ToUtf8(units);
}

}  // namespace

void TKxXMLEngine::LoadFromStream(int64_t endPosition, TStream* stream) {
  // The root item is reused, emptied: text of the previous document must not carry over.
  root_->Items.Clear();
  root_->Kind = ikProperty;
  root_->TagName.clear();
  root_->Value.clear();
  root_->TagAttributes.clear();
  root_->Text.clear();
  root_->Tail.clear();
  declaredEncoding_.clear();
  converted_ = false;
  if (!stream) return;
  int64_t start = stream->Position();
  int64_t stop = endPosition != 0 ? endPosition : stream->Size();
  if (stop > stream->Size()) stop = stream->Size();
  if (stop <= start) return;
  size_t avail = static_cast<size_t>(stop - start);

  std::string owned;
  const uint8_t* data = nullptr;
  if (const uint8_t* mem = stream->Memory()) {
    data = mem + start;
  } else {
    owned = stream->ReadString(avail);
    avail = owned.size();
    data = reinterpret_cast<const uint8_t*>(owned.data());
  }
  stream->SetPosition(start + static_cast<int64_t>(avail));

  if (endPosition == 0 && avail >= 2) {
    bool le = (data[0] == 0xFF && data[1] == 0xFE) ||
              (avail >= 4 && data[0] == '<' && data[1] == 0 && data[2] != 0 && data[3] == 0);
    bool be = (data[0] == 0xFE && data[1] == 0xFF) ||
              (avail >= 4 && data[0] == 0 && data[1] == '<' && data[2] == 0 && data[3] != 0);
    if (le || be) {
      size_t skip = (data[0] == 0xFF || data[0] == 0xFE) ? 2 : 0;
      std::string utf8 = Utf16BytesToUtf8(data + skip, avail - skip, be);
      converted_ = true;
      if (!utf8.empty() && utf8.back() == 27) utf8.pop_back();
      if (!utf8.empty()) ParseXMLFromString(utf8.data(), utf8.size());
      return;
    }
  }
  if (avail > 0 && data[avail - 1] == 27) --avail;
  if (avail > 0) ParseXMLFromString(reinterpret_cast<const char*>(data), avail);
}

void TKxXMLEngine::ParseXMLFromString(const std::string& data, int64_t length) {
  if (length <= 0) return;
  size_t n = std::min(static_cast<size_t>(length), data.size());
  ParseXMLFromString(data.data(), n);
}

}  // namespace vextrel
