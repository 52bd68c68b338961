// Generated tables of the font module (pdf/PDFGlyphs.cpp, pdf/PDFMetrics.cpp) and the glyph
// name lookups built on them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vextrel {
namespace pdfglyphs {

// A glyph name and its text: Length UTF-16 units of kGlyphText from Start.
struct TGlyphName {
  const char* Name;
  uint16_t Start;
  uint8_t Length;
};
extern const TGlyphName kAGL[];
extern const size_t kAGLCount;
extern const TGlyphName kZapf[];
extern const size_t kZapfCount;
extern const char16_t kGlyphText[];

// Code to Unicode of the base encodings and of the built-in encodings of Symbol and
// ZapfDingbats; 0 where the encoding has no glyph.
extern const char16_t kStandardEncoding[256];
extern const char16_t kMacRomanEncoding[256];
extern const char16_t kWinAnsiEncoding[256];
extern const char16_t kPDFDocEncoding[256];
extern const char16_t kSymbolEncoding[256];
extern const char16_t kZapfDingbatsEncoding[256];

// The CFF standard strings (SID 0 to 390) and StandardEncoding as SIDs.
extern const char* const kCFFStandardStrings[391];
extern const uint16_t kCFFStandardEncoding[256];

// Advance widths of the standard 14 fonts by the Unicode character of the glyph.
struct TStdWidth {
  char16_t Unicode;
  uint16_t Width;
};
struct TStdFontMetrics {
  const char* Name;
  const TStdWidth* Widths;
  uint16_t Count;
};
extern const TStdFontMetrics kStdFonts[14];

// The standard font a font name stands for (subset prefix, style suffixes and the usual
// aliases such as Arial or TimesNewRoman taken into account), nullptr when none.
const TStdFontMetrics* FindStdFont(std::string_view BaseFont);
// Width of the glyph of character u in a standard font, -1 when the font has none.
int StdWidth(const TStdFontMetrics& Font, char16_t u);

// Appends the Unicode text of a glyph name to Out and returns true; false (Out unchanged)
// when the name maps to nothing. Dingbats: the font is ZapfDingbats (its list is tried first).
bool GlyphNameToUnicode(std::string_view Name, std::u16string& Out, bool Dingbats = false);

}  // namespace pdfglyphs
}  // namespace vextrel
