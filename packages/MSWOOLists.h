// List labels of OpenDocument text: the list styles (automatic ones of the content part and
// the named ones of styles.xml), the outline style of numbered headings, and the counters of
// the lists as the walker meets them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "framework/KxWLists.h"

namespace vextrel {

class TKxXMLItem;

// Nesting levels of an OpenDocument list (text:level 1..10).
inline constexpr int kOOListLevels = 10;

class TOOListLabels {
 public:
  struct Level {
    bool defined = false;
    bool bullet = false;  // a bullet (or image) level: no number
    TListNumberFormat format = TListNumberFormat::None;
    std::u16string prefix, suffix, bulletChar;
    int64_t start = 1;
    int displayLevels = 1;
    std::u16string follow = u"\t";  // what separates the label from the text
  };
  using Style = std::array<Level, kOOListLevels>;

  void Clear();
  // Reads the list styles and the outline style below an office:styles or
  // office:automatic-styles element (the XML text of a part, or its styles section). Bytes
  // that are not UTF-8 stand for their characters in ansiCodePage (0: the ANSI code page).
  void LoadStyles(const std::string& xml, int ansiCodePage = 0);
  bool Empty() const { return styles_.empty() && !hasOutline_; }

  // The walker's events, in document order.
  void BeginList(const std::u16string& styleName, bool continueNumbering, const std::u16string& continueList,
                 const std::u16string& id);
  void EndList();
  void BeginItem(bool header, bool hasStart, int64_t startValue);
  void EndItem();
  // The label of a paragraph or heading that starts now (empty when it has none); follow
  // gets what comes between the label and the text.
  std::u16string ParagraphLabel(bool heading, int outlineLevel, bool listHeaderHeading,
                                std::u16string& follow);

 private:
  struct Counters {
    TListCounters counters;
  };
  struct OpenList {
    const Style* style = nullptr;
    std::shared_ptr<Counters> counters;
    int level = 0;  // 0-based nesting level
  };
  struct OpenItem {
    bool header = false;
    bool labelled = false;  // its first paragraph has had the label
    bool hasStart = false;
    int64_t start = 1;
    size_t listDepth = 0;
  };

  std::u16string Compose(const Style& style, TListCounters& counters, int level, int64_t value,
                         std::u16string& follow) const;

  std::unordered_map<std::u16string, Style> styles_;
  Style outline_;
  bool hasOutline_ = false;
  TListCounters outlineCounters_;
  std::vector<OpenList> lists_;
  std::vector<OpenItem> items_;
  std::unordered_map<std::u16string, std::shared_ptr<Counters>> byId_;
  std::unordered_map<std::u16string, std::shared_ptr<Counters>> lastByStyle_;
  std::shared_ptr<Counters> last_;
};

}  // namespace vextrel
