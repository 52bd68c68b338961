/*
 * Lays out a document in 128-byte pages: a header page, the text from byte 128, character property
 * pages, paragraph property pages and, if wanted, a font face table. MakeWri appends these in
 * order and goes back to the header to store positions once they are known. PageWriter fills one
 * property page at a time and appends it to the same string, whose length then gives the next page
 * number.
 */
#include "builders/WriWriter.h"

#include <algorithm>
#include <map>
#include <stdexcept>

#include "builders/Bytes.h"

namespace vextrel::builders {

using vextrel::testing::Put16;
using vextrel::testing::Put32;

namespace {

constexpr size_t kPage = 128;

void PadToPage(std::string& f) { f.resize((f.size() + kPage - 1) / kPage * kPage, '\0'); }

// Property pages: run descriptors from byte 4, property records from the end down.
struct PageWriter {
  std::string& file;
  std::string page;
  size_t fods = 0, propTop = 127;
  std::map<std::string, uint16_t> records;  // the page's property records, shared by runs
  // Record offsets hold only within one page, so the map of shared records is emptied with each
  // new page.
  void Begin(uint32_t fcFirst) {
    page.assign(kPage, '\0');
    Put32(page, 0, fcFirst);
    fods = 0;
    propTop = 127;
    records.clear();
  }
  // Whether one more descriptor (and its record, when new) fits in the page.
  bool Fits(const std::string* record) const {
    // A record already in the page takes no more room. Nine runs with different 7-byte records fit
    // (4 + 54 + 63 = 121); a tenth would need 134 bytes, past the limit of 127.
    const size_t need = record && !records.count(*record) ? record->size() : 0;
    return fods < 20 && 4 + 6 * (fods + 1) + need <= propTop;
  }
  void Add(uint32_t lim, const std::string* record) {
    uint16_t bfprop = 0xFFFF;
    if (record) {
      auto it = records.find(*record);
      if (it == records.end()) {
        propTop -= record->size();
        page.replace(propTop, record->size(), *record);
        // Offsets count from byte 4, where the descriptors start: a first record of 7 bytes lies
        // at 120 and is stored as 116.
        it = records.emplace(*record, static_cast<uint16_t>(propTop - 4)).first;
      }
      bfprop = it->second;
    }
    Put32(page, 4 + 6 * fods, lim);
    Put16(page, 8 + 6 * fods, bfprop);
    ++fods;
    page[127] = static_cast<char>(fods);
  }
  void End() {
    page.resize(kPage);
    file += page;
  }
};

}  // namespace

// Only the run is marked as default; the paragraph itself still gets its 18-byte property record.
WriParagraph WriPlain(std::string text) {
  WriParagraph p;
  WriRun r;
  r.text = std::move(text);
  r.defaults = true;
  p.runs.push_back(std::move(r));
  return p;
}

std::string MakeWri(const std::vector<WriParagraph>& paragraphs, const WriOptions& o) {
  std::string f(kPage, '\0');
  Put16(f, 0, 0xBE31);
  Put16(f, 4, 0xAB00);
  for (const auto& p : paragraphs)
    for (const auto& r : p.runs) f += r.text;
  const uint32_t fcMac = static_cast<uint32_t>(f.size());
  Put32(f, 14, fcMac);
  PadToPage(f);

  // Character property pages.
  PageWriter w{f, {}, 0, 127, {}};
  uint32_t fc = kPage;
  size_t inPage = 0;
  w.Begin(fc);
  for (const auto& p : paragraphs) {
    for (const auto& r : p.runs) {
      std::string rec(7, '\0');
      rec[0] = 6;
      // The font code is split: its low six bits go here, the next two in byte 5. Code 70 gives 6
      // here and 1 there.
      rec[2] = static_cast<char>((r.bold ? 1 : 0) | (r.italic ? 2 : 0) | ((r.font & 0x3F) << 2));
      rec[3] = static_cast<char>(r.size);
      rec[4] = static_cast<char>(r.underline ? 1 : 0);
      rec[5] = static_cast<char>((r.font >> 6) & 3);
      rec[6] = static_cast<char>(r.position);
      // The page is changed before fc moves on, so the new page starts exactly where this run's
      // text does.
      if (inPage == o.runsPerPage || !w.Fits(r.defaults ? nullptr : &rec)) {
        w.End();
        w.Begin(fc);
        inPage = 0;
      }
      fc += static_cast<uint32_t>(r.text.size());
      w.Add(fc, r.defaults ? nullptr : &rec);
      ++inPage;
    }
  }
  w.End();

  // Paragraph property pages. Their page number has 16 bits: text and character pages
  // together must stay below 8 MiB.
  if (f.size() / kPage > 0xFFFF)
    throw std::length_error("Write documents hold at most 8 MiB before their paragraph pages");
  Put16(f, 18, static_cast<uint32_t>(f.size() / kPage));
  fc = kPage;
  inPage = 0;
  w.Begin(fc);
  for (const auto& p : paragraphs) {
    std::string rec(18, '\0');
    rec[0] = 17;
    rec[17] = static_cast<char>(p.rhc);
    if (inPage == o.paragraphsPerPage || !w.Fits(p.defaults ? nullptr : &rec)) {
      w.End();
      w.Begin(fc);
      inPage = 0;
    }
    for (const auto& r : p.runs) fc += static_cast<uint32_t>(r.text.size());
    w.Add(fc, p.defaults ? nullptr : &rec);
    ++inPage;
  }
  w.End();
  // Footnote, section, section table and page tables: empty.
  const uint16_t here = static_cast<uint16_t>(f.size() / kPage);
  for (size_t off : {20, 22, 24, 26}) Put16(f, off, here);

  // Font face table: entries that do not fit in a page continue on the next (0xFFFF).
  Put16(f, 28, here);
  if (o.fontTable) {
    std::string t;
    vextrel::testing::Append16(t, static_cast<uint32_t>(o.fonts.size()));
    for (const auto& [family, name] : o.fonts) {
      const size_t entry = 2 + 1 + name.size() + 1;
      // Two bytes stay free for the 0xFFFF mark. At offset 100 a 22-letter name (an entry of 26
      // bytes) ends at 126 and fits; one letter more moves it to the next page.
      if (t.size() % kPage + entry > kPage - 2) {
        vextrel::testing::Append16(t, 0xFFFF);
        PadToPage(t);
      }
      vextrel::testing::Append16(t, static_cast<uint32_t>(1 + name.size() + 1));
      t.push_back(static_cast<char>(family));
      t += name;
      t.push_back('\0');
    }
    f += t;
    PadToPage(f);
  }
  // Comes last because it counts all pages, the font table's included.
  if (o.write3) Put16(f, 96, static_cast<uint32_t>(f.size() / kPage));
  return f;
}

}  // namespace vextrel::builders
