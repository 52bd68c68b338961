#include "builders/WordDocBuilder.h"

#include "builders/Bytes.h"
#include "builders/CfbWriter.h"
#include "framework/CodePages.h"

namespace vextrel::testing {

namespace {
constexpr size_t kTextStart = 1536;
}

void Word97Doc::Build() {
  const std::u16string all =
      text + footnotes + headers + macros + annotations + endnotes + textBoxes + headerTextBoxes;
  std::vector<int32_t> cps{0};
  for (int32_t b : breaks) cps.push_back(b);
  cps.push_back(int32_t(all.size()));
  const size_t n = cps.size() - 1;
  wordDocument.assign(kTextStart, '\0');
  std::vector<uint32_t> fcs(n);
  for (size_t k = 0; k < n; ++k) {
    size_t i = reverseInFile ? n - 1 - k : k;
    bool c = i < pieceCompressed.size() ? pieceCompressed[i] : compressed;
    size_t at = wordDocument.size();
    for (int32_t cp = cps[i]; cp < cps[i + 1]; ++cp) {
      char16_t ch = all[size_t(cp)];
      if (c) {
        wordDocument += UnicodeToAnsi(std::u16string(1, ch), 1252);
      } else {
        wordDocument.push_back(char(ch & 0xFF));
        wordDocument.push_back(char(ch >> 8));
      }
    }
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
  const std::u16string* stories[] = {&text, &footnotes, &headers, &macros,
                                     &annotations, &endnotes, &textBoxes, &headerTextBoxes};
  for (int k = 0; k < 8; ++k) Put32(f, 76 + 4 * k, uint32_t(stories[k]->size()));

  table = clxPrefix;
  table.push_back('\x02');
  Put32(table, table.size(), uint32_t((n + 1) * 4 + n * 8));
  for (int32_t cp : cps) Put32(table, table.size(), uint32_t(cp));
  for (size_t i = 0; i < n; ++i) {
    Put16(table, table.size(), 0);
    Put32(table, table.size(), fcs[i]);
    Put16(table, table.size(), 0);
  }
  Put32(f, 418, 0);
  Put32(f, 422, uint32_t(table.size()));
}

std::string Word97Doc::Compound(const std::string& tableName,
                                const std::vector<std::pair<std::string, std::string>>& extra) {
  Build();
  CfbWriter w;
  w.AddStream("WordDocument", wordDocument);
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
  Put32(f, 352, uint32_t(f.size()));
  Put32(f, 356, uint32_t(clx.size()));
  f += clx;
  return f;
}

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
