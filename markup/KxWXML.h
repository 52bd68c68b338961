// The lenient one-pass XML reader shared by the package-format readers, its node tree, and
// the entity and date conversions used with it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/Streams.h"

namespace vextrel {

enum TKxXMLItemKind { ikProperty = 0, ikAttribute = 1, ikComment = 2, ikCDATA = 3 };

class TKxXMLItem;
class TKxXMLEngine;

// Deepest nesting the engine builds; deeper elements are skipped like refused ones.
constexpr int kMaxXMLDepth = 1000;

// Fixed-size blocks for the nodes of one engine, kept on a free list for reuse and released
// with the engine, so that building and freeing millions of nodes costs no heap traffic.
class TKxXMLNodePool;
struct TKxXMLItemDeleter {
  void operator()(TKxXMLItem* item) const;
};
using TKxXMLItemPtr = std::unique_ptr<TKxXMLItem, TKxXMLItemDeleter>;

// The owned children of a node, in document order.
class TKxXMLItems {
 public:
  TKxXMLItems() = default;
  ~TKxXMLItems() { Clear(); }
  TKxXMLItems(const TKxXMLItems&) = delete;
  TKxXMLItems& operator=(const TKxXMLItems&) = delete;

  int Count() const { return static_cast<int>(items_.size()); }
  TKxXMLItem* Get(int index) const {
    return index >= 0 && index < Count() ? items_[static_cast<size_t>(index)].get() : nullptr;
  }
  TKxXMLItem* operator[](int index) const { return Get(index); }
  TKxXMLItem* Last() const { return items_.empty() ? nullptr : items_.back().get(); }
  // Creates a node with that parent (Level = parent's Level + 1) and appends it.
  TKxXMLItem* AddItem(TKxXMLItem* parent);
  // Frees the nodes from the last to the first.
  void Clear();
  // Frees item (and its subtree) and removes it from the list; false when it is not here.
  bool Remove(TKxXMLItem* item);

  class iterator {
   public:
    explicit iterator(const TKxXMLItemPtr* p) : p_(p) {}
    TKxXMLItem* operator*() const { return p_->get(); }
    iterator& operator++() {
      ++p_;
      return *this;
    }
    bool operator!=(const iterator& o) const { return p_ != o.p_; }

   private:
    const TKxXMLItemPtr* p_;
  };
  iterator begin() const { return iterator(items_.data()); }
  iterator end() const { return iterator(items_.data() + items_.size()); }

 private:
  std::vector<TKxXMLItemPtr> items_;
};

class TKxXMLItem {
 public:
  explicit TKxXMLItem(TKxXMLItem* parent = nullptr) : Parent(parent) {}
  TKxXMLItem(const TKxXMLItem&) = delete;
  TKxXMLItem& operator=(const TKxXMLItem&) = delete;

  TKxXMLItemKind Kind = ikProperty;
  // The name as written, prefix included ("w:p", "?xml", "!--", "![CDATA[").
  std::string TagName;
  // For an element its trimmed leading text followed by the trimmed text after each closed
  // child; for an attribute the raw value with its quotes; for a comment everything between
  // its '<' and '>'; for a CDATA section its content. References are kept as written.
  std::u16string Value;
  // The raw attribute text of the start tag (UTF-8); emptied by ProcessAttributes.
  std::string TagAttributes;
  int32_t Level = 0;
  TKxXMLItems Items;
  TKxXMLItem* Parent = nullptr;

  // Mixed content, untrimmed and with references as written: Text is the text between the
  // start tag and the first child, Tail the text between this node's end and the next
  // sibling (or the parent's end). A text piece that follows a skipped or freed node goes
  // to the Tail of the nearest earlier sibling, else to the parent's Text.
  std::u16string Text;
  std::u16string Tail;

  // Pre-order search of the whole subtree, this node included, by exact name; attribute
  // nodes are found like elements. The flag is kept for callers; the walk is always deep.
  TKxXMLItem* GetChild(std::string_view tagName, bool recursive = false);
  // Value without surrounding quotes (attribute nodes only; other values are returned as
  // they stand).
  std::u16string GetTagXMLValue() const;
  // GetTagXMLValue with entities and character references decoded.
  std::u16string GetTagValue() const;
  // The node's whole text in document order: its Text, then for each child the child's
  // whole text (CDATA content as it stands, comments contribute nothing) and the child's
  // Tail; references decoded.
  std::u16string GetWholeText() const;
  void AppendWholeText(std::u16string& out) const;
  // Splits TagAttributes into attribute child nodes and empties it.
  void ProcessAttributes();
  // Frees this node and its subtree, removing it from its parent's Items. A node without a
  // parent (the root item) only loses its children. Do not touch the node afterwards.
  void Free();

 private:
  friend class TKxXMLItems;
  friend class TKxXMLEngine;
  friend struct TKxXMLItemDeleter;
  friend class TKxXMLNodePool;
  TKxXMLNodePool* pool_ = nullptr;  // where this node's children are made (null: the heap)
  bool pooled_ = false;             // this node itself lives in pool_
};

using TKxIXMLOnTagEvent =
    std::function<void(TKxXMLEngine& Sender, TKxXMLItem* ParentNode, const std::u16string& ATagName,
                       const std::u16string& ATagValue, const std::string& ATagAttributes, bool& Accept)>;
// The handler may free Node (Node->Free(); Node = nullptr) or anything below it, but not
// its ancestors, which the parse is still filling.
using TKxIXMLOnAfterTagEvent = std::function<void(TKxXMLEngine& Sender, TKxXMLItem*& Node, bool& Cancel)>;

// The first node of the subtree of start (start included, in pre-order) for which
// match(node) is true; nullptr when none. No recursion on the tree's depth.
template <typename Match>
TKxXMLItem* PreOrderFind(TKxXMLItem* start, Match match) {
  if (!start) return nullptr;
  if (match(start)) return start;
  if (start->Items.Count() == 0) return nullptr;
  std::vector<std::pair<TKxXMLItem*, int>> stack;
  stack.emplace_back(start, 0);
  while (!stack.empty()) {
    auto& top = stack.back();
    TKxXMLItem* child = top.first->Items.Get(top.second++);
    if (!child) {
      stack.pop_back();
      continue;
    }
    if (match(child)) return child;
    if (child->Items.Count() > 0) stack.emplace_back(child, 0);
  }
  return nullptr;
}

class TKxXMLEngine {
 public:
  TKxXMLEngine();
  ~TKxXMLEngine();
  TKxXMLEngine(const TKxXMLEngine&) = delete;
  TKxXMLEngine& operator=(const TKxXMLEngine&) = delete;

  TKxXMLItem* RootItem() const { return root_.get(); }
  bool AttributesAutoProcess() const { return attributesAutoProcess_; }
  void SetAttributesAutoProcess(bool v) { attributesAutoProcess_ = v; }
  // Code page whose characters stand for the bytes of UTF-8 text that are not UTF-8 (0: the
  // process-wide default, GetAnsiCodePage).
  int AnsiCodePage() const { return ansiCodePage_; }
  void SetAnsiCodePage(int codePage) { ansiCodePage_ = codePage; }

  // Asked before an element, comment or CDATA section becomes a node; Accept = false skips
  // it (an element with all its content). ATagAttributes is UTF-8.
  TKxIXMLOnTagEvent OnTag;
  // Told when an element has been closed; Cancel = true ends the parse.
  TKxIXMLOnAfterTagEvent OnAfterTag;

  // Raises EFOpenError when the file cannot be opened.
  void LoadFromFile(const std::string& fileName);
  // Parses the bytes from the stream's position to endPosition (0: to the end of the
  // stream). UTF-16 input (with a byte-order mark, or recognised by its first characters)
  // is converted losslessly. A null stream only clears the tree.
  void LoadFromStream(int64_t endPosition, TStream* stream);
  // Parses the first length bytes (stopping at a zero byte) and adds to the tree.
  void ParseXMLFromString(const std::string& data, int64_t length);
  void ParseXMLFromString(const char* data, size_t length);

  // Pre-order walk from start (RootItem when null), start included, by name ignoring ASCII
  // case.
  TKxXMLItem* GetItemByTag(TKxXMLItem* start, std::string_view tagName) const;
  static std::string GetFirstTagName(std::string& path);
  static std::string GetLastTagName(std::string& path);

  // The encoding named by the XML declaration of the last load (empty when none).
  const std::string& DeclaredEncoding() const { return declaredEncoding_; }

 private:
  class Parser;
  friend class Parser;
  std::unique_ptr<TKxXMLNodePool> pool_;  // destroyed after the tree
  TKxXMLItemPtr root_;
  bool attributesAutoProcess_ = false;
  bool converted_ = false;
  int ansiCodePage_ = 0;
  std::string declaredEncoding_;
};

// Decodes, in one left-to-right pass, the entities "&amp;" "&lt;" "&gt;" "&quot;" "&apos;"
// "&nbsp;" "&copy;" "&trade;" "&deg;" "&plusmn;" "&para;" "&brvbar;" "&car;" (LF) and
// "&ret;" (CR), and every decimal or hexadecimal character reference. The ';' may be left
// out when no letter or digit follows. Anything that decodes to nothing valid stays as
// written.
void ReplaceHTMLChars(std::u16string& text);
void AppendHTMLChars(std::u16string& out, std::u16string_view text);
// The same pass for HTML and XHTML text with the HTML5 named references in place of the
// table above; a name without its ';' is decoded only where HTML also knows it so.
void AppendHTMLEntityChars(std::u16string& out, std::u16string_view text);
// Equal byte for byte (caseSensitive), or ignoring the case of A-Z.
bool SameStrings(bool caseSensitive, std::string_view s1, std::string_view s2);
// "YYYY-MM-DDTHH:MM:SS" by fixed positions (separators and anything after the seconds are
// ignored) to a date-time value; 0 for anything unreadable.
double XMLStringToDateTime(std::string_view s);

}  // namespace vextrel
