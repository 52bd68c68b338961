#include "builders/FontBuilder.h"

#include "pdf/PDFGlyphs.h"

namespace vextrel::testing {

namespace {

void U16(std::string& s, uint32_t v) {
  s.push_back(char(v >> 8));
  s.push_back(char(v));
}
void U32(std::string& s, uint32_t v) {
  U16(s, v >> 16);
  U16(s, v & 0xFFFF);
}

std::string Format4(const std::map<uint16_t, uint16_t>& m) {
  // One segment per code, then the closing 0xFFFF segment.
  std::vector<std::pair<uint16_t, uint16_t>> segs(m.begin(), m.end());
  segs.push_back({0xFFFF, 0});
  const uint32_t n = uint32_t(segs.size());
  std::string t;
  U16(t, 4);
  U16(t, 16 + 8 * n);
  U16(t, 0);
  U16(t, 2 * n);
  U16(t, 0), U16(t, 0), U16(t, 0);
  for (auto& s : segs) U16(t, s.first);
  U16(t, 0);
  for (auto& s : segs) U16(t, s.first);
  for (auto& s : segs) U16(t, s.first == 0xFFFF ? 1 : uint16_t(s.second - s.first));
  for (size_t i = 0; i < segs.size(); ++i) U16(t, 0);
  return t;
}

}  // namespace

std::string BuildTrueType(const std::vector<TrueTypeSubtable>& cmaps, uint16_t numGlyphs,
                          const std::vector<std::string>& postNames) {
  std::string cmap;
  U16(cmap, 0);
  U16(cmap, uint32_t(cmaps.size()));
  std::string subs;
  const uint32_t head = 4 + 8 * uint32_t(cmaps.size());
  for (const auto& c : cmaps) {
    U16(cmap, c.PlatformID);
    U16(cmap, c.EncodingID);
    U32(cmap, head + uint32_t(subs.size()));
    subs += Format4(c.CodeToGlyph);
  }
  cmap += subs;
  std::string maxp;
  U32(maxp, 0x00005000);
  U16(maxp, numGlyphs);
  std::vector<std::pair<std::string, std::string>> tables = {{"cmap", cmap}, {"maxp", maxp}};
  if (!postNames.empty()) {
    std::string post;
    U32(post, 0x00020000);
    post.append(28, '\0');
    U16(post, uint32_t(postNames.size() + 1));
    U16(post, 0);  // glyph 0: .notdef
    for (size_t i = 0; i < postNames.size(); ++i) U16(post, uint32_t(258 + i));
    for (const auto& n : postNames) {
      post.push_back(char(n.size()));
      post += n;
    }
    tables.push_back({"post", post});
  }
  std::string out;
  U32(out, 0x00010000);
  U16(out, uint32_t(tables.size()));
  U16(out, 0), U16(out, 0), U16(out, 0);
  uint32_t off = 12 + 16 * uint32_t(tables.size());
  std::string body;
  for (const auto& t : tables) {
    out += t.first;
    U32(out, 0);
    U32(out, off + uint32_t(body.size()));
    U32(out, uint32_t(t.second.size()));
    body += t.second;
    while (body.size() % 4) body.push_back('\0');
  }
  return out + body;
}

namespace {

std::string Index(const std::vector<std::string>& items) {
  std::string s;
  U16(s, uint32_t(items.size()));
  if (items.empty()) return s;
  s.push_back(4);
  uint32_t off = 1;
  U32(s, off);
  for (const auto& i : items) U32(s, off += uint32_t(i.size()));
  for (const auto& i : items) s += i;
  return s;
}

std::string Int5(int32_t v) {
  std::string s(1, char(29));
  U32(s, uint32_t(v));
  return s;
}

int Sid(const std::string& n, std::vector<std::string>& custom) {
  for (int i = 0; i < 391; ++i)
    if (n == pdfglyphs::kCFFStandardStrings[i]) return i;
  custom.push_back(n);
  return 390 + int(custom.size());
}

// Header, Name INDEX, Top DICT INDEX (offsets patched), String INDEX, Global Subr INDEX,
// then charset, encoding and CharStrings.
std::string Assemble(const std::string& charset, const std::string& encoding, size_t nGlyphs,
                     const std::vector<std::string>& strings, bool ros) {
  const std::string header("\x01\x00\x04\x04", 4);
  const std::string names = Index({"F"});
  auto top = [&](int32_t cs, int32_t enc, int32_t chars) {
    std::string d;
    if (ros) d += Int5(391) + Int5(392) + Int5(0) + std::string("\x0c\x1e", 2);
    d += Int5(cs) + std::string(1, char(15));
    if (!ros) d += Int5(enc) + std::string(1, char(16));
    d += Int5(chars) + std::string(1, char(17));
    return d;
  };
  std::vector<std::string> strs = strings;
  if (ros) strs.insert(strs.begin(), {"Adobe", "Identity"});
  const size_t topLen = Index({top(0, 0, 0)}).size();
  const size_t base = header.size() + names.size() + topLen + Index(strs).size() + 2;
  const int32_t csOff = int32_t(base), encOff = int32_t(base + charset.size()),
                charsOff = int32_t(base + charset.size() + encoding.size());
  std::vector<std::string> glyphs(nGlyphs, std::string("\x0e", 1));
  return header + names + Index({top(csOff, encOff, charsOff)}) + Index(strs) + std::string("\0\0", 2) +
         charset + encoding + Index(glyphs);
}

}  // namespace

std::string BuildCFF(const std::vector<std::string>& names, const std::vector<uint8_t>& codes) {
  std::vector<std::string> custom;
  std::string charset(1, '\0');
  for (const auto& n : names) U16(charset, uint32_t(Sid(n, custom)));
  std::string enc(1, '\0');
  enc.push_back(char(codes.size()));
  for (uint8_t c : codes) enc.push_back(char(c));
  return Assemble(charset, enc, names.size() + 1, custom, false);
}

std::string BuildCIDCFF(const std::vector<uint16_t>& cids) {
  std::string charset(1, '\0');
  for (uint16_t c : cids) U16(charset, c);
  return Assemble(charset, std::string(), cids.size() + 1, {}, true);
}

}  // namespace vextrel::testing
