#include "legacy/MSWRI.h"

#include <algorithm>

#include "framework/CodePages.h"
#include "framework/TextSink.h"

namespace vextrel {

namespace {

const char* kFcFirstWrong = "fcFirst wrong";
const char* kReadError = "Stream read error";
constexpr size_t kPage = 128;
// Run descriptors that fit in a property page between fcFirst and the count byte.
constexpr unsigned kMaxFod = (kPage - 4 - 1) / 6;

// Byte k of the property record at page offset 4 + bfprop, or -1 when the record does
// not hold it (defaults apply).
int PropertyByte(const uint8_t* page, uint16_t bfprop, unsigned k) {
  if (bfprop == 0xFFFF) return -1;
  const size_t rec = 4u + bfprop;
  if (rec >= kPage || page[rec] < k || rec + k >= kPage) return -1;
  return page[rec + k];
}

// Reads the 128-byte page P and checks that it begins at the expected fc.
void ReadPage(TStream& stream, uint32_t page, uint32_t expected, uint8_t* out) {
  stream.SetPosition(static_cast<int64_t>(page) * static_cast<int64_t>(kPage));
  stream.ReadBuffer(out, kPage);
  if (GetU32LE(out) != expected) throw Exception(kFcFirstWrong);
}

// True when the text [first, lim) begins with the mapping mode of a picture.
bool IsPicture(const std::string& text, uint32_t first, uint32_t lim) {
  if (first < kPage || lim < first || lim - first < 2 || first - kPage + 2 > text.size()) return false;
  const uint16_t mm = GetU16LE(reinterpret_cast<const uint8_t*>(text.data()) + (first - kPage));
  return (mm >= 1 && mm <= 8) || mm == 0x88 || mm == 0xE3;
}

}  // namespace

uint8_t TWRIFile::ProcessSysCharacter(uint8_t c) {
  if (c == 0x0C) return 0x0A;
  if (c >= 0x80) return c;
  return 0;
}

void TWRIFile::ClearInternalLists() {
  TMSWBaseDocument::ClearInternalLists();
  fonts_.Clear();
  runs_.clear();
  runCursor_ = 0;
  runExpected_ = 128;
  runHigh_ = 128;
  runsEnded_ = false;
  markFont_ = -1;
  markSize_ = -1;
}

void TWRIFile::LoadFromStream(TStream& stream) {
  TMSWBaseDocument::LoadFromStream(stream);
  stream.ReadBuffer(header_, sizeof header_);
  fcMac_ = GetU32LE(header_ + 14);
  // Files of Write 3.0 and later count their pages at 96; earlier ones leave it 0, have no
  // font face table and hold their text in the DOS character set.
  uint8_t pnMac[2] = {0, 0};
  stream.SetPosition(96);
  const bool early = stream.Read(pnMac, 2) == 2 && GetU16LE(pnMac) == 0;
  codePage_ = early && oemCodePage_ ? oemCodePage_ : AnsiCodePage();
  // A header whose text would end before it starts has no text.
  const uint64_t length = fcMac_ > kPage ? fcMac_ - kPage : 0;
  const int64_t size = stream.Size();
  if (static_cast<int64_t>(kPage + length) > size) throw EReadError(kReadError);
  std::string text(static_cast<size_t>(length), '\0');
  stream.SetPosition(kPage);
  stream.ReadBuffer(text.data(), text.size());
  if (!ParseItems().Contains(wpiText)) return;

  if (!early) ReadFontTable(stream);
  // The document is one item: the prologue, the paragraphs and the epilogue.
  TTextWriter& w = BodyWriter();
  w.SetSingleItem(true);
  w.BeginDocument();
  ReadPAP(stream, text, w);
  w.EndDocument();
}

void TWRIFile::ReadFontTable(TStream& stream) {
  // The font face name table (its page number is at 28); at the end of the file there is none.
  const uint16_t p = GetU16LE(header_ + 28);
  const int64_t size = stream.Size();
  if (p == fcMac_ || static_cast<int64_t>(p) * static_cast<int64_t>(kPage) >= size) return;
  auto read16 = [&stream]() {
    uint8_t b[2];
    stream.ReadBuffer(b, 2);
    return GetU16LE(b);
  };
  stream.SetPosition(static_cast<int64_t>(p) * kPage);
  const uint16_t n = read16();
  int64_t page = p + 1;
  std::string name;
  for (uint16_t i = 0; i < n; ++i) {
    uint16_t s = read16();
    if (s == 0xFFFF) {
      stream.SetPosition(page * static_cast<int64_t>(kPage));
      ++page;
      s = read16();
    }
    if (s == 0) break;  // an entry with nothing in it ends the table
    if (stream.Position() + s >= size) break;
    TWRIFont font;
    stream.ReadBuffer(&font.Family, 1);
    name.resize(s - 1u);
    stream.ReadBuffer(name.data(), name.size());
    font.Name.assign(name.c_str());
    fonts_.Add(std::move(font));
  }
}

void TWRIFile::ReadPAP(TStream& stream, std::string& text, TTextWriter& out) {
  // Once the limit is reached nothing more can show, so the work ends there.
  auto full = [&] { return TextTruncated() || out.Full(); };

  uint32_t expected = 128;
  uint32_t high = 128;  // the furthest fc the paragraphs have covered
  uint32_t page = GetU16LE(header_ + 18);
  runPage_ = static_cast<uint32_t>((uint64_t(fcMac_) + 127) / kPage);
  uint8_t buf[kPage];
  while (!full()) {
    ReadPage(stream, page++, expected, buf);
    const unsigned cfod = std::min<unsigned>(buf[127], kMaxFod);
    for (unsigned i = 0; i < cfod && !full(); ++i) {
      const uint8_t* fod = buf + 4 + 6 * i;
      const uint32_t lim = GetU32LE(fod);
      const int b17 = PropertyByte(buf, GetU16LE(fod + 4), 17);
      // Header and footer paragraphs are left out, and pictures: a picture paragraph
      // begins with its mapping mode (1 to 8, 0x88 for an object, 0xE3 for a bitmap);
      // early files mark text paragraphs as pictures too, and those are text.
      bool skip = b17 >= 0 && (b17 & 0x06) != 0;
      if (!skip && b17 >= 0 && (b17 & 0x10) != 0) skip = IsPicture(text, expected, lim);
      out.OpenSpan(TMarkup::WriParagraph, TMarkup::WriParagraphEnd);
      // A paragraph never covers text an earlier one covered.
      const uint32_t first = std::max(expected, high);
      if (!skip && first < lim) ReadCharInfo(stream, first, lim, text, out);
      high = std::max(high, lim);
      out.CloseSpan(TMarkup::WriParagraphEnd);
      expected = lim;
      if (lim >= fcMac_) return;
    }
  }
}

void TWRIFile::ReadRunsUpTo(TStream& stream, uint32_t fc) {
  uint8_t buf[kPage];
  while (!runsEnded_ && runHigh_ < fc && !TextTruncated()) {
    ReadPage(stream, runPage_++, runExpected_, buf);
    const unsigned cfod = std::min<unsigned>(buf[127], kMaxFod);
    for (unsigned i = 0; i < cfod; ++i) {
      const uint8_t* fod = buf + 4 + 6 * i;
      const uint16_t bfprop = GetU16LE(fod + 4);
      TRun r;
      r.first = std::max(runExpected_, runHigh_);
      r.lim = GetU32LE(fod);
      int b;
      if ((b = PropertyByte(buf, bfprop, 2)) >= 0) {
        r.bold = b & 1;
        r.italic = (b >> 1) & 1;
        r.font = static_cast<uint16_t>(b >> 2);
      }
      if ((b = PropertyByte(buf, bfprop, 3)) >= 0) r.size = static_cast<uint8_t>(b);
      if ((b = PropertyByte(buf, bfprop, 4)) >= 0) r.underline = b & 1;
      if ((b = PropertyByte(buf, bfprop, 5)) >= 0) r.font = static_cast<uint16_t>(r.font | ((b & 3) << 6));
      if ((b = PropertyByte(buf, bfprop, 6)) >= 0) r.position = static_cast<uint8_t>(b);
      // Runs are kept so that each character belongs to one run at most: the first that
      // describes it.
      if (r.first < r.lim) runs_.push_back(r);
      runExpected_ = r.lim;
      runHigh_ = std::max(runHigh_, r.lim);
      if (r.lim >= fcMac_) {
        runsEnded_ = true;
        break;
      }
    }
  }
}

void TWRIFile::ReadCharInfo(TStream& stream, uint32_t first, uint32_t lim, std::string& text,
                            TTextWriter& out) {
  // The runs are read once; paragraphs come in file order, so a cursor finds the first
  // run a paragraph shares characters with.
  ReadRunsUpTo(stream, lim);
  for (size_t i = runCursor_; i < runs_.size(); ++i) {
    const TRun& r = runs_[i];
    if (r.lim <= first) {
      runCursor_ = i + 1;
      continue;
    }
    if (r.first >= lim) break;
    WriteRun(r, std::max(r.first, first), std::min(r.lim, lim), text, out);
    if (r.lim > lim) break;
    runCursor_ = i + 1;
  }
}

void TWRIFile::WriteRun(const TRun& r, uint32_t from, uint32_t to, std::string& text, TTextWriter& out) {
  const bool hasFont = fonts_.Count() > 0;
  const int font = hasFont ? std::min<int>(r.font, fonts_.Count() - 1) : 0;
  // The markup's arguments, made again only when the font or the size changes.
  if (font != markFont_) {
    markFont_ = font;
    fontCode_ = U16(std::to_string(font));
    face_.clear();
    if (hasFont) AppendAnsiToUnicode(face_, fonts_.Items(font).Name, codePage_);
  }
  if (r.size != markSize_) {
    markSize_ = r.size;
    size_ = U16(std::to_string(r.size));
    htmlSize_ = U16(GetHTMLFontSize(r.size / 2));
  }
  out.OpenSpan(TMarkup::WriFont, TMarkup::WriFontEnd, {fontCode_, size_});
  if (hasFont) out.Markup(TMarkup::WriFontFace, {face_});
  if (r.size > 0) out.Markup(TMarkup::WriFontSize, {size_, htmlSize_});
  out.Markup(TMarkup::WriFontTagEnd);
  if (r.bold) out.OpenSpan(TMarkup::LegacyBold, TMarkup::LegacyBoldEnd);
  if (r.italic) out.OpenSpan(TMarkup::LegacyItalic, TMarkup::LegacyItalicEnd);
  if (r.underline) out.OpenSpan(TMarkup::LegacyUnderline, TMarkup::LegacyUnderlineEnd);
  if (r.position >= 128) out.OpenSpan(TMarkup::LegacySuperscript, TMarkup::LegacySuperscriptEnd);
  else if (r.position > 0) out.OpenSpan(TMarkup::LegacySubscript, TMarkup::LegacySubscriptEnd);
  // The characters, as far as the text holds them. A vertical tab (0x0B) is Write's line
  // break within a paragraph: the writer makes it the format's line break.
  const uint64_t textEnd = kPage + uint64_t(text.size());
  const uint64_t a = std::max<uint64_t>(from, kPage), b = std::min<uint64_t>(to, textEnd);
  if (a < b) {
    char* p = text.data() + (a - kPage);
    const size_t n = static_cast<size_t>(b - a);
    // ProcessSysCharacter changes only form feeds (bytes from 80 hex on give themselves).
    std::replace(p, p + n, '\x0C', '\x0A');
    out.AnsiText(std::string_view(p, n), codePage_);
  }
  // The ends in the order bold, italic, underline, position, font.
  if (r.bold) out.CloseSpan(TMarkup::LegacyBoldEnd);
  if (r.italic) out.CloseSpan(TMarkup::LegacyItalicEnd);
  if (r.underline) out.CloseSpan(TMarkup::LegacyUnderlineEnd);
  if (r.position >= 128) out.CloseSpan(TMarkup::LegacySuperscriptEnd);
  else if (r.position > 0) out.CloseSpan(TMarkup::LegacySubscriptEnd);
  out.CloseSpan(TMarkup::WriFontEnd);
}

}  // namespace vextrel
