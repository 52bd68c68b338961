// Piece table of binary Word files, position conversions and decoding of the text of
// character ranges.
#include <algorithm>
#include <cstring>

#include "framework/CodePages.h"
#include "framework/MSWordCnst.h"
#include "word/MSWord.h"

namespace vextrel {

namespace {
constexpr size_t kMaxClxItem = 32768;
constexpr size_t kChunk = 32768;  // characters decoded per block

uint32_t ReadU32(TStream& s) {
  uint8_t b[4];
  s.ReadBuffer(b, 4);
  return GetU32LE(b);
}
}  // namespace

void TMSWordDocument::ReadCLX(TStream* table) {
  cps_.clear();
  pieces_.clear();
  clxItems_.clear();
  if (table && fib_.lcbClx() > 0) {
    table->SetPosition(fib_.fcClx());
    uint8_t type = 0;
    table->ReadBuffer(&type, 1);
    while (type == 1 && table->Position() < table->Size()) {
      uint8_t b[2];
      table->ReadBuffer(b, 2);
      const uint16_t cb = GetU16LE(b);
      if (cb <= kMaxClxItem) {
        TCLXItem item;
        item.cb = cb;
        item.grpprl.resize(cb);
        table->ReadBuffer(item.grpprl.data(), cb);
        clxItems_.push_back(std::move(item));
      } else {
        // Larger than an entry may be: step over it.
        if (table->Position() + cb > table->Size()) throw EReadError("Stream read error");
        table->Seek(cb, soCurrent);
      }
      table->ReadBuffer(&type, 1);
    }
    if (type == 2) {
      const uint32_t len = ReadU32(*table);
      const uint64_t n = len >= 4 ? (uint64_t(len) - 4) / 12 : 0;
      const uint64_t room = uint64_t(std::max<int64_t>(0, table->Size() - table->Position()));
      // A piece table the stream cannot hold is not read.
      if (n > 0 && (n + 1) * 4 + n * 8 <= room) {
        std::string raw((n + 1) * 4 + n * 8, '\0');
        table->ReadBuffer(raw.data(), raw.size());
        const uint8_t* p = reinterpret_cast<const uint8_t*>(raw.data());
        cps_.resize(n + 1);
        for (size_t i = 0; i <= n; ++i) cps_[i] = GetU32LE(p + 4 * i);
        p += (n + 1) * 4;
        pieces_.resize(n);
        for (size_t i = 0; i < n; ++i, p += 8) {
          pieces_[i].Flags1 = p[0];
          pieces_[i].Flags2 = p[1];
          pieces_[i].fc = GetU32LE(p + 2);
          pieces_[i].prm = GetU16LE(p + 6);
        }
      }
    }
  }
  cpsSorted_ = std::is_sorted(cps_.begin(), cps_.end());
  if (pieces_.empty()) {
    // One piece over fcMin..fcMac: 8-bit text before Word 97, UTF-16 after.
    cps_.clear();
    const uint32_t bytes = fib_.fcMac() > fib_.fcMin() ? fib_.fcMac() - fib_.fcMin() : 0;
    cps_.push_back(0);
    cps_.push_back(docVersion_ == 8 ? bytes / 2 : bytes);
    TPCD pcd;
    pcd.fc = fib_.fcMin();
    pieces_.push_back(pcd);
    cpsSorted_ = std::is_sorted(cps_.begin(), cps_.end());
  }
}

uint32_t TMSWordDocument::GetNormFC(uint32_t fc, int& compressed) const {
  const bool is8 = (fc & 0x40000000u) != 0;
  if (compressed != 0) compressed = is8 ? 1 : 0;
  return is8 ? (fc & ~0x40000000u) / 2 : fc;
}

// Word 97 and later mark 8-bit pieces in their fc; older versions hold only 8-bit text.
bool TMSWordDocument::PieceIs8Bit(size_t i) const {
  return docVersion_ != 8 || (pieces_[i].fc & 0x40000000u) != 0;
}

uint32_t TMSWordDocument::PieceFC(size_t i) const {
  if (docVersion_ != 8) return pieces_[i].fc;
  int c = 0;
  return GetNormFC(pieces_[i].fc, c);
}

int TMSWordDocument::GetPieceBoundsFC(uint32_t& fcStart, uint32_t& fcEnd, int index) const {
  if (index < 0 || size_t(index) + 1 > pieces_.size()) return -1;
  fcStart = PieceFC(size_t(index));
  fcEnd = fcStart + (cps_[size_t(index) + 1] - cps_[size_t(index)]);
  return PieceIs8Bit(size_t(index)) ? 1 : 0;
}

int TMSWordDocument::GetPieceFromCP(int32_t cp) const {
  // Piece positions normally ascend: then a binary search finds the piece.
  if (cpsSorted_ && cps_.size() == pieces_.size() + 1) {
    auto it = std::upper_bound(cps_.begin(), cps_.end(), int64_t(cp),
                               [](int64_t v, uint32_t c) { return v < int64_t(c); });
    if (it == cps_.begin() || it == cps_.end()) return -1;
    // The last position not above cp: empty pieces before it cannot hold cp.
    const size_t i = size_t(it - cps_.begin()) - 1;
    return int64_t(cps_[i]) <= cp && cp < int64_t(cps_[i + 1]) ? int(i) : -1;
  }
  for (size_t i = 0; i < pieces_.size(); ++i)
    if (int64_t(cps_[i]) <= cp && cp < int64_t(cps_[i + 1])) return int(i);
  return -1;
}

int64_t TMSWordDocument::ConvertCPToFC(int32_t cp) const {
  if (pieces_.empty()) return -1;
  int i = GetPieceFromCP(cp);
  if (i < 0) i = int(pieces_.size()) - 1;
  const int64_t delta = int64_t(cp) - int64_t(cps_[size_t(i)]);
  return int64_t(PieceFC(size_t(i))) + (PieceIs8Bit(size_t(i)) ? delta : 2 * delta);
}

void TMSWordDocument::DecodeRange(TStream& stream, int64_t cpStart, int64_t cpEnd, int codePage,
                                  const std::function<void(const char16_t*, size_t, int64_t)>& sink) {
  const int64_t size = stream.Size();
  // Compressed pieces of Word 97 and later hold code page 1252 whatever the language (Word
  // stores other text as UTF-16); older versions' text is in the language's code page.
  const int page = docVersion_ == 8 ? 1252 : codePage ? codePage : AnsiCodePage();
  const char16_t* table = SingleByteTable(page);
  std::string bytes;
  std::u16string chars;
  for (size_t i = 0; i < pieces_.size() && !RunFull(); ++i) {
    const int64_t p0 = cps_[i], p1 = cps_[i + 1];
    const int64_t s = std::max(cpStart, p0), e = std::min(cpEnd, p1);
    if (p1 <= p0 || s >= e) continue;
    const int width = PieceIs8Bit(i) ? 1 : 2;
    const int64_t fc = PieceFC(i);
    if (fc > size || fc + (p1 - p0) * width > size) throw Exception(strPieceOutOfRange);
    stream.SetPosition(fc + (s - p0) * width);
    int64_t left = e - s;
    if (width == 1 && !table) {
      // Multi-byte pages: the piece is converted whole, so no character is split.
      bytes.resize(size_t(left));
      const int64_t at = stream.Position();
      stream.ReadBuffer(bytes.data(), bytes.size());
      stream.ReleaseRange(at, int64_t(bytes.size()));
      chars = AnsiToUnicode(bytes, page);
      sink(chars.data(), chars.size(), s);
      continue;
    }
    while (left > 0 && !RunFull()) {
      const size_t n = size_t(std::min<int64_t>(left, kChunk));
      bytes.resize(n * size_t(width));
      const int64_t at = stream.Position();
      stream.ReadBuffer(bytes.data(), bytes.size());
      // The text is read once; a mapped file may give its pages back.
      stream.ReleaseRange(at, int64_t(bytes.size()));
      chars.resize(n);
      const uint8_t* b = reinterpret_cast<const uint8_t*>(bytes.data());
      if (width == 1) {
        for (size_t k = 0; k < n; ++k) chars[k] = table[b[k]];
      } else {
        for (size_t k = 0; k < n; ++k) chars[k] = char16_t(b[2 * k] | (b[2 * k + 1] << 8));
      }
      sink(chars.data(), n, e - left);
      left -= int64_t(n);
    }
  }
}

int64_t TMSWordDocument::ReadRange(TStream& stream, const std::vector<std::pair<int64_t, int64_t>>& ranges,
                                   int codePage, TTextWriter& w) {
  if (!ConvertSysCharacters()) {
    int64_t chars = 0;
    runOut_ = &w;  // the reading stops at the limit
    for (const auto& r : ranges)
      DecodeRange(stream, r.first, r.second, codePage, [&](const char16_t* p, size_t n, int64_t) {
        chars += int64_t(n);
        w.Text(std::u16string_view(p, n));
      });
    runOut_ = nullptr;
    w.EndItem();
    return chars;
  }
  int64_t chars = 0;
  for (const auto& r : ranges)
    for (size_t i = 0; i < pieces_.size(); ++i)
      chars += std::max<int64_t>(
          0, std::min<int64_t>(r.second, cps_[i + 1]) - std::max<int64_t>(r.first, cps_[i]));
  // Room for the text and its line breaks, never more than the stream can hold or the limit keeps.
  chars = std::min<int64_t>(chars, std::min<int64_t>(w.Budget(), stream.Size()));
  w.Current().reserve(w.Current().size() + size_t(chars + chars / 16));
  RunBegin(w);
  for (const auto& r : ranges)
    DecodeRange(stream, r.first, r.second, codePage,
                [&](const char16_t* p, size_t n, int64_t cp) { RunFeedAt(p, n, cp); });
  RunEnd();
  w.EndItem();
  return runText_;
}

void TMSWordDocument::ReadSimpleText(TStream& stream) {
  textCodePage_ = docVersion_ > 2 ? DocLangToCodePage() : 0;
  // The main text and its text boxes, which have no list of their own. The notes, comments,
  // headers and footers are in their lists only, so no story is given twice.
  std::vector<std::pair<int64_t, int64_t>> ranges;
  auto ccp = [](int32_t v) { return int64_t(std::max(0, v)); };
  const int64_t textLen = ccp(fib_.ccpText());
  const int64_t txbx = textLen + ccp(fib_.ccpFtn()) + ccp(fib_.ccpHdd()) + ccp(fib_.ccpMcr()) +
                       ccp(fib_.ccpAtn()) + ccp(fib_.ccpEdn());
  if (textLen > 0 && docVersion_ != 0) {
    ranges = {{0, textLen}};
    if (fib_.ccpTxbx() > 0) ranges.push_back({txbx, txbx + ccp(fib_.ccpTxbx())});
  } else {
    ranges = {{0, INT64_MAX}};
  }
  // One item: the whole main text, between the prologue and the epilogue.
  TTextWriter& w = BodyWriter();
  w.BeginDocument();
  try {
    ReadRange(stream, ranges, textCodePage_, w);
  } catch (...) {
    // The text read before the failure is lost (a streamed list keeps the prologue).
    runOut_ = nullptr;
    if (!TextStreamed()) DocumentText().Clear();
    throw;
  }
  w.EndDocument();
}

}  // namespace vextrel
