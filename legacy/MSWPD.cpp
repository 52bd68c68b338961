#include "legacy/MSWPD.h"

#include <algorithm>
#include <cstring>

#include "framework/CodePages.h"
#include "framework/OleStorage.h"
#include "framework/TextSink.h"

namespace vextrel {

namespace {

const char* kPasswordProtected = "Could not read the password protected file";
const char* kNotWordPerfect = "File stream is not valid WordPerfect 6/7/8/9 document.";
// WordPerfect 5.x fixed-length functions 0xC0 to 0xC7: their lengths, code bytes included.
constexpr uint8_t kFixed5[8] = {4, 9, 11, 3, 3, 5, 6, 7};
const char* kBadExtendedCharacter = "Incorrect character instead WP_TOP_EXTENDED_CHARACTER";
const char* kBadNumPIDs = "Incorrect value for numPIDs";
const char* kReadError = "Stream read error";

struct TWPChar {
  uint16_t offset;
  uint8_t units;
};
#include "legacy/WPCharSets.inc"

// Codes 0x01 to 0x1F: the document's default international characters.
const char16_t kLowCodes[32] = {0,      0x00C5, 0x00E6, 0x00C6, 0x00E4, 0x00C4, 0x00E0, 0x00C0,
                                0x00E2, 0x00E3, 0x00C3, 0x00E7, 0x00C7, 0x00EB, 0x00E8, 0x00C8,
                                0x00E9, 0x00EA, 0x00EC, 0x00F1, 0x00D1, 0x00F8, 0x00D8, 0x00F5,
                                0x00D5, 0x00D6, 0x00F6, 0x00DC, 0x00FC, 0x00FA, 0x00F9, 0x00DF};

// Lengths of the fixed-length functions 0xF0 to 0xFF (0: not defined).
const uint8_t kFixedLength[16] = {4, 5, 3, 3, 3, 3, 4, 4, 4, 5, 5, 6, 6, 8, 8, 0};

// Bounds-checked reads of the document bytes; past the end they raise the stream's read error.
uint8_t ByteAt(const uint8_t* data, size_t size, size_t pos) {
  if (pos >= size) throw EReadError(kReadError);
  return data[pos];
}
uint16_t WordAt(const uint8_t* data, size_t size, size_t pos) {
  if (pos > size || size - pos < 2) throw EReadError(kReadError);
  return GetU16LE(data + pos);
}

}  // namespace

// The character (set, number) of an extended character function, U+FFFD when the set
// does not define it.
static std::u16string_view WPCharacter(uint8_t set, uint8_t number) {
  static const char16_t kReplacement = 0xFFFD;
  if (set < sizeof kWPSetSize / sizeof kWPSetSize[0] && number < kWPSetSize[set]) {
    const TWPChar& c = kWPSets[set][number];
    if (c.units) return std::u16string_view(kWPPool + c.offset, c.units);
  }
  return std::u16string_view(&kReplacement, 1);
}

void TWordPerfectFile::ClearInternalLists() {
  TMSWBaseDocument::ClearInternalLists();
  fonts_.Clear();
  packets_.Clear();
  skipping_ = false;
  fontOpen_ = false;
  alignTag_.clear();
  alignEnd_ = TMarkup::None;
  run_.clear();
}

bool TWordPerfectFile::IsPasswordProtected() { return GetU16LE(header_ + 12) != 0; }

void TWordPerfectFile::LoadFromFile(const std::string& fileName) {
  CheckFileExists(fileName);
  if (fileName != "-" && TOleStorage::IsStorageFile(fileName)) {
    auto storage = TOleStorage::OpenFile(fileName);
    LoadIStorage(*storage);
    return;
  }
  // Anything else (a container read from a pipe too) as a stream.
  TMSWBaseDocument::LoadFromFile(fileName);
}

void TWordPerfectFile::LoadFromStream(TStream& stream) {
  TMSWBaseDocument::LoadFromStream(stream);
  const int64_t start = stream.Position();
  uint8_t head[8];
  const size_t got = stream.Read(head, sizeof head);
  stream.SetPosition(start);
  if (TOleStorage::IsStorageData(head, got)) {
    auto storage = TOleStorage::OpenStream(stream);
    LoadIStorage(*storage);
    return;
  }
  ReadDocFromStream(stream);
}

void TWordPerfectFile::LoadIStorage(const TOleStorage& storage) {
  bool read = false;
  for (const TOleElement& e : storage.EnumElements()) {
    if (e.Type != oetStream || e.Name != u"PerfectOffice_MAIN") continue;
    std::unique_ptr<TStream> child = storage.OpenChildStream(std::u16string_view(e.Name));
    if (child) {
      ReadDocFromStream(*child);
      read = true;
    }
  }
  // A container without the document's stream is no document that was read.
  if (!read) throw Exception(kNotWordPerfect);
}

void TWordPerfectFile::ReadDocFromStream(TStream& stream) {
  ClearInternalLists();
  // WordPerfect 5.x has a header of 16 bytes, later versions one of 24.
  std::memset(header_, 0, sizeof header_);
  const size_t got = stream.Read(header_, sizeof header_);
  if (got < 16) throw EReadError(kReadError);
  if (IsPasswordProtected()) throw Exception(kPasswordProtected, TErrorKind::Password);
  const bool version5 = std::memcmp(header_, "\xFFWPC", 4) == 0 && header_[10] == 0;
  if (!version5 && got < sizeof header_) throw EReadError(kReadError);
  if (!version5 && (header_[10] != 2 || std::memcmp(header_, "\xFFWPC", 4) != 0))
    throw Exception(kNotWordPerfect);

  // The document's bytes: in place when the stream is held in memory.
  std::string copy;
  const uint8_t* data = stream.Memory();
  size_t size = static_cast<size_t>(stream.Size());
  if (!data) {
    stream.SetPosition(0);
    copy = stream.ReadRest();
    data = reinterpret_cast<const uint8_t*>(copy.data());
    size = copy.size();
  }

  if (version5) {
    // WordPerfect 5.x: the prefix (its packets of fonts and styles) is not read; the text
    // starts at the document offset.
    if (!ParseItems().Contains(wpiText)) return;
    TTextWriter& w = BodyWriter();
    w.SetSingleItem(true);
    w.BeginDocument();
    const size_t begin = GetU32LE(header_ + 4);
    if (begin < size) w.Current().reserve(w.Current().size() + (size - begin) + (size - begin) / 8 + 64);
    Decode5(data, size, begin, w);
    w.EndDocument();
    return;
  }
  const uint16_t indexOffset = GetU16LE(header_ + 14);
  if (indexOffset != 0) {
    const uint16_t n = WordAt(data, size, indexOffset + 2u);
    size_t entry = indexOffset + 14u;
    for (uint16_t k = 1; k < n; ++k, entry += 14) {
      if (entry > size || size - entry < 14) throw EReadError(kReadError);
      const uint8_t* e = data + entry;
      const uint8_t type = e[1];
      if (type == 0x20 || type == 0x55) ParseFontDescriptor(data, size, k, GetU32LE(e + 6), GetU32LE(e + 10));
      packets_.Add(TWPDHeaderPacket{k, type, GetU32LE(e + 10), (e[0] & 1) != 0});
    }
  }
  if (!ParseItems().Contains(wpiText)) return;

  // The document is one item: the prologue, the text and the epilogue. An error on the
  // way leaves the item unwritten.
  TTextWriter& w = BodyWriter();
  w.SetSingleItem(true);
  w.BeginDocument();
  const size_t end = std::min<size_t>(GetU32LE(header_ + 20), size);
  const size_t begin = GetU32LE(header_ + 4);
  if (begin < end) w.Current().reserve(w.Current().size() + (end - begin) + (end - begin) / 8 + 64);
  Decode(data, size, begin, end, w);
  w.EndDocument();
}

void TWordPerfectFile::ParseFontDescriptor(const uint8_t* data, size_t size, uint16_t packetIndex,
                                           uint32_t dataSize, uint32_t dataOffset) {
  TWPDFontDescriptor f;
  f.Index = static_cast<int16_t>(packetIndex);
  size_t p = dataOffset;
  for (uint16_t& w : f.Words) {
    w = WordAt(data, size, p);
    p += 2;
  }
  for (uint8_t& b : f.Bytes) b = ByteAt(data, size, p++);
  const uint16_t length = WordAt(data, size, p);
  p += 2;
  if (p > size || size - p < length) throw EReadError(kReadError);
  f.Name.assign(reinterpret_cast<const char*>(data + p), length);
  fonts_.Add(std::move(f));
}

void TWordPerfectFile::Put(TTextWriter& out, TMarkup piece) {
  Flush(out);
  out.Markup(piece);
}

void TWordPerfectFile::Flush(TTextWriter& out) {
  if (run_.empty()) return;
  if (runClean_) out.CheckedText(run_);
  else out.Text(run_);
  run_.clear();
  runClean_ = true;
}

void TWordPerfectFile::Attribute(TTextWriter& out, uint8_t attribute, bool on) {
  TMarkup open, close;
  switch (attribute) {
    case 5: open = TMarkup::LegacySuperscript, close = TMarkup::LegacySuperscriptEnd; break;
    case 6: open = TMarkup::LegacySubscript, close = TMarkup::LegacySubscriptEnd; break;
    case 8: open = TMarkup::LegacyItalic, close = TMarkup::LegacyItalicEnd; break;
    case 12: open = TMarkup::LegacyBold, close = TMarkup::LegacyBoldEnd; break;
    case 13: open = TMarkup::LegacyStrike, close = TMarkup::LegacyStrikeEnd; break;
    case 14: open = TMarkup::LegacyUnderline, close = TMarkup::LegacyUnderlineEnd; break;
    default: return;
  }
  Flush(out);
  if (on) out.OpenSpan(open, close);
  else out.CloseSpanNested(close);
}

void TWordPerfectFile::Decode(const uint8_t* data, size_t size, size_t pos, size_t end, TTextWriter& out) {
  // Text gathers in run_ and goes to the writer before markup and every few thousand
  // characters; past the limit nothing more can show, so the work ends there.
  run_.clear();
  runClean_ = true;
  while (pos < end && !out.Full() && !TextTruncated()) {
    const uint8_t c = data[pos];
    if (!skipping_ && c >= 0x21 && c <= 0x7E) {
      // A run of printable ASCII.
      size_t run = pos;
      while (run < end && data[run] >= 0x21 && data[run] <= 0x7E) run_.push_back(data[run++]);
      pos = run;
      if (run_.size() >= 4096) Flush(out);
      continue;
    }
    if (!skipping_ && c >= 0x01 && c <= 0x1F) {
      run_.push_back(kLowCodes[c]);
      ++pos;
      continue;
    }
    pos = ProcessSysCharacter(data, size, pos, out);
  }
  Flush(out);
}

size_t TWordPerfectFile::ProcessSysCharacter(const uint8_t* data, size_t size, size_t pos, TTextWriter& out) {
  const uint8_t code = data[pos];
  if (code < 0x80) return pos + 1;  // 0x00, 0x20, 0x7F and text met while skipping
  if (code < 0xD0) {
    switch (code) {
      case 0x80:  // soft space
        if (!skipping_) run_.push_back(u' ');
        break;
      case 0x81:  // hard space
        if (!skipping_) run_.push_back(0x00A0);
        break;
      case 0x84:  // hard hyphen
        if (!skipping_) run_.push_back(u'-');
        break;
      case 0x87:
      case 0xCC:  // hard returns
      case 0xB4:
      case 0xB5:
      case 0xB6:
      case 0xB7:
      case 0xB8:
      case 0xB9:
      case 0xBD:
      case 0xBE:
      case 0xBF:
      case 0xC0:
      case 0xC1:
      case 0xC2:
      case 0xC7:
      case 0xC8:
      case 0xC9:
      case 0xCA:
      case 0xCB: Put(out, TMarkup::WpParagraphBreak); break;
      case 0xCD:
      case 0xCE:
      case 0xCF:  // soft returns
        if (!skipping_) Put(out, TMarkup::WpLineBreak);
        break;
      default: break;
    }
    return pos + 1;
  }
  if (code < 0xF0) {
    // Variable length: code, subgroup, size of the whole function, flags, data, code.
    const uint8_t subgroup = ByteAt(data, size, pos + 1);
    const uint16_t length = WordAt(data, size, pos + 2);
    if (length == 0) {
      // It would never advance: the text ends here, and the reader says so.
      AddWarning(TWarningKind::Incomplete,
                 Format("a function of length 0 (code 0x%x) at offset %d: the text stops there",
                        {static_cast<unsigned>(code), static_cast<int64_t>(pos)}));
      return SIZE_MAX;
    }
    switch (code) {
      case 0xD0:
        if (skipping_) break;
        if ((subgroup >= 1 && subgroup <= 3) || (subgroup >= 20 && subgroup <= 22))
          Put(out, TMarkup::WpLineBreak);
        else if ((subgroup >= 4 && subgroup <= 6) || (subgroup >= 23 && subgroup <= 25))
          Put(out, TMarkup::WpParagraphBreak);
        // Hard ends of columns and pages that WordPerfect also ends the line with.
        else if (subgroup == 8 || (subgroup >= 17 && subgroup <= 19) || subgroup == 26 || subgroup == 27)
          Put(out, TMarkup::WpParagraphBreak);
        else if (subgroup == 7) run_.push_back(u' ');
        else if (subgroup == 9 || subgroup == 28) Put(out, TMarkup::WpPageBreak);
        break;
      case 0xD2:
        if (skipping_ || subgroup > 1) break;
        {
          const unsigned inches = WordAt(data, size, pos + 7) / 1200u;
          Flush(out);
          out.Markup(subgroup == 0 ? TMarkup::WpFirstIndent : TMarkup::WpRightIndent,
                     {U16(std::to_string(inches))});
        }
        break;
      case 0xD3:
        if (subgroup == 5) {
          const uint8_t value = ByteAt(data, size, pos + 7);
          Flush(out);
          if (!alignTag_.empty()) {
            if (alignEnd_ != TMarkup::None) out.CloseSpanNested(alignEnd_);
            alignEnd_ = TMarkup::None;
            alignTag_.clear();
          }
          if (!skipping_ && value < 4) {
            // Justified text is centred in HTML, as it always was; left and right are
            // divisions aligned so.
            static const char* const kTag[4] = {"left", "center", "center", "right"};
            static const TMarkup kOpen[4] = {TMarkup::WpJustifyLeft, TMarkup::WpJustifyFull,
                                             TMarkup::WpJustifyCenter, TMarkup::WpJustifyRight};
            alignTag_ = kTag[value];
            alignEnd_ = value == 1 || value == 2 ? TMarkup::WpCenterEnd : TMarkup::WpDivEnd;
            out.OpenSpan(kOpen[value], alignEnd_);
          }
        }
        Put(out, TMarkup::WpSimpleBreak);
        break;
      case 0xD4:
        if (subgroup == 26 || subgroup == 27) {
          const uint16_t font = WordAt(data, size, pos + 14);
          const uint16_t points50 = WordAt(data, size, pos + 16);
          Flush(out);
          if (fontOpen_) out.CloseSpanNested(TMarkup::WpFontEnd);
          fontOpen_ = true;
          out.OpenSpan(TMarkup::WpFont, TMarkup::WpFontEnd,
                       {U16(std::to_string(font)), U16(std::to_string(2u * points50 / 50u)),
                        U16(GetHTMLFontSize(points50 / 50))});
        }
        break;
      case 0xDB:
      case 0xDC: Put(out, TMarkup::WpSimpleBreak); break;
      case 0xDF:
        if (ByteAt(data, size, pos + 5) == 0) throw Exception(kBadNumPIDs);
        break;
      case 0xE0: {
        if (skipping_) break;
        const unsigned k = subgroup >> 3u;
        switch (k) {
          case 0:
          case 1:
          case 2:
          case 4:
          case 6:
          case 7:
          case 9:
          case 10:
          case 18:
          case 26: Put(out, TMarkup::WpTab); break;
          case 8:
          case 16:
            // In HTML the alignment is only noted, for the next justification to end.
            Put(out, k == 8 ? TMarkup::WpCenterTab : TMarkup::WpRightTab);
            alignTag_ = k == 8 ? "center" : "right";
            break;
          default: break;
        }
        break;
      }
      default:  // 0xD1, 0xD5 to 0xDA, 0xDD, 0xDE, 0xE1 to 0xEF: skipped whole
        break;
    }
    return pos + length;
  }
  // Fixed length.
  const size_t length = kFixedLength[code - 0xF0];
  switch (code) {
    case 0xF0: {
      const uint8_t number = ByteAt(data, size, pos + 1);
      const uint8_t set = ByteAt(data, size, pos + 2);
      if (ByteAt(data, size, pos + 3) != 0xF0) throw Exception(kBadExtendedCharacter);
      if (!skipping_) {
        run_.append(WPCharacter(set, number));
        runClean_ = false;  // the character sets are not searched for control characters
      }
      return pos + length;
    }
    case 0xF1: {
      const uint8_t mode = ByteAt(data, size, pos + 1);
      ByteAt(data, size, pos + length - 1);
      if (mode == 0) skipping_ = true;
      else if (mode == 1) skipping_ = false;
      return pos + length;
    }
    case 0xF2:
    case 0xF3: {
      const uint8_t attribute = ByteAt(data, size, pos + 1);
      ByteAt(data, size, pos + length - 1);
      if (!skipping_) Attribute(out, attribute, code == 0xF2);
      return pos + length;
    }
    default:
      // Not interpreted: skipped whole when it is closed by its code byte where its
      // length says, else only the code byte is taken.
      if (length && pos + length <= size && data[pos + length - 1] == code) return pos + length;
      return pos + 1;
  }
}

void TWordPerfectFile::Decode5(const uint8_t* data, size_t size, size_t pos, TTextWriter& out) {
  run_.clear();
  runClean_ = true;
  while (pos < size && !out.Full() && !TextTruncated()) {
    const uint8_t c = data[pos];
    if (c >= 0x20 && c <= 0x7E) {
      // A run of printable ASCII.
      size_t run = pos;
      while (run < size && data[run] >= 0x20 && data[run] <= 0x7E) run_.push_back(data[run++]);
      pos = run;
      if (run_.size() >= 4096) Flush(out);
      continue;
    }
    if (c < 0x20) {
      switch (c) {
        case 0x09: Put(out, TMarkup::WpTab); break;
        case 0x0A:                                              // hard return
        case 0x0C: Put(out, TMarkup::WpParagraphBreak); break;  // hard page
        case 0x0B:                                              // soft page
        case 0x0D: run_.push_back(u' '); break;                 // soft return: the space it stands for
        default: break;
      }
      ++pos;
      continue;
    }
    if (c < 0xC0) {
      // One-byte functions.
      switch (c) {
        case 0x8C:  // hard return at a soft page
        case 0x99: Put(out, TMarkup::WpParagraphBreak); break;
        case 0xA0: run_.push_back(0x00A0); break;  // hard space
        case 0xA9:                                 // hard hyphen
        case 0xAA: run_.push_back(u'-'); break;    // hyphen at the end of a line
        default: break;                            // soft hyphens, codes of the screen
      }
      ++pos;
      continue;
    }
    if (c < 0xD0) {
      const size_t length = c < 0xC8 ? kFixed5[c - 0xC0] : 0;
      // A fixed-length function ends with its code again; else only the code byte is taken.
      if (!length || size - pos < length || data[pos + length - 1] != c) {
        ++pos;
        continue;
      }
      switch (c) {
        case 0xC0: {  // extended character: number, character set
          const std::u16string_view ch = WPCharacter(data[pos + 2], data[pos + 1]);
          if (!ch.empty()) {
            run_.append(ch);
            runClean_ = false;
          }
          break;
        }
        case 0xC1:  // tab, centre, flush right: the column it moves to
        case 0xC2:  // indent
          if ((data[pos + 1] & 0xE0) == 0 || c == 0xC2) Put(out, TMarkup::WpTab);
          break;
        case 0xC3:
        case 0xC4: Attribute(out, data[pos + 1], c == 0xC3); break;
        default: break;
      }
      pos += length;
      continue;
    }
    if (c == 0xFF) {
      ++pos;
      continue;
    }
    // Variable length: code, subgroup, the length of the rest (up to the closing code), data,
    // the length again, the subgroup, the code. Formats, headers, notes: not text of the body.
    const uint16_t length = WordAt(data, size, pos + 2);
    if (length == 0) {
      AddWarning(TWarningKind::Incomplete,
                 Format("a function of length 0 (code 0x%x) at offset %d: the text stops there",
                        {static_cast<unsigned>(c), static_cast<int64_t>(pos)}));
      break;
    }
    if (size - pos - 4 < length || data[pos + 4 + length - 1] != c) {
      AddWarning(TWarningKind::Skipped,
                 Format("a function (code 0x%x) at offset %d does not close where its length says",
                        {static_cast<unsigned>(c), static_cast<int64_t>(pos)}));
      ++pos;
      continue;
    }
    pos += 4u + length;
  }
  Flush(out);
}

}  // namespace vextrel
