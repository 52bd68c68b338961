// List labels of Word XML documents: word/numbering.xml (list definitions and their
// instances) and the numbering that paragraph styles carry in word/styles.xml.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "framework/KxWLists.h"

namespace vextrel {

class TWordXNumbering {
 public:
  void Clear();
  // Every list counts from its start again (the text is read again from its beginning).
  void RestartCounting() {
    counters_.clear();
    started_.clear();
  }
  // Bytes of the parts that are not UTF-8 stand for their characters in ansiCodePage (0: the
  // ANSI code page).
  void LoadNumbering(const std::string& xml, int ansiCodePage = 0);
  void LoadStyles(const std::string& xml, int ansiCodePage = 0);
  bool Empty() const { return nums_.empty(); }
  // The style, or one it is based on, carries numbering.
  bool StyleNumbered(const std::u16string& style) const { return resolved_.count(style) != 0; }
  bool AnyStyleNumbered() const { return !resolved_.empty(); }

  // The label of a paragraph whose own numbering is numId / ilvl (-1 when it has none) and
  // whose style is style; counts its list up. Empty when the paragraph has no label.
  // separator gets what follows the label: a tab, a space or nothing.
  std::u16string Label(const std::u16string& style, int numId, int ilvl, std::u16string& separator);

 private:
  struct Level {
    int64_t start = 1;
    TListNumberFormat format = TListNumberFormat::Decimal;
    std::u16string text;
    std::u16string style;  // the paragraph style bound to this level
    std::u16string suffix = u"\t";
    bool legal = false;
    int restartAfter = -1;
  };
  struct Abstract {
    std::array<Level, kListLevels> levels;
    std::u16string numStyleLink;  // the definition is the one of this numbering style
  };
  struct Instance {
    int abstractId = -1;
    std::array<int64_t, kListLevels> startOverride{};
    std::array<bool, kListLevels> hasStartOverride{};
    std::array<Level, kListLevels> levels;
    std::array<bool, kListLevels> hasLevel{};
  };
  struct Style {
    int numId = -1;
    int ilvl = -1;
    std::u16string basedOn;
  };

  // The abstract definition of an instance, following numbering-style links.
  const Abstract* ResolveAbstract(int numId, int* abstractId) const;

  std::unordered_map<int, Abstract> abstracts_;
  std::unordered_map<int, Instance> nums_;
  std::unordered_map<std::u16string, Style> styles_;
  // The numbering each numbered style has through its base styles (numId, ilvl).
  std::unordered_map<std::u16string, std::pair<int, int>> resolved_;
  std::unordered_map<int, TListCounters> counters_;  // by abstract definition
  std::unordered_set<int> started_;                  // instances whose overrides are applied
};

}  // namespace vextrel
