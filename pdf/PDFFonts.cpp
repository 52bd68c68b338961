// Placeholder font decoding: every code one byte, widened through the ANSI code page, with
// a fixed width. The font reader replaces it.
#include "pdf/PDFFonts.h"

#include "framework/CodePages.h"
#include "pdf/PDFXRef.h"

namespace vextrel {

struct TKxPDFFont::Impl {};

TKxPDFFont::TKxPDFFont() = default;
TKxPDFFont::~TKxPDFFont() = default;

void TKxPDFFont::Decode(std::string_view Codes, std::u16string& Text,
                        std::vector<TKxPDFGlyph>& Glyphs) const {
  for (unsigned char c : Codes) {
    TKxPDFGlyph g;
    g.Code = c;
    g.WordSpace = c == 32;
    g.Width = c == 32 ? 250 : 500;
    g.TextStart = uint32_t(Text.size());
    AppendAnsiToUnicode(Text, std::string_view(reinterpret_cast<const char*>(&c), 1));
    g.TextLength = uint32_t(Text.size()) - g.TextStart;
    Glyphs.push_back(g);
  }
}

float TKxPDFFont::SpaceWidth() const { return 250; }
bool TKxPDFFont::Vertical() const { return false; }

TKxPDFFonts::TKxPDFFonts() = default;
TKxPDFFonts::~TKxPDFFonts() = default;

TKxPDFFont* TKxPDFFonts::GetFont(TKxPDFFile& File, int32_t ObjNo, std::string_view Dict,
                                 std::string_view Name) {
  if (ObjNo > 0) {
    auto it = byObject_.find(ObjNo);
    if (it != byObject_.end()) return it->second;
  }
  TKxPDFFont* f = AddItem();
  f->SetFontName(LowerCase(Name));
  f->content_ = ObjNo > 0 ? File.GetBodyByRefNo(ObjNo) : std::string(Dict);
  if (ObjNo > 0) byObject_[ObjNo] = f;
  return f;
}

TKxPDFFont* TKxPDFFonts::GetItem(int Index) const {
  return Index >= 0 && Index < Count() ? items_[size_t(Index)].get() : nullptr;
}

TKxPDFFont* TKxPDFFonts::AddItem() {
  items_.push_back(std::make_unique<TKxPDFFont>());
  return items_.back().get();
}

void TKxPDFFonts::Clear() {
  items_.clear();
  byObject_.clear();
}

TKxPDFFont* TKxPDFFonts::FindFontByName(std::string_view Name) const {
  for (const auto& f : items_)
    if (SameText(f->FontName(), Name)) return f.get();
  return nullptr;
}

std::u16string DecodeFontText(std::string_view Codes, const TKxPDFFont* Font, bool InsertSpaces) {
  std::u16string text;
  std::vector<TKxPDFGlyph> glyphs;
  if (!Font) return AnsiToUnicode(Codes);
  Font->Decode(Codes, text, glyphs);
  if (!InsertSpaces) return text;
  std::u16string out;
  for (const auto& g : glyphs) {
    if (!out.empty()) out += u' ';
    out.append(text, g.TextStart, g.TextLength);
  }
  return out;
}

std::u16string MapGlyph(uint16_t Code, std::string_view GlyphName, const TKxPDFFont*) {
  if (!GlyphName.empty()) return Utf8ToUtf16(GlyphName);
  return std::u16string(1, char16_t(Code));
}

}  // namespace vextrel
