// List labels of binary Word documents (Word 97 and later): the paragraph property runs of
// the formatted disk pages (list override and level of each paragraph), the paragraph
// styles' own list references, the list definitions and the list overrides.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "framework/KxWLists.h"
#include "framework/Streams.h"

namespace vextrel {

struct TFIB;

class TWordListTable {
 public:
  // Reads what labels need; a damaged or missing table leaves the table empty (or partly
  // filled), never an error. mainStream is the "WordDocument" stream, table the table stream.
  void Load(TStream& mainStream, TStream& table, const TFIB& fib);
  bool Empty() const { return runs_.empty() || lfos_.empty(); }
  // The last Load met a damaged table (the labels it held are lost).
  bool Damaged() const { return damaged_; }

  // The label of the paragraph whose text starts at file position fc (empty when none),
  // counting its list up; follow gets what comes after the label.
  std::u16string Label(uint32_t fc, std::u16string& follow);

 private:
  bool damaged_ = false;
  struct Level {
    int64_t start = 1;
    TListNumberFormat format = TListNumberFormat::Decimal;
    std::u16string text;                        // number text with level placeholders
    std::array<uint8_t, kListLevels> places{};  // 1-based positions of the placeholders
    std::u16string follow = u"\t";
    bool legal = false;
    int restartAfter = -1;
  };
  struct List {
    std::array<Level, kListLevels> levels;
    std::array<uint16_t, kListLevels> styles{};  // the style bound to each level
    bool simple = false;
  };
  struct Override {
    int32_t lsid = 0;
    std::array<int64_t, kListLevels> startAt{};
    std::array<bool, kListLevels> hasStartAt{};
  };
  struct ListRef {
    bool hasIlfo = false, hasIlvl = false;
    int ilfo = 0, ilvl = 0;
  };
  struct Run {
    uint32_t fcStart = 0, fcEnd = 0;
    uint16_t istd = 0;
    ListRef ref;
  };
  struct Style {
    uint16_t base = 0x0FFF;
    ListRef ref;
  };

  void ReadRuns(TStream& mainStream, TStream& table, const TFIB& fib);
  void ReadStyles(TStream& table, const TFIB& fib);
  void ReadLists(TStream& table, uint32_t fcLst, uint32_t lcbLst, uint32_t fcLfo, uint32_t lcbLfo);

  std::vector<Run> runs_;
  std::vector<Style> styles_;
  std::unordered_map<int32_t, List> lists_;
  std::vector<Override> lfos_;
  std::unordered_map<int32_t, TListCounters> counters_;  // by list id
  std::unordered_set<int> started_;                      // overrides already applied
};

// Reads the list references of a property-modifier list (grpprl): sprmPIlfo and sprmPIlvl.
void ReadParagraphListSprms(const uint8_t* p, size_t n, bool& hasIlfo, int& ilfo, bool& hasIlvl, int& ilvl);

}  // namespace vextrel
