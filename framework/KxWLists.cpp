/*
 * Turns list numbers and bullets into label text and keeps the counters behind them. Three mapping
 * functions bring the number formats of different file types down to one enumeration, which
 * FormatListNumber then writes out. TListCounters stamps each use of a level with a shared running
 * count, and comparing stamps tells whether a deeper level has to start over. Next must therefore
 * be called once for each use of a level, in document order, while Value only looks.
 */
#include "framework/KxWLists.h"

#include <algorithm>

#include "framework/CodePages.h"

namespace vextrel {

namespace {

std::u16string Ascii(std::string_view s) { return std::u16string(s.begin(), s.end()); }

std::u16string Decimal(int64_t n) { return Ascii(std::to_string(n)); }

// Needs n of at least 1, which FormatListNumber ensures before calling. For n = 28, k is 27 / 26 +
// 1 = 2 and the letter is base + 1, giving "bb".
std::u16string Letters(int64_t n, char base) {
  // a..z, then aa..zz, aaa..: the letter repeated, as word processors count.
  int64_t k = (n - 1) / 26 + 1;
  char c = static_cast<char>(base + (n - 1) % 26);
  if (k > 64) k = 64;  // labels stay short whatever the counter
  return std::u16string(static_cast<size_t>(k), static_cast<char16_t>(c));
}

std::u16string Roman(int64_t n, bool upper) {
  // Roman digits have no sign above "m", so larger numbers would only grow in length; 4000 and up
  // are written in decimal.
  if (n >= 4000) return Decimal(n);
  static const struct {
    int value;
    const char* text;
  } kParts[] = {{1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"}, {90, "xc"}, {50, "l"},
                {40, "xl"},  {10, "x"},   {9, "ix"},  {5, "v"},    {4, "iv"},  {1, "i"}};
  std::string out;
  // Taking the largest value that fits works because the subtractive pairs are entries of their
  // own: 1994 takes 1000, 900, 90 and 4, giving "mcmxciv".
  for (const auto& p : kParts)
    while (n >= p.value) {
      out += p.text;
      n -= p.value;
    }
  if (upper)
    for (char& c : out) c = static_cast<char>(c - 32);
  return Ascii(out);
}

const char* const kOnes[] = {"Zero",     "One",     "Two",     "Three",     "Four",     "Five",    "Six",
                             "Seven",    "Eight",   "Nine",    "Ten",       "Eleven",   "Twelve",  "Thirteen",
                             "Fourteen", "Fifteen", "Sixteen", "Seventeen", "Eighteen", "Nineteen"};
const char* const kTens[] = {"",      "",      "Twenty",  "Thirty", "Forty",
                             "Fifty", "Sixty", "Seventy", "Eighty", "Ninety"};
const char* const kOrdOnes[] = {"Zeroth",    "First",     "Second",      "Third",      "Fourth",
                                "Fifth",     "Sixth",     "Seventh",     "Eighth",     "Ninth",
                                "Tenth",     "Eleventh",  "Twelfth",     "Thirteenth", "Fourteenth",
                                "Fifteenth", "Sixteenth", "Seventeenth", "Eighteenth", "Nineteenth"};
const char* const kOrdTens[] = {"",         "",         "Twentieth",  "Thirtieth", "Fortieth",
                                "Fiftieth", "Sixtieth", "Seventieth", "Eightieth", "Ninetieth"};

// English words for 1..999; larger numbers fall back to digits.
std::string Words(int64_t n, bool ordinal) {
  std::string out;
  // Callers keep n within 1..999, so n / 100 is a valid index into kOnes. An exact hundred ends
  // here: 300 gives "Three Hundred" or "Three Hundredth".
  if (n >= 100) {
    out = std::string(kOnes[n / 100]) + " Hundred";
    n %= 100;
    if (n == 0) return ordinal ? out + "th" : out;
    out += " ";
  }
  if (n < 20) return out + (ordinal ? kOrdOnes[n] : kOnes[n]);
  if (n % 10 == 0) return out + (ordinal ? kOrdTens[n / 10] : kTens[n / 10]);
  // Only the last word takes the ordinal form, and the part after the hyphen is in lower case: 121
  // gives "One Hundred Twenty-one" or "One Hundred Twenty-first".
  std::string low = ordinal ? kOrdOnes[n % 10] : kOnes[n % 10];
  for (char& c : low) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return out + kTens[n / 10] + "-" + low;
}

}  // namespace

std::u16string FormatListNumber(int64_t n, TListNumberFormat f) {
  if (f == TListNumberFormat::None || f == TListNumberFormat::Bullet) return std::u16string();
  // The letter, Roman and word forms below count from 1, so zero and negative numbers leave here;
  // negative ones show as "0".
  if (n < 1) return Decimal(n < 0 ? 0 : n);
  switch (f) {
    case TListNumberFormat::DecimalZero: return n < 10 ? u"0" + Decimal(n) : Decimal(n);
    case TListNumberFormat::LowerLetter: return Letters(n, 'a');
    case TListNumberFormat::UpperLetter: return Letters(n, 'A');
    case TListNumberFormat::LowerRoman: return Roman(n, false);
    case TListNumberFormat::UpperRoman: return Roman(n, true);
    case TListNumberFormat::Ordinal: {
      // 11, 12 and 13 take "th" in every hundred, so the last two digits are tested before the
      // last one: 111 gives "111th", 121 gives "121st".
      int64_t t = n % 100, u = n % 10;
      const char* suffix = (t >= 11 && t <= 13) ? "th" : u == 1 ? "st" : u == 2 ? "nd" : u == 3 ? "rd" : "th";
      return Decimal(n) + Ascii(suffix);
    }
    case TListNumberFormat::CardinalText: return n < 1000 ? Ascii(Words(n, false)) : Decimal(n);
    case TListNumberFormat::OrdinalText: return n < 1000 ? Ascii(Words(n, true)) : Decimal(n);
    case TListNumberFormat::EnclosedCircle:
      return n <= 20 ? std::u16string(1, static_cast<char16_t>(0x2460 + n - 1)) : Decimal(n);
    case TListNumberFormat::FullWidth: {
      std::u16string d = Decimal(n);
      // Moves each digit by a fixed offset. This holds because n is at least 1 here, so the text
      // has no minus sign.
      for (char16_t& c : d) c = static_cast<char16_t>(c - u'0' + 0xFF10);
      return d;
    }
    default: return Decimal(n);
  }
}

TListNumberFormat ListFormatFromWordName(std::string_view name) {
  static const struct {
    const char* name;
    TListNumberFormat format;
  } kNames[] = {
      {"decimal", TListNumberFormat::Decimal},
      {"decimalZero", TListNumberFormat::DecimalZero},
      {"lowerLetter", TListNumberFormat::LowerLetter},
      {"upperLetter", TListNumberFormat::UpperLetter},
      {"lowerRoman", TListNumberFormat::LowerRoman},
      {"upperRoman", TListNumberFormat::UpperRoman},
      {"ordinal", TListNumberFormat::Ordinal},
      {"cardinalText", TListNumberFormat::CardinalText},
      {"ordinalText", TListNumberFormat::OrdinalText},
      {"bullet", TListNumberFormat::Bullet},
      {"none", TListNumberFormat::None},
      {"decimalEnclosedCircle", TListNumberFormat::EnclosedCircle},
      {"decimalFullWidth", TListNumberFormat::FullWidth},
      {"decimalFullWidth2", TListNumberFormat::FullWidth},
  };
  // The comparison is exact, including case; a name that differs in any letter falls through to
  // decimal.
  for (const auto& n : kNames)
    if (name == n.name) return n.format;
  return TListNumberFormat::Decimal;
}

TListNumberFormat ListFormatFromNfc(int nfc) {
  switch (nfc) {
    case 0: return TListNumberFormat::Decimal;
    case 1: return TListNumberFormat::UpperRoman;
    case 2: return TListNumberFormat::LowerRoman;
    case 3: return TListNumberFormat::UpperLetter;
    case 4: return TListNumberFormat::LowerLetter;
    case 5: return TListNumberFormat::Ordinal;
    case 6: return TListNumberFormat::CardinalText;
    case 7: return TListNumberFormat::OrdinalText;
    case 18: return TListNumberFormat::EnclosedCircle;
    case 14:
    case 19: return TListNumberFormat::FullWidth;
    case 22: return TListNumberFormat::DecimalZero;
    case 23: return TListNumberFormat::Bullet;
    case 255: return TListNumberFormat::None;
    default: return TListNumberFormat::Decimal;
  }
}

TListNumberFormat ListFormatFromOdf(std::u16string_view v) {
  // An empty value means a level without a number, which differs from an unknown value: that one
  // falls through to decimal.
  if (v.empty()) return TListNumberFormat::None;
  if (v == u"1") return TListNumberFormat::Decimal;
  if (v == u"a") return TListNumberFormat::LowerLetter;
  if (v == u"A") return TListNumberFormat::UpperLetter;
  if (v == u"i") return TListNumberFormat::LowerRoman;
  if (v == u"I") return TListNumberFormat::UpperRoman;
  if (v == u"01" || v == u"001") return TListNumberFormat::DecimalZero;
  if (v == u"\u2460") return TListNumberFormat::EnclosedCircle;
  if (v == u"\uFF11") return TListNumberFormat::FullWidth;
  return TListNumberFormat::Decimal;
}

std::u16string BulletText(std::u16string_view bullet) {
  std::u16string out;
  for (char16_t c : bullet) {
    // Symbol fonts draw their glyphs at F000 + the 8-bit code; some files keep the code.
    char16_t code = (c >= 0xF000 && c <= 0xF0FF) ? static_cast<char16_t>(c - 0xF000) : 0;
    // Zero doubles as the mark for "not a symbol font character", so U+F000 itself is kept as it
    // stands.
    if (!code) {
      out += c;
      continue;
    }
    switch (code) {
      case 0xB7: out += u'\u2022'; break;  // Symbol bullet
      case 0xA7: out += u'\u25AA'; break;  // Wingdings small square
      case 0xA8: out += u'\u25FB'; break;  // Wingdings square
      case 0x6E: out += u'\u25A0'; break;  // Wingdings black square
      case 0x71: out += u'\u2751'; break;
      case 0x76: out += u'\u2756'; break;  // diamond of four
      case 0xD8: out += u'\u27A2'; break;  // arrowhead
      case 0xE0: out += u'\u2192'; break;
      case 0xE8: out += u'\u2794'; break;
      case 0xFC: out += u'\u2714'; break;  // check mark
      case 0xFB: out += u'\u2718'; break;
      case 0x9F: out += u'\u2022'; break;
      case 0x2D: out += u'\u2013'; break;
      case 0x6F: out += u'o'; break;
      default: out += u'\u2022'; break;
    }
  }
  return out;
}

// The level must be in range, which Next and Value check first. For uses of levels 0, 1, 0 the
// stamps are 1, 2, 3: level 0 was used after level 1, so level 1 starts over. Level 0 has nothing
// above it and restarts only while it is marked unused.
bool TListCounters::NeedsRestart(int level, int restartAfter) const {
  if (!used_[level]) return true;
  if (restartAfter == kListLevels) return false;
  // A level restarts when a level above it (up to restartAfter) was used since its own
  // last use.
  int limit = restartAfter < 0 ? level - 1 : std::min(restartAfter, level - 1);
  for (int l = 0; l <= limit; ++l)
    if (used_[l] && lastUse_[l] > lastUse_[level]) return true;
  return false;
}

int64_t TListCounters::Next(int level, int64_t start, int restartAfter) {
  if (level < 0 || level >= kListLevels) return start;
  bool restart = NeedsRestart(level, restartAfter);
  int64_t v;
  // A value set by RestartAt wins over both restarting and counting, and is handed out as it is,
  // once. After RestartAt(0, 5) the next two calls give 5 and 6.
  if (pending_[level]) {
    v = value_[level];
    pending_[level] = false;
  } else if (restart) {
    v = start;
  } else {
    // The counter stays at the largest value, since adding to it would overflow a signed integer.
    v = value_[level] < INT64_MAX ? value_[level] + 1 : value_[level];
  }
  value_[level] = v;
  used_[level] = true;
  // Stamped after NeedsRestart has compared the old stamps. The new stamp is the highest of all,
  // which is what makes deeper levels restart on their next use.
  lastUse_[level] = ++uses_;
  return v;
}

// Answers what Next would decide about a restart but changes nothing, so it can be called any
// number of times while a label is built.
int64_t TListCounters::Value(int level, int64_t start, int restartAfter) const {
  if (level < 0 || level >= kListLevels) return start;
  if (pending_[level]) return value_[level];
  return NeedsRestart(level, restartAfter) ? start : value_[level];
}

// Marking the level unused makes its next use take the start value. It also drops a value left by
// RestartAt, and until that next use the level no longer restarts deeper ones.
void TListCounters::Restart(int level) {
  if (level < 0 || level >= kListLevels) return;
  used_[level] = false;
  pending_[level] = false;
}

// Leaves the used mark alone, so Used still tells whether the level has really been counted; Value
// already shows the new number.
void TListCounters::RestartAt(int level, int64_t value) {
  if (level < 0 || level >= kListLevels) return;
  value_[level] = value;
  pending_[level] = true;
}

}  // namespace vextrel
