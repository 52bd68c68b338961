/*
 * Lays out binary Word files byte by byte: a zeroed header, the text behind it, and header fields
 * patched with the positions and lengths of what was written. Word97Doc::Build fills two linked
 * buffers, the main stream and the table stream, and Compound runs it before packing both.
 * Positions are taken from a buffer's size just before a block is appended, so the order of the
 * appends is part of the format. Word6Doc and Word2File keep everything in a single buffer and
 * store one byte per character.
 */
#include "builders/WordDocBuilder.h"

#include "builders/Bytes.h"
#include "builders/CfbWriter.h"
#include "framework/CodePages.h"

namespace vextrel::testing {

namespace {
// Leaves room for the header: the last field Build writes there ends at byte 754. Being 3 * 512,
// it also starts the text on a page boundary.
constexpr size_t kTextStart = 1536;
}

// Starts both buffers afresh, so it can be run again after a field has changed. The breaks must
// ascend and lie within the joined stories, because neighbouring entries bound a piece.
void Word97Doc::Build() {
  // The order must match the stories array below, whose lengths tell a reader where each story
  // begins.
  const std::u16string all =
      text + footnotes + headers + macros + annotations + endnotes + textBoxes + headerTextBoxes;
  std::vector<int32_t> cps{0};
  for (int32_t b : breaks) cps.push_back(b);
  // With 10 characters and a break at 4 the bounds are 0, 4, 10, which makes n = 2 pieces.
  cps.push_back(int32_t(all.size()));
  const size_t n = cps.size() - 1;
  wordDocument.assign(kTextStart, '\0');
  std::vector<uint32_t> fcs(n);
  for (size_t k = 0; k < n; ++k) {
    // Only the place in the file is reversed. Offsets are kept by piece index, so the piece table
    // still lists the pieces in text order.
    size_t i = reverseInFile ? n - 1 - k : k;
    bool c = i < pieceCompressed.size() ? pieceCompressed[i] : compressed;
    size_t at = wordDocument.size();
    for (int32_t cp = cps[i]; cp < cps[i + 1]; ++cp) {
      char16_t ch = all[size_t(cp)];
      if (c) {
        // Each character must come out as one byte, since positions inside an 8-bit piece are
        // reckoned as one byte per character.
        wordDocument += UnicodeToAnsi(std::u16string(1, ch), 1252);
      } else {
        wordDocument.push_back(char(ch & 0xFF));
        wordDocument.push_back(char(ch >> 8));
      }
    }
    // An 8-bit piece stores twice its offset with bit 30 set: offset 1536 becomes 3072 |
    // 0x40000000 = 0x40000C00.
    fcs[i] = c ? (uint32_t(at) * 2) | 0x40000000u : uint32_t(at);
  }
  const uint32_t fcMac = uint32_t(wordDocument.size());
  std::string& f = wordDocument;
  Put16(f, 0, magic);
  Put16(f, 2, nFib);
  Put16(f, 6, lid);
  f[11] = char((encrypted ? 0x01 : 0) | (table1 ? 0x02 : 0) | (farEast ? 0x40 : 0));
  Put32(f, 24, uint32_t(kTextStart));
  Put32(f, 28, fcMac);
  Put16(f, 60, lidFE);
  const std::u16string* stories[] = {&text,        &footnotes, &headers,   &macros,
                                     &annotations, &endnotes,  &textBoxes, &headerTextBoxes};
  for (int k = 0; k < 8; ++k) Put32(f, 76 + 4 * k, uint32_t(stories[k]->size()));

  table = clxPrefix;
  table.push_back('\x02');
  // One more position than pieces, 4 bytes each, then 8 bytes per piece: 28 for two pieces.
  Put32(table, table.size(), uint32_t((n + 1) * 4 + n * 8));
  for (int32_t cp : cps) Put32(table, table.size(), uint32_t(cp));
  for (size_t i = 0; i < n; ++i) {
    Put16(table, table.size(), 0);
    Put32(table, table.size(), fcs[i]);
    Put16(table, table.size(), 0);
  }
  Put32(f, 418, 0);
  // Has to be taken before anything else is appended to the table, as the whole of it up to here
  // is this block, prefix included.
  Put32(f, 422, uint32_t(table.size()));
  // Setting just paraStyles or styleLists does not lead past this point.
  if (lists.empty() && overrides.empty() && paraLists.empty()) return;

  // File offset of a character position. In a piece at 1536 that begins at position 0, position 5
  // lies at 1541 if 8-bit and at 1546 if UTF-16. A position past the end is reckoned from the last
  // piece, which the lookup of cp + 1 needs at the final mark.
  auto fcOf = [&](int32_t cp) -> uint32_t {
    for (size_t i = 0; i < n; ++i)
      if (cp < cps[i + 1] || i + 1 == n) {
        bool c = i < pieceCompressed.size() ? pieceCompressed[i] : compressed;
        uint32_t base = c ? (fcs[i] & ~0x40000000u) / 2 : fcs[i];
        return base + uint32_t(cp - cps[i]) * (c ? 1 : 2);
      }
    return 0;
  };
  // The level comes first and is left out without hasIlvl, so the result is 7 or 4 bytes long.
  auto listSprms = [](const ParaList& l) {
    std::string g;
    if (l.hasIlvl) {
      Put16(g, g.size(), 0x260A);
      g.push_back(char(l.ilvl));
    }
    Put16(g, g.size(), 0x460B);
    Put16(g, g.size(), l.ilfo);
    return g;
  };
  // Paragraph runs: one per paragraph mark of the main text, in formatted disk pages.
  struct PapRun {
    uint32_t fcStart, fcEnd;
    std::string papx;  // istd + grpprl
  };
  std::vector<PapRun> runs;
  int32_t start = 0;
  size_t para = 0;
  for (int32_t cp = 0; cp < int32_t(text.size()); ++cp) {
    // Only a paragraph mark ends a run; text after the last mark gets none.
    if (text[size_t(cp)] != 0x0D) continue;
    std::string papx;
    Put16(papx, 0, para < paraStyles.size() ? paraStyles[para] : 0);
    if (para < paraLists.size() && (paraLists[para].ilfo || paraLists[para].hasIlvl))
      papx += listSprms(paraLists[para]);
    // The run ends where the next character starts. If that character lies earlier in the file, as
    // with reversed pieces, the end is one byte past the start of the mark.
    runs.push_back({fcOf(start), fcOf(cp) + (fcOf(cp + 1) > fcOf(cp) ? fcOf(cp + 1) - fcOf(cp) : 1), papx});
    start = cp + 1;
    ++para;
  }
  while (wordDocument.size() % 512) wordDocument.push_back('\0');
  std::string plc;
  std::vector<uint32_t> pns, bounds;
  for (size_t r = 0; r < runs.size();) {
    std::string page(512, '\0');
    std::vector<uint8_t> offs;
    size_t top = 511;
    while (r + offs.size() < runs.size()) {
      std::string body = runs[r + offs.size()].papx;
      if (body.size() % 2 == 0) body.push_back('\0');  // stored length 2 * cb - 1
      // Properties fill the page from the back, at even offsets because the page stores them
      // halved in one byte. With 9 bytes the first goes to 500, stored as 250, and the next to
      // 490.
      const size_t papAt = (top - 1 - body.size()) & ~size_t(1);
      const size_t count = offs.size() + 1;
      // The front of the page grows towards the properties: count + 1 offsets of 4 bytes and count
      // entries of 13. With 9-byte properties 18 runs fit. One always does, so the outer loop
      // moves on.
      if (4 * (count + 1) + 13 * count > papAt) break;
      page[papAt] = char((body.size() + 1) / 2);
      page.replace(papAt + 1, body.size(), body);
      offs.push_back(uint8_t(papAt / 2));
      top = papAt;
    }
    const size_t count = offs.size();
    for (size_t k = 0; k <= count; ++k)
      Put32(page, 4 * k, k < count ? runs[r + k].fcStart : runs[r + count - 1].fcEnd);
    for (size_t k = 0; k < count; ++k) page[4 * (count + 1) + 13 * k] = char(offs[k]);
    page[511] = char(count);
    bounds.push_back(runs[r].fcStart);
    // The page number is the offset divided by 512, exact because the stream was padded to a full
    // page beforehand.
    pns.push_back(uint32_t(wordDocument.size() / 512));
    wordDocument += page;
    r += count;
    // The closing bound makes bounds one longer than pns.
    if (r == runs.size()) bounds.push_back(runs.back().fcEnd);
  }
  const uint32_t plcAt = uint32_t(table.size());
  for (uint32_t b : bounds) Put32(table, table.size(), b);
  for (uint32_t pn : pns) Put32(table, table.size(), pn);
  Put32(f, 258, plcAt);
  Put32(f, 262, uint32_t(table.size() - plcAt));

  // Paragraph styles with their list references.
  if (!styleLists.empty()) {
    const uint32_t at = uint32_t(table.size());
    std::string stsh;
    Put16(stsh, 0, 4);
    Put16(stsh, 2, uint16_t(styleLists.size()));
    Put16(stsh, 4, 10);
    for (const ParaList& l : styleLists) {
      std::string std(10, '\0');
      Put16(std, 2, uint16_t(1 | (0x0FFF << 4)));  // paragraph style, no base
      Put16(std, 4, 2);
      Put16(std, std.size(), 1);  // name "S"
      Put16(std, std.size(), u'S');
      Put16(std, std.size(), 0);
      std::string upx;
      Put16(upx, 0, 0);
      if (l.ilfo || l.hasIlvl) upx += listSprms(l);
      Put16(std, std.size(), uint16_t(upx.size()));
      std += upx;
      // The padding byte is not part of the size stored above: 9 bytes of properties are recorded
      // as 9 although 10 are used.
      if (std.size() % 2) std.push_back('\0');
      Put16(std, std.size(), 0);  // empty character properties
      Put16(stsh, stsh.size(), uint16_t(std.size()));
      stsh += std;
    }
    table += stsh;
    Put32(f, 162, at);
    Put32(f, 166, uint32_t(stsh.size()));
  }

  const uint32_t lstAt = uint32_t(table.size());
  Put16(table, table.size(), uint16_t(lists.size()));
  for (const List& l : lists) {
    std::string lstf(28, '\0');
    Put32(lstf, 0, uint32_t(l.lsid));
    for (int k = 0; k < 9; ++k) Put16(lstf, 8 + 2 * size_t(k), 0x0FFF);
    lstf[26] = char(l.simple ? 1 : 0);
    table += lstf;
  }
  // Covers the count and the 28-byte entries, 58 bytes for two lists. The levels follow directly
  // behind but are not included.
  const uint32_t lstLen = uint32_t(table.size() - lstAt);
  for (const List& l : lists) {
    const size_t count = l.simple ? 1 : 9;
    for (size_t k = 0; k < count; ++k) {
      ListLevel lv = k < l.levels.size() ? l.levels[k] : ListLevel{};
      std::string lvlf(28, '\0');
      Put32(lvlf, 0, uint32_t(lv.start));
      lvlf[4] = char(lv.nfc);
      lvlf[5] = char(lv.legal ? 0x04 : 0);
      size_t places = 0;
      // Records the one-based places of the level numbers in the text. For the units 0, '.', 1
      // these are 1 and 3; unused places stay 0.
      for (size_t c = 0; c < lv.text.size() && places < 9; ++c)
        if (lv.text[c] < 9) lvlf[6 + places++] = char(c + 1);
      lvlf[15] = char(lv.follow);
      table += lvlf;
      Put16(table, table.size(), uint16_t(lv.text.size()));
      for (char16_t c : lv.text) Put16(table, table.size(), c);
    }
  }
  const uint32_t lfoAt = uint32_t(table.size());
  Put32(table, table.size(), uint32_t(overrides.size()));
  for (const ListOverride& o : overrides) {
    std::string lfo(16, '\0');
    Put32(lfo, 0, uint32_t(o.lsid));
    lfo[12] = char(o.startAt.size());
    table += lfo;
  }
  // A second pass in the same order, because the start values come after all the fixed entries and
  // are matched to them by order and by the count in byte 12.
  for (const ListOverride& o : overrides) {
    Put32(table, table.size(), 0);
    for (const auto& [level, value] : o.startAt) {
      std::string lvl(8, '\0');
      Put32(lvl, 0, uint32_t(value));
      // The low four bits give the level and 0x10 marks a start value: level 2 becomes 0x12.
      lvl[4] = char((level & 0x0F) | 0x10);
      table += lvl;
    }
  }
  Put32(f, 738, lstAt);
  Put32(f, 742, lstLen);
  Put32(f, 746, lfoAt);
  Put32(f, 750, uint32_t(table.size() - lfoAt));
}

std::string Word97Doc::Compound(const std::string& tableName,
                                const std::vector<std::pair<std::string, std::string>>& extra) {
  Build();
  CfbWriter w;
  w.AddStream("WordDocument", wordDocument);
  // A given name replaces the one the header flag stands for, so a test can make them disagree.
  w.AddStream(tableName.empty() ? (table1 ? "1Table" : "0Table") : tableName, table);
  for (auto& e : extra) w.AddStream(e.first, e.second);
  return w.Build();
}

std::string Word6Doc::Build() const {
  const std::string all = text + footnotes + headers;
  std::string f(kTextStart, '\0');
  Put16(f, 0, 0xA5DC);
  Put16(f, 2, nFib);
  Put16(f, 6, lid);
  f[10] = char(pieces > 0 ? 0x04 : 0);
  f[11] = char(encrypted ? 0x01 : 0);
  Put32(f, 52, uint32_t(text.size()));
  Put32(f, 56, uint32_t(footnotes.size()));
  Put32(f, 60, uint32_t(headers.size()));
  if (pieces <= 0) {
    Put32(f, 24, uint32_t(f.size()));
    f += all;
    Put32(f, 28, uint32_t(f.size()));
    return f;
  }
  // Equal pieces, stored last to first, so only the piece table gives the right order.
  std::vector<uint32_t> cps;
  // Multiplying before dividing spreads the remainder and ends exactly at the full length: 10
  // characters in 3 pieces give 0, 3, 6, 10.
  for (int i = 0; i <= pieces; ++i) cps.push_back(uint32_t(all.size() * size_t(i) / size_t(pieces)));
  std::vector<uint32_t> fcs(static_cast<size_t>(pieces), 0);
  Put32(f, 24, uint32_t(f.size()));
  for (int i = pieces - 1; i >= 0; --i) {
    fcs[size_t(i)] = uint32_t(f.size());
    f += all.substr(cps[size_t(i)], cps[size_t(i) + 1] - cps[size_t(i)]);
  }
  Put32(f, 28, uint32_t(f.size()));
  std::string clx = "\x02";
  Put32(clx, 1, uint32_t((pieces + 1) * 4 + pieces * 8));
  for (uint32_t cp : cps) Put32(clx, clx.size(), cp);
  for (uint32_t fc : fcs) {
    Put16(clx, clx.size(), 0);
    Put32(clx, clx.size(), fc);
    Put16(clx, clx.size(), 0);
  }
  // The piece table lies behind the text in the same stream, so its offset is the size before it
  // is appended.
  Put32(f, 352, uint32_t(f.size()));
  Put32(f, 356, uint32_t(clx.size()));
  f += clx;
  return f;
}

// The text starts right after the 512-byte header and the footnotes follow it; the header stores
// both lengths and the common end.
std::string Word2File(const std::string& text, const std::string& footnotes) {
  std::string f(512, '\0');
  Put16(f, 0, 0xA5DB);
  Put16(f, 2, 45);
  Put32(f, 24, 512);
  Put32(f, 28, uint32_t(512 + text.size() + footnotes.size()));
  Put32(f, 52, uint32_t(text.size()));
  Put32(f, 56, uint32_t(footnotes.size()));
  return f + text + footnotes;
}

}  // namespace vextrel::testing
