#include "framework/MSW_CP.h"

#include <array>

#include "framework/CodePages.h"

namespace vextrel {

const TUnicodeRange UnicodeBlocks[kUnicodeBlockCount] = {
    {0x0000, 0x007F, "Basic Latin"},
    {0x0080, 0x00FF, "Latin-1 Supplement"},
    {0x0100, 0x017F, "Latin Extended-A"},
    {0x0180, 0x024F, "Latin Extended-B"},
    {0x0250, 0x02AF, "IPA Extensions"},
    {0x02B0, 0x02FF, "Spacing Modifier Letters"},
    {0x0300, 0x036F, "Combining Diacritical Marks"},
    {0x0370, 0x03FF, "Greek"},
    {0x0400, 0x04FF, "Cyrillic"},
    {0x0530, 0x058F, "Armenian"},
    {0x0590, 0x05FF, "Hebrew"},
    {0x0600, 0x06FF, "Arabic"},
    {0x0700, 0x074F, "Syriac"},
    {0x0780, 0x07BF, "Thaana"},
    {0x0900, 0x097F, "Devanagari"},
    {0x0980, 0x09FF, "Bengali"},
    {0x0A00, 0x0A7F, "Gurmukhi"},
    {0x0A80, 0x0AFF, "Gujarati"},
    {0x0B00, 0x0B7F, "Oriya"},
    {0x0B80, 0x0BFF, "Tamil"},
    {0x0C00, 0x0C7F, "Telugu"},
    {0x0C80, 0x0CFF, "Kannada"},
    {0x0D00, 0x0D7F, "Malayalam"},
    {0x0D80, 0x0DFF, "Sinhala"},
    {0x0E00, 0x0E7F, "Thai"},
    {0x0E80, 0x0EFF, "Lao"},
    {0x0F00, 0x0FFF, "Tibetan"},
    {0x1000, 0x109F, "Myanmar"},
    {0x10A0, 0x10FF, "Georgian"},
    {0x1100, 0x11FF, "Hangul Jamo"},
    {0x1200, 0x137F, "Ethiopic"},
    {0x13A0, 0x13FF, "Cherokee"},
    {0x1400, 0x167F, "Unified Canadian Aboriginal Syllabics"},
    {0x1680, 0x169F, "Ogham"},
    {0x16A0, 0x16FF, "Runic"},
    {0x1780, 0x17FF, "Khmer"},
    {0x1800, 0x18AF, "Mongolian"},
    {0x1E00, 0x1EFF, "Latin Extended Additional"},
    {0x1F00, 0x1FFF, "Greek Extended"},
    {0x2000, 0x206F, "General Punctuation"},
    {0x2070, 0x209F, "Superscripts and Subscripts"},
    {0x20A0, 0x20CF, "Currency Symbols"},
    {0x20D0, 0x20FF, "Combining Marks for Symbols"},
    {0x2100, 0x214F, "Letterlike Symbols"},
    {0x2150, 0x218F, "Number Forms"},
    {0x2190, 0x21FF, "Arrows"},
    {0x2200, 0x22FF, "Mathematical Operators"},
    {0x2300, 0x23FF, "Miscellaneous Technical"},
    {0x2400, 0x243F, "Control Pictures"},
    {0x2440, 0x245F, "Optical Character Recognition"},
    {0x2460, 0x24FF, "Enclosed Alphanumerics"},
    {0x2500, 0x257F, "Box Drawing"},
    {0x2580, 0x259F, "Block Elements"},
    {0x25A0, 0x25FF, "Geometric Shapes"},
    {0x2600, 0x26FF, "Miscellaneous Symbols"},
    {0x2700, 0x27BF, "Dingbats"},
    {0x2800, 0x28FF, "Braille Patterns"},
    {0x2E80, 0x2EFF, "CJK Radicals Supplement"},
    {0x2F00, 0x2FDF, "Kangxi Radicals"},
    {0x2FF0, 0x2FFF, "Ideographic Description Characters"},
    {0x3000, 0x303F, "CJK Symbols and Punctuation"},
    {0x3040, 0x309F, "Hiragana"},
    {0x30A0, 0x30FF, "Katakana"},
    {0x3100, 0x312F, "Bopomofo"},
    {0x3130, 0x318F, "Hangul Compatibility Jamo"},
    {0x3190, 0x319F, "Kanbun"},
    {0x31A0, 0x31BF, "Bopomofo Extended"},
    {0x3200, 0x32FF, "Enclosed CJK Letters and Months"},
    {0x3300, 0x33FF, "CJK Compatibility"},
    {0x3400, 0x4DB5, "CJK Unified Ideographs Extension A"},
    {0x4E00, 0x9FFF, "CJK Unified Ideographs"},
    {0xA000, 0xA48F, "Yi Syllables"},
    {0xA490, 0xA4CF, "Yi Radicals"},
    {0xAC00, 0xD7A3, "Hangul Syllables"},
    {0xD800, 0xDB7F, "High Surrogates"},
    {0xDB80, 0xDBFF, "High Private Use Surrogates"},
    {0xDC00, 0xDFFF, "Low Surrogates"},
    {0xE000, 0xF8FF, "Private Use"},
    {0xF900, 0xFAFF, "CJK Compatibility Ideographs"},
    {0xFB00, 0xFB4F, "Alphabetic Presentation Forms"},
    {0xFB50, 0xFDFF, "Arabic Presentation Forms-A"},
    {0xFE20, 0xFE2F, "Combining Half Marks"},
    {0xFE30, 0xFE4F, "CJK Compatibility Forms"},
    {0xFE50, 0xFE6F, "Small Form Variants"},
    {0xFE70, 0xFEFE, "Arabic Presentation Forms-B"},
    {0xFEFF, 0xFEFF, "Specials"},
    {0xFF00, 0xFFEF, "Halfwidth and Fullwidth Forms"},
    {0xFFF0, 0xFFFF, "Specials"},
};

namespace {

// The byte of c in the single-byte page's table (upper half only), 0 when absent.
uint16_t TableByte(int codePage, char16_t c) {
  const char16_t* table = SingleByteTable(codePage);
  if (!table || c < 0x80) return 0;
  for (int b = 0x80; b < 0x100; ++b)
    if (table[b] == c) return static_cast<uint16_t>(b);
  return 0;
}

bool OneOf(char16_t c, std::initializer_list<char16_t> set) {
  for (char16_t s : set)
    if (c == s) return true;
  return false;
}

uint16_t Map(int codePage, char16_t c, bool known) {
  if (c == 0xFFFF) return codePage == 1256 ? 0 : codePage == 1251 ? 0x98 : 0x81;
  return known ? TableByte(codePage, c) : 0;
}

}  // namespace

uint16_t UnicodeToWin874(char16_t) { return 0; }
uint16_t UnicodeToWin932(char16_t) { return 0; }
uint16_t UnicodeToWin936(char16_t) { return 0; }
uint16_t UnicodeToWin949(char16_t) { return 0; }
uint16_t UnicodeToWin950(char16_t) { return 0; }

uint16_t UnicodeToWin1250(char16_t c) {
  return Map(1250, c,
             OneOf(c, {0x00A4, 0x00F6, 0x02C7, 0x02D8, 0x02D9, 0x02DB, 0x02DD, 0x2122}) ||
                 (c >= 0x0100 && c < 0x0180));
}

uint16_t UnicodeToWin1251(char16_t c) {
  return Map(1251, c, (c >= 0x0400 && c < 0x0460) || OneOf(c, {0x0490, 0x0491, 0x2116, 0x2122}));
}

uint16_t UnicodeToWin1252(char16_t c) {
  return Map(
      1252, c,
      OneOf(c, {0x0152, 0x0153, 0x0160, 0x0161, 0x0178, 0x017D, 0x017E, 0x0192, 0x02C6, 0x02DC, 0x2122}));
}

uint16_t UnicodeToWin1253(char16_t c) {
  return Map(1253, c,
             OneOf(c, {0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00BB, 0x00BD, 0x0192, 0x2122}) ||
                 (c >= 0x0384 && c < 0x03D0));
}

uint16_t UnicodeToWin1254(char16_t c) {
  return Map(1254, c,
             OneOf(c, {0x011E, 0x011F, 0x0130, 0x0131, 0x0152, 0x0153, 0x015E, 0x015F, 0x0160, 0x0161, 0x0178,
                       0x0192, 0x02C6, 0x02DC, 0x2122}));
}

uint16_t UnicodeToWin1255(char16_t c) {
  // Code page 1255 leaves 8A hex unassigned; S with caron is put there.
  if (c == 0x0160) return 0x8A;
  return Map(1255, c,
             OneOf(c, {0x00D7, 0x00F7, 0x0192, 0x02C6, 0x02DC, 0x2122}) || (c >= 0x05B0 && c < 0x05F5));
}

uint16_t UnicodeToWin1256(char16_t c) {
  // Everything of the page but the euro sign and the general punctuation.
  return Map(1256, c, c != 0x20AC && !(c >= 0x2000 && c < 0x2070));
}

uint16_t UnicodeToWin1257(char16_t c) {
  return Map(1257, c,
             OneOf(c, {0x00A0, 0x00A2, 0x00A3, 0x00A4, 0x00A8, 0x00AF, 0x00B8, 0x00C6, 0x00D3, 0x00D8, 0x00E6,
                       0x00F8, 0x02C7, 0x02D9, 0x02DB, 0x2122}) ||
                 (c >= 0x0100 && c < 0x0180));
}

void GetUnicodeRangeByLID(uint16_t LID, TUnicodeRange& Range) {
  static const struct {
    uint16_t language;
    const char* block;
  } kScripts[] = {
      {0x01, "Arabic"},
      {0x02, "Cyrillic"},
      {0x04, "CJK Unified Ideographs"},
      {0x08, "Greek"},
      {0x0D, "Hebrew"},
      {0x11, "Hiragana"},
      {0x12, "Hangul Syllables"},
      {0x19, "Cyrillic"},
      {0x1E, "Thai"},
      {0x20, "Arabic"},
      {0x22, "Cyrillic"},
      {0x23, "Cyrillic"},
      {0x29, "Arabic"},
      {0x2B, "Armenian"},
      {0x2F, "Cyrillic"},
      {0x37, "Georgian"},
      {0x39, "Devanagari"},
      {0x3F, "Cyrillic"},
      {0x40, "Cyrillic"},
      {0x44, "Cyrillic"},
      {0x45, "Bengali"},
      {0x46, "Gurmukhi"},
      {0x47, "Gujarati"},
      {0x48, "Oriya"},
      {0x49, "Tamil"},
      {0x4A, "Telugu"},
      {0x4B, "Kannada"},
      {0x4C, "Malayalam"},
      {0x4E, "Devanagari"},
      {0x4F, "Devanagari"},
      {0x51, "Tibetan"},
      {0x53, "Khmer"},
      {0x54, "Lao"},
      {0x55, "Myanmar"},
      {0x57, "Devanagari"},
      {0x5A, "Syriac"},
      {0x5B, "Sinhala"},
      {0x5C, "Cherokee"},
      {0x5E, "Ethiopic"},
      {0x61, "Devanagari"},
      {0x65, "Thaana"},
  };
  Range = UnicodeBlocks[0];
  uint16_t primary = LID & 0x3FF;
  for (const auto& s : kScripts) {
    if (s.language != primary) continue;
    for (const TUnicodeRange& r : UnicodeBlocks)
      if (r.Name == s.block) {
        Range = r;
        return;
      }
  }
}

}  // namespace vextrel
