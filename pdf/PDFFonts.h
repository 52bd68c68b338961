// PDF fonts: what a font resource says about its character codes. A font is read once per
// font object (TKxPDFFonts::GetFont) and is then constant: decoding a string (Decode) is
// const and safe from several threads at once. GetFont itself reads the file and is not.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vextrel {

class TKxPDFFile;

// One character code of a shown string, as its font decodes it.
struct TKxPDFGlyph {
  uint32_t Code = 0;        // the character code
  uint8_t CodeLength = 1;   // bytes the code took in the string (1 to 4)
  bool WordSpace = false;   // a single-byte code 32: word spacing (Tw) applies to it
  float Width = 0;          // horizontal advance in thousandths of the font size (text space
                            // units × 1000 / font size; Type 3 font matrices already applied)
  uint32_t TextStart = 0;   // its Unicode text: TextLength UTF-16 units of the decoded text
  uint32_t TextLength = 0;  // from TextStart; 0 when nothing maps the code
};

class TKxPDFFont {
 public:
  TKxPDFFont();
  ~TKxPDFFont();
  TKxPDFFont(const TKxPDFFont&) = delete;
  TKxPDFFont& operator=(const TKxPDFFont&) = delete;

  // Decodes the bytes of one string operand (escapes already resolved): appends each code's
  // Unicode text to Text and one glyph per code to Glyphs.
  void Decode(std::string_view Codes, std::u16string& Text, std::vector<TKxPDFGlyph>& Glyphs) const;
  // Advance of the space character in thousandths of the font size; an estimate (from the
  // font's average or typical widths) when the font has no space glyph. Never 0.
  float SpaceWidth() const;
  // The font writes vertically (a CMap ending in -V, Identity-V).
  bool Vertical() const;

  // Recorded properties of the font.
  const std::string& FontName() const { return fontName_; }  // resource name, lower case, with '/'
  void SetFontName(std::string v) { fontName_ = std::move(v); }
  const std::string& Content() const { return content_; }    // text of the font object
  const std::string& Encoding() const { return encoding_; }  // base encoding or CMap name
  const std::string& CMap() const { return cmap_; }          // ToUnicode CMap text
  const std::string& CID() const;                            // embedded font program
  const std::string& Differencies() const { return differencies_; }
  bool Identity() const { return identity_; }                // 2-byte codes
  const std::string& BaseFont() const { return baseFont_; }  // /BaseFont without a subset tag
  const std::string& Subtype() const { return subtype_; }    // /Type1, /TrueType, /Type0, ...
  struct Impl;  // the decoding tables (defined by the font module)

  // Building a font (GetFont does this; a font is not changed once handed out).
  // The ToUnicode CMap text: its mappings take precedence over everything else.
  void SetCMap(std::string S);
  // The contents of a /Differences array ("24 /breve /caron 39 /quotesingle").
  void SetDifferencies(std::string S);

  // The text of Codes through the ToUnicode CMap only (TwoByteCodes: two bytes a code, else
  // the font's own code length); codes it does not map give nothing. InsertSpaces puts a
  // space between the codes' texts.
  std::u16string ConvertCMap(bool TwoByteCodes, bool InsertSpaces, std::string_view Codes) const;
  // The text of Codes through what the font itself says (encoding, differences, the embedded
  // program, the character collection), without the ToUnicode CMap.
  std::u16string ConvertCID(bool InsertSpaces, std::string_view Codes) const;
  // Each unit of Text below 256 that /Differences names becomes that glyph's text.
  std::u16string ConvertDifferencies(std::u16string_view Text) const;

 private:
  friend class TKxPDFFonts;
  std::unique_ptr<Impl> impl_;
  void Build();
  void DecodeWith(std::string_view Codes, std::u16string& Text, std::vector<TKxPDFGlyph>& Glyphs,
                  bool UseToUnicode) const;
  std::string fontName_, content_, encoding_, cmap_, differencies_, baseFont_, subtype_;
  std::shared_ptr<const std::string> cid_;  // shared by the fonts of one program stream
  bool identity_ = false;
};

// Streams, CMaps and programs read once per object, and the work spent on the fonts of a
// document (bounded: past the bound, fonts decode through the ANSI code page).
struct TKxPDFFontCache;

class TKxPDFFonts {
 public:
  TKxPDFFonts();
  ~TKxPDFFonts();
  TKxPDFFonts(const TKxPDFFonts&) = delete;
  TKxPDFFonts& operator=(const TKxPDFFonts&) = delete;

  // The font of a font resource. ObjNo > 0: the indirect font object ObjNo, read the first
  // time and shared by every page and form that names that same object. ObjNo == 0: Dict is
  // the text of a direct font dictionary ("<< /Type /Font ... >>"), read each time it is
  // asked for (and owned by the list). Name is the resource name ("/F1"). Never null: an
  // unreadable font gives a font that decodes bytes through the ANSI code page.
  TKxPDFFont* GetFont(TKxPDFFile& File, int32_t ObjNo, std::string_view Dict, std::string_view Name);
  // The ANSI code page of those fonts (0: the process-wide default).
  int AnsiCodePage() const { return ansiCodePage_; }
  void SetAnsiCodePage(int v) { ansiCodePage_ = v; }

  int Count() const { return int(items_.size()); }
  TKxPDFFont* GetItem(int Index) const;
  TKxPDFFont* AddItem();
  void Clear();
  // The first font whose FontName equals Name ignoring ASCII case.
  TKxPDFFont* FindFontByName(std::string_view Name) const;

 private:
  std::vector<std::unique_ptr<TKxPDFFont>> items_;
  std::unordered_map<int32_t, TKxPDFFont*> byObject_;
  std::unique_ptr<struct TKxPDFFontCache> cache_;
  int ansiCodePage_ = 0;
};

// Reads a /Font resource dictionary ("<< /F1 5 0 R /F2 << ... >> >>", or its contents) and
// gives each resource name (as written, with '/') its font from Fonts.
std::unordered_map<std::string, TKxPDFFont*> ReadFonts(TKxPDFFile& File, TKxPDFFonts& Fonts,
                                                       std::string_view FontList);

// The glyph tables of the base encodings: codes written in octal digits (101 for 65), 0 where
// the encoding lacks the glyph; the text is the glyph's Unicode text.
struct TLatinCharacterSet {
  uint16_t STD, MAC, WIN, PDF;
  const char16_t* Text;
  const char* GlyphName;
};
extern const TLatinCharacterSet LatinCharacters[228];
struct THebrewCharacterSet {
  const char16_t* Text;
  const char* GlyphName;
};
extern const THebrewCharacterSet HebrewCharacters[33];

// The text of a run of codes: Font's Unicode text of each code; through code page CodePage
// (0: the ANSI code page) without a font. InsertSpaces puts a space between the codes' texts.
std::u16string DecodeFontText(std::string_view Codes, const TKxPDFFont* Font, bool InsertSpaces,
                              int CodePage = 0);

// The Unicode text of a glyph name, else of Code in the font's base encoding.
std::u16string MapGlyph(uint16_t Code, std::string_view GlyphName, const TKxPDFFont* Font);

}  // namespace vextrel
