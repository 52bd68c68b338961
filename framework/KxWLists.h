// List labels as word processors show them: number formats, bullets and the counters of a
// list's nine levels. Shared by the Word binary, Word XML and OpenDocument readers.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vextrel {

enum class TListNumberFormat : uint8_t {
  Decimal,
  DecimalZero,  // 01, 02 ... 10
  LowerLetter,  // a ... z, aa ... zz, aaa
  UpperLetter,
  LowerRoman,
  UpperRoman,
  Ordinal,         // 1st, 2nd, 3rd
  CardinalText,    // One, Two
  OrdinalText,     // First, Second
  Bullet,          // the level text itself
  None,            // no number
  EnclosedCircle,  // (1) as U+2460..U+2473, decimal beyond 20
  FullWidth,       // full-width digits
};

inline constexpr int kListLevels = 9;

// The text of number n in format f (n below 1 gives decimal digits, "0" for 0).
std::u16string FormatListNumber(int64_t n, TListNumberFormat f);
// Word XML's w:numFmt names ("decimal", "lowerRoman", "bullet" ...); decimal when unknown.
TListNumberFormat ListFormatFromWordName(std::string_view name);
// Word binary's number format codes (nfc); decimal when unknown.
TListNumberFormat ListFormatFromNfc(int nfc);
// OpenDocument's style:num-format ("1", "a", "A", "i", "I", "" ...).
TListNumberFormat ListFormatFromOdf(std::u16string_view value);

// A bullet as text: the private-use characters of symbol fonts (Symbol, Wingdings) become
// the bullet, square, arrow or check mark they draw; other characters stay.
std::u16string BulletText(std::u16string_view bullet);

// The counters of one list. Using level L counts it up (from its start value the first
// time, or after a restart) and restarts the levels below it.
class TListCounters {
 public:
  // The value level L takes now; start is the level's start value, restartAfter the
  // level whose use restarts it (-1: any level above; kListLevels: never).
  int64_t Next(int level, int64_t start, int restartAfter = -1);
  // The value level L shows in the labels of deeper levels: its current value, or its
  // start value when it was never used or has been restarted since.
  int64_t Value(int level, int64_t start, int restartAfter = -1) const;
  // The next use of level L starts again at its start value (or at value when given).
  void Restart(int level);
  void RestartAt(int level, int64_t value);
  bool Used(int level) const { return level >= 0 && level < kListLevels && used_[level]; }

 private:
  bool NeedsRestart(int level, int restartAfter) const;
  std::array<int64_t, kListLevels> value_{};
  std::array<bool, kListLevels> used_{};
  std::array<bool, kListLevels> pending_{};     // RestartAt given: value_ is the next value
  std::array<int64_t, kListLevels> lastUse_{};  // use counter of the last use of each level
  int64_t uses_ = 0;
};

}  // namespace vextrel
