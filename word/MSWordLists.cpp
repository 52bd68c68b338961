/*
 * Works out the list label, a number or a bullet, that stands in front of a paragraph of a binary
 * Word document. Load parses the list definitions and overrides first, then the styles, then the
 * paragraph runs of the formatted pages, and stops early when there is no override to refer to.
 * Label looks up the run at a file position, completes its list reference from the styles and
 * formats the level's number text. It also advances counters shared by the paragraphs of a list,
 * so it has to be called after Load, once per paragraph and in document order.
 */
#include "word/MSWordLists.h"

#include <algorithm>

#include "framework/CodePages.h"
#include "framework/Exceptions.h"
#include "framework/KxWUtils.h"
#include "word/MSW_Hdr.h"

namespace vextrel {

namespace {

constexpr uint16_t kSprmPIlvl = 0x260A;
constexpr uint16_t kSprmPIlfo = 0x460B;
constexpr uint16_t kNoStyle = 0x0FFF;
constexpr size_t kPage = 512;
constexpr int64_t kMaxStart = 1000000000;

uint16_t U16(const uint8_t* p) { return GetU16LE(p); }
uint32_t U32(const uint8_t* p) { return GetU32LE(p); }

// Bytes [at, at + len) of a stream, or empty when they are not all there.
std::string ReadAt(TStream& s, uint64_t at, uint64_t len) {
  const int64_t size = s.Size();
  // Testing at before subtracting it keeps the unsigned difference from wrapping, and at + len is
  // never formed, so huge values from the file cannot overflow.
  if (len == 0 || at > uint64_t(size) || len > uint64_t(size) - at) return std::string();
  std::string out(size_t(len), '\0');
  s.SetPosition(int64_t(at));
  s.ReadBuffer(out.data(), out.size());
  return out;
}

int64_t ClampStart(int64_t v) { return std::clamp<int64_t>(v, 0, kMaxStart); }

}  // namespace

// The top three bits of each code give its operand size, so unknown modifiers can be stepped over:
// 0x460B >> 13 is 2, two bytes; 0x260A >> 13 is 1, one byte. A later modifier overrides an earlier
// one, and a cut list keeps what was found before the cut.
void ReadParagraphListSprms(const uint8_t* p, size_t n, bool& hasIlfo, int& ilfo, bool& hasIlvl, int& ilvl) {
  size_t i = 0;
  while (i + 2 <= n) {
    const uint16_t sprm = U16(p + i);
    i += 2;
    size_t size;
    switch (sprm >> 13) {
      case 0:
      case 1: size = 1; break;
      case 2:
      case 4:
      case 5: size = 2; break;
      case 3: size = 4; break;
      case 7: size = 3; break;
      default:  // variable: a size byte (two for the one table sprm that needs them)
        if (i >= n) return;
        if (sprm == 0xD608) {
          if (i + 2 > n) return;
          // The size covers the count field itself: a count of 10 steps over 11 bytes, the two of
          // the count and nine of data.
          size = size_t(U16(p + i)) + 1;
        } else {
          size = size_t(p[i]) + 1;
        }
        break;
    }
    if (i + size > n) return;
    if (sprm == kSprmPIlfo) {
      // A reference of 0 still counts as set: Label then does not take the style's list, and the
      // paragraph gets no label.
      hasIlfo = true;
      ilfo = int16_t(U16(p + i));
    } else if (sprm == kSprmPIlvl) {
      hasIlvl = true;
      ilvl = p[i];
    }
    i += size;
  }
}

void TWordListTable::Load(TStream& mainStream, TStream& table, const TFIB& fib) {
  runs_.clear();
  styles_.clear();
  lists_.clear();
  lfos_.clear();
  counters_.clear();
  started_.clear();
  damaged_ = false;
  try {
    // The list tables' positions follow the 738 bytes the FIB record keeps.
    std::string more = ReadAt(mainStream, TFIB::kSize, 16);
    if (more.size() < 16) return;
    const uint8_t* m = reinterpret_cast<const uint8_t*>(more.data());
    ReadLists(table, U32(m), U32(m + 4), U32(m + 8), U32(m + 12));
    // Without overrides Empty() is true whatever else is loaded, so the other tables are not worth
    // reading.
    if (lfos_.empty()) return;
    ReadStyles(table, fib);
    ReadRuns(mainStream, table, fib);
  } catch (const Exception&) {
    // A damaged table costs the labels, never the text.
    runs_.clear();
    // With the runs gone Empty() is true, so Label returns nothing even if lists and styles are
    // still filled.
    damaged_ = true;
  }
}

void TWordListTable::ReadLists(TStream& table, uint32_t fcLst, uint32_t lcbLst, uint32_t fcLfo,
                               uint32_t lcbLfo) {
  std::string lst = ReadAt(table, fcLst, lcbLst);
  if (lst.size() < 2) return;
  // The level records follow the list records; their extent is not in lcbPlfLst, so read on
  // to the end of the stream (bounded by it).
  const int64_t tail = table.Size() - int64_t(fcLst);
  std::string all = ReadAt(table, fcLst, uint64_t(std::max<int64_t>(0, tail)));
  const uint8_t* p = reinterpret_cast<const uint8_t*>(all.data());
  const size_t n = all.size();
  // The count is cut to the 28-byte records that fit. n is at least 2 here, because lst was read
  // from the same position.
  const size_t cLst = std::min<size_t>(U16(p) & 0x7FFF, (n - 2) / 28);
  // The level records come in the order of the list records, which the unordered map does not
  // keep.
  std::vector<int32_t> order;
  size_t at = 2;
  for (size_t k = 0; k < cLst; ++k, at += 28) {
    const int32_t lsid = int32_t(U32(p + at));
    List& l = lists_[lsid];
    l = List();
    for (int s = 0; s < kListLevels; ++s) l.styles[size_t(s)] = U16(p + at + 8 + 2 * size_t(s));
    l.simple = (p[at + 26] & 1) != 0;
    order.push_back(lsid);
  }
  for (int32_t lsid : order) {
    List& l = lists_[lsid];
    const int count = l.simple ? 1 : kListLevels;
    for (int lv = 0; lv < count; ++lv) {
      // Leaving here skips the overrides too: lfos_ stays empty and the document gets no labels.
      if (at + 28 > n) return;
      Level& level = l.levels[size_t(lv)];
      const uint8_t* f = p + at;
      level.start = ClampStart(int32_t(U32(f)));
      level.format = ListFormatFromNfc(f[4]);
      level.legal = (f[5] & 0x04) != 0;
      const bool noRestart = (f[5] & 0x08) != 0;
      for (int k = 0; k < kListLevels; ++k) level.places[size_t(k)] = f[6 + k];
      level.follow = f[15] == 1 ? u" " : f[15] == 2 ? u"" : u"\t";
      const uint8_t restartLim = f[26];
      // With the flag set, a limit of 3 gives 2 and a limit of 0 gives kListLevels, which is no
      // level's index; without the flag it is -1.
      level.restartAfter = noRestart ? (restartLim == 0 ? kListLevels : int(restartLim) - 1) : -1;
      // Two blocks of variable size lie between the fixed part and the text: sizes 6 and 4 put the
      // text's count 38 bytes on.
      at += 28 + size_t(f[24]) + size_t(f[25]);
      if (at + 2 > n) return;
      const size_t cch = U16(p + at);
      at += 2;
      if (at + 2 * cch > n) return;
      level.text.resize(cch);
      for (size_t c = 0; c < cch; ++c) level.text[c] = char16_t(U16(p + at + 2 * c));
      at += 2 * cch;
    }
  }

  // The overrides' data lies behind the fixed records, so this too reads to the end of the stream;
  // lcbLfo only tells whether there is a table.
  std::string lfo = ReadAt(table, fcLfo, uint64_t(std::max<int64_t>(0, table.Size() - int64_t(fcLfo))));
  if (lfo.size() < 4 || lcbLfo < 4) return;
  const uint8_t* q = reinterpret_cast<const uint8_t*>(lfo.data());
  const size_t qn = lfo.size();
  const size_t lfoMac = std::min<size_t>(U32(q), (qn - 4) / 16);
  std::vector<uint8_t> levelCounts(lfoMac);
  size_t pos = 4;
  lfos_.resize(lfoMac);
  for (size_t k = 0; k < lfoMac; ++k, pos += 16) {
    lfos_[k].lsid = int32_t(U32(q + pos));
    levelCounts[k] = q[pos + 12];
  }
  // Each override's data: a position, then its level overrides (with a level record when
  // they carry formatting).
  for (size_t k = 0; k < lfoMac; ++k) {
    // The list ids are already stored, so a cut here costs only the remaining start values.
    if (pos + 4 > qn) return;
    pos += 4;
    for (uint8_t c = 0; c < levelCounts[k]; ++c) {
      if (pos + 8 > qn) return;
      const int64_t startAt = int32_t(U32(q + pos));
      const uint8_t bits = q[pos + 4];
      const int ilvl = bits & 0x0F;
      pos += 8;
      if (ilvl < kListLevels && (bits & 0x10)) {
        lfos_[k].startAt[size_t(ilvl)] = ClampStart(startAt);
        lfos_[k].hasStartAt[size_t(ilvl)] = true;
      }
      if (bits & 0x20) {
        // A whole level record: stepped over.
        if (pos + 28 > qn) return;
        pos += 28 + size_t(q[pos + 24]) + size_t(q[pos + 25]);
        if (pos + 2 > qn) return;
        pos += 2 + 2 * size_t(U16(q + pos));
      }
    }
  }
}

void TWordListTable::ReadStyles(TStream& table, const TFIB& fib) {
  const uint32_t fc = fib.U32(162), lcb = fib.U32(166);
  std::string stsh = ReadAt(table, fc, lcb);
  if (stsh.size() < 6) return;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(stsh.data());
  const size_t n = stsh.size();
  const size_t cbStshi = U16(p);
  if (2 + cbStshi > n || cbStshi < 4) return;
  const size_t cstd = U16(p + 2);
  const size_t cbBase = U16(p + 4);
  size_t at = 2 + cbStshi;
  // Each style takes at least its two-byte size, so n / 2 bounds a count that the data cannot
  // back.
  styles_.assign(std::min<size_t>(cstd, n / 2), Style());
  for (size_t i = 0; i < styles_.size(); ++i) {
    if (at + 2 > n) break;
    const size_t cbStd = U16(p + at);
    at += 2;
    if (at + cbStd > n) break;
    const uint8_t* s = p + at;
    at += cbStd;
    // at has already moved on, so a skipped style keeps its slot and later indexes still match.
    if (cbStd < 10 || cbBase < 10 || cbBase > cbStd) continue;
    const uint16_t stk = U16(s + 2) & 0x0F;
    // The low four bits are the kind and the upper twelve the base style: 0x0011 is kind 1 based
    // on style 1.
    styles_[i].base = uint16_t(U16(s + 2) >> 4);
    if (stk != 1) continue;  // only paragraph styles carry list references
    size_t k = cbBase;
    if (k + 2 > cbStd) continue;
    const size_t cch = U16(s + k);
    k += 2 + 2 * cch + 2;  // the name and its terminating zero
    if (k + 2 > cbStd) continue;
    const size_t cbUpx = U16(s + k);
    k += 2;
    if (k + cbUpx > cbStd || cbUpx < 2) continue;
    ListRef& r = styles_[i].ref;
    // The block's first two bytes are no modifiers and are left out.
    ReadParagraphListSprms(s + k + 2, cbUpx - 2, r.hasIlfo, r.ilfo, r.hasIlvl, r.ilvl);
  }
}

void TWordListTable::ReadRuns(TStream& mainStream, TStream& table, const TFIB& fib) {
  std::string plc = ReadAt(table, fib.fcPlcfBtePapx(), fib.lcbPlcfBtePapx());
  if (plc.size() < 12) return;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(plc.data());
  // There is one more position than page numbers: 20 bytes hold three positions and two page
  // numbers, which start at byte 12.
  const size_t count = (plc.size() - 4) / 8;
  std::string page;
  for (size_t k = 0; k < count; ++k) {
    const uint32_t pn = U32(p + 4 * (count + 1) + 4 * k) & 0x3FFFFF;
    page = ReadAt(mainStream, uint64_t(pn) * kPage, kPage);
    if (page.size() != kPage) continue;
    const uint8_t* f = reinterpret_cast<const uint8_t*>(page.data());
    const size_t crun = f[kPage - 1];
    // The positions and 13-byte entries must fit in front of the count in the last byte, which
    // allows 29 runs at most.
    if (4 * (crun + 1) + 13 * crun > kPage - 1) continue;
    for (size_t r = 0; r < crun; ++r) {
      Run run;
      run.fcStart = U32(f + 4 * r);
      run.fcEnd = U32(f + 4 * (r + 1));
      const size_t b = size_t(f[4 * (crun + 1) + 13 * r]) * 2;
      // Offset 0 means no stored properties; the run is kept with style 0 and may still get its
      // list from there.
      if (b != 0 && b < kPage - 1) {
        size_t len = f[b];
        size_t start = b + 1;
        // A length byte of 5 means 9 bytes right after it; a 0 followed by 5 means 10 bytes after
        // the second byte.
        if (len == 0) {
          len = size_t(f[b + 1]) * 2;
          start = b + 2;
        } else {
          len = len * 2 - 1;
        }
        if (start + len <= kPage - 1 && len >= 2) {
          run.istd = U16(f + start);
          ReadParagraphListSprms(f + start + 2, len - 2, run.ref.hasIlfo, run.ref.ilfo, run.ref.hasIlvl,
                                 run.ref.ilvl);
        }
      }
      if (run.fcEnd > run.fcStart) runs_.push_back(run);
    }
  }
  // Label's binary search needs the runs in ascending order.
  std::sort(runs_.begin(), runs_.end(), [](const Run& a, const Run& b) { return a.fcStart < b.fcStart; });
}

std::u16string TWordListTable::Label(uint32_t fc, std::u16string& follow) {
  follow.clear();
  if (Empty()) return std::u16string();
  auto it = std::upper_bound(runs_.begin(), runs_.end(), fc,
                             [](uint32_t v, const Run& r) { return v < r.fcStart; });
  if (it == runs_.begin()) return std::u16string();
  --it;
  if (fc >= it->fcEnd) return std::u16string();
  // The paragraph's own references, else its style's (through the base styles).
  ListRef ref = it->ref;
  uint16_t istd = it->istd;
  // List and level are inherited separately, each from the nearest style that sets it. The depth
  // limit ends chains of styles that refer to each other in a circle.
  for (int depth = 0; depth < 16 && istd < styles_.size() && (!ref.hasIlfo || !ref.hasIlvl); ++depth) {
    const Style& s = styles_[istd];
    if (!ref.hasIlfo && s.ref.hasIlfo) {
      ref.hasIlfo = true;
      ref.ilfo = s.ref.ilfo;
    }
    if (!ref.hasIlvl && s.ref.hasIlvl) {
      ref.hasIlvl = true;
      ref.ilvl = s.ref.ilvl;
    }
    if (s.base == kNoStyle || s.base == istd) break;
    istd = s.base;
  }
  // References count from 1, hence the - 1 below.
  if (!ref.hasIlfo || ref.ilfo <= 0 || size_t(ref.ilfo) > lfos_.size()) return std::u16string();
  const Override& o = lfos_[size_t(ref.ilfo) - 1];
  auto l = lists_.find(o.lsid);
  if (l == lists_.end()) return std::u16string();
  const List& list = l->second;
  int ilvl = ref.hasIlvl ? ref.ilvl : -1;
  // With no level given, the one bound to the paragraph's own style is taken; if none matches, the
  // clamp makes it level 0.
  if (ilvl < 0)
    for (int k = 0; k < kListLevels && ilvl < 0; ++k)
      if (list.styles[size_t(k)] == it->istd) ilvl = k;
  ilvl = std::clamp(ilvl, 0, list.simple ? 0 : kListLevels - 1);

  // Counters belong to the list, so paragraphs using different overrides of one list continue the
  // same count.
  TListCounters& counters = counters_[o.lsid];
  // An override's start values apply at its first use only; otherwise every paragraph would
  // restart the numbering.
  if (started_.insert(ref.ilfo).second)
    for (int k = 0; k < kListLevels; ++k)
      if (o.hasStartAt[size_t(k)]) {
        counters.Restart(k);
        counters.RestartAt(k, o.startAt[size_t(k)]);
      }
  const Level& own = list.levels[size_t(ilvl)];
  // Counting comes before the bullet test, so bulleted paragraphs advance their level as well.
  const int64_t value = counters.Next(ilvl, own.start, own.restartAfter);
  follow = own.follow;
  if (own.format == TListNumberFormat::Bullet) {
    std::u16string b = BulletText(own.text);
    if (b.empty()) follow.clear();
    return b;
  }
  std::u16string out;
  size_t next = 0;  // index into places
  for (size_t i = 0; i < own.text.size(); ++i) {
    const char16_t c = own.text[i];
    // A unit is a placeholder only at a listed position. With units 0 '.' 1 '.' and places 1 and
    // 3, level 1 at values 2 and 5 in decimal gives "2.5.".
    const bool place = next < own.places.size() && own.places[next] == i + 1 && c < kListLevels;
    if (!place) {
      if (c >= 0x20 || c == u'\t') out += c;
      continue;
    }
    ++next;
    const int lv = c;
    // A placeholder for a deeper level than the paragraph's adds nothing.
    if (lv > ilvl) continue;
    const Level& refLevel = list.levels[size_t(lv)];
    const int64_t v = lv == ilvl ? value : counters.Value(lv, refLevel.start, refLevel.restartAfter);
    TListNumberFormat f = own.legal ? TListNumberFormat::Decimal : refLevel.format;
    // A bullet level has no number form, so its value inside another level's label is written in
    // decimal.
    if (f == TListNumberFormat::Bullet) f = TListNumberFormat::Decimal;
    out += FormatListNumber(v, f);
  }
  if (out.empty()) follow.clear();
  return out;
}

}  // namespace vextrel
