/*
 * Reads from an embedded font program what is needed to map codes to glyphs: code tables, glyph
 * names, the built-in encoding and CIDs. ParseFontProgram looks at the first four bytes and hands
 * the data to the TrueType, CFF or Type 1 parser; the TrueType one passes a 'CFF ' table on to the
 * CFF one. The parsers fill the same TKxPDFFontProgram, and what an earlier step stored there
 * steers later ones, such as the glyph count and the glyph names. Malformed data ends a step early
 * and leaves what was already stored.
 */
#include "pdf/PDFFontProgram.h"

#include <algorithm>
#include <cstring>

#include "pdf/PDFGlyphs.h"
#include "pdf/PDFText.h"

namespace vextrel {

namespace {

// Big-endian view of the font data. A read that does not fit gives 0 instead of failing, so
// callers use Has where 0 must be told from a missing value. It does not own the bytes.
struct Reader {
  const unsigned char* p;
  size_t n;
  explicit Reader(std::string_view d) : p(reinterpret_cast<const unsigned char*>(d.data())), n(d.size()) {}
  // Written as a subtraction so that a huge off or len cannot wrap round and pass. With n = 10,
  // off = 8 and len = 4 the test is 4 <= 2, false. An off equal to n passes for len 0.
  bool Has(size_t off, size_t len) const { return off <= n && len <= n - off; }
  uint32_t U8(size_t o) const { return o < n ? p[o] : 0; }
  uint32_t U16(size_t o) const { return Has(o, 2) ? uint32_t(p[o]) << 8 | p[o + 1] : 0; }
  uint32_t U32(size_t o) const {
    return Has(o, 4) ? uint32_t(p[o]) << 24 | uint32_t(p[o + 1]) << 16 | uint32_t(p[o + 2]) << 8 | p[o + 3]
                     : 0;
  }
};

// Bounds the entries one subtable may add; twice this number bounds the codes it may try, so a
// small font with huge ranges cannot keep the loops busy for long.
constexpr uint32_t kMaxCmapEntries = 1u << 20;

// --- TrueType ------------------------------------------------------------------------------

void ReadCmapSubtable(const Reader& r, size_t off, TKxPDFCodeTable& t, uint32_t numGlyphs) {
  const uint32_t format = r.U16(off);
  uint32_t added = 0, work = 0;
  auto put = [&](uint32_t code, uint32_t gid) {
    // Counts refused pairs too, as ranges full of missing glyphs cost time without adding entries.
    // The loops of formats 4 and 12 test work as well in order to stop.
    if (++work > 2 * kMaxCmapEntries) return;
    // Glyph 0 is the missing glyph and is not stored. A numGlyphs of 0 means the count is unknown,
    // so the upper check is left out.
    if (gid == 0 || (numGlyphs && gid >= numGlyphs) || added >= kMaxCmapEntries) return;
    if (!t.Get(code)) {
      // Stored as gid + 1, so that a 0 from Get means no entry: glyph 36 is kept as 37. Readers of
      // the table must subtract 1.
      t.Set(code, gid + 1);
      ++added;
    }
  };
  if (format == 0) {
    if (!r.Has(off + 6, 256)) return;
    for (uint32_t c = 0; c < 256; ++c) put(c, r.U8(off + 6 + c));
  } else if (format == 4) {
    // The field holds twice the segment count, which is the byte length of each of the four
    // arrays. Two padding bytes follow the first array. Three segments give 6, so the arrays start
    // at off + 14, off + 22, off + 28 and off + 34.
    const uint32_t segX2 = r.U16(off + 6);
    const size_t ends = off + 14, starts = ends + segX2 + 2, deltas = starts + segX2,
                 offsets = deltas + segX2;
    if (!r.Has(offsets, segX2)) return;
    for (uint32_t i = 0; i + 1 < segX2; i += 2) {
      const uint32_t end = r.U16(ends + i), start = r.U16(starts + i);
      const uint32_t delta = r.U16(deltas + i), ro = r.U16(offsets + i);
      if (start > end) continue;
      // 0xFFFF is left out because the closing segment uses it as an end mark, not as a character.
      for (uint32_t c = start; c <= end && c != 0xFFFF && work <= 2 * kMaxCmapEntries; ++c) {
        uint32_t gid;
        if (ro == 0) {
          // The sum is taken modulo 65536, which lets delta act as a negative number: code 0x41
          // with delta 0xFFE3 gives 0x10024, cut to glyph 0x24.
          gid = (c + delta) & 0xFFFF;
        } else {
          // The range offset counts from the position of its own word, not from the start of the
          // table. With three segments, i = 2, ro = 4 and the second code of the segment, this is
          // offsets + 8, the second word after the 6-byte offsets array.
          const size_t at = offsets + i + ro + 2 * size_t(c - start);
          if (!r.Has(at, 2)) break;
          gid = r.U16(at);
          // A stored 0 means no glyph and must stay 0, so delta is added only to other values.
          if (gid) gid = (gid + delta) & 0xFFFF;
        }
        put(c, gid);
      }
    }
  } else if (format == 6) {
    // One dense run of codes: entry k belongs to code first + k. The loop ends at the last entry
    // that lies wholly inside the data.
    const uint32_t first = r.U16(off + 6), count = r.U16(off + 8);
    for (uint32_t k = 0; k < count && r.Has(off + 10 + 2 * k, 2); ++k)
      put(first + k, r.U16(off + 10 + 2 * k));
  } else if (format == 12) {
    // groups may be any 32-bit number; the Has test in the loop ends it where the data ends.
    const uint32_t groups = r.U32(off + 12);
    for (uint32_t g = 0; g < groups && work <= 2 * kMaxCmapEntries && r.Has(off + 16 + 12 * size_t(g), 12);
         ++g) {
      const size_t go = off + 16 + 12 * size_t(g);
      const uint32_t s = r.U32(go), e = r.U32(go + 4), gid = r.U32(go + 8);
      // The upper bound is the last Unicode code point. It also keeps c <= e from being true for
      // ever, as it would be with e at the largest 32-bit value.
      if (s > e || e > 0x10FFFF) continue;
      // Glyphs run along with the codes: a group of 0x20 to 0x22 starting at glyph 3 gives 3, 4
      // and 5.
      for (uint32_t c = s; c <= e && work <= 2 * kMaxCmapEntries; ++c) put(c, gid + (c - s));
    }
  }
}

// The standard Macintosh glyph order that 'post' version 2 refers to by number. The position is
// the key, so an entry must not be added, removed or moved: index 36 has to stay "A".
const char* const kMacGlyphNames[258] = {".notdef",
                                         ".null",
                                         "nonmarkingreturn",
                                         "space",
                                         "exclam",
                                         "quotedbl",
                                         "numbersign",
                                         "dollar",
                                         "percent",
                                         "ampersand",
                                         "quotesingle",
                                         "parenleft",
                                         "parenright",
                                         "asterisk",
                                         "plus",
                                         "comma",
                                         "hyphen",
                                         "period",
                                         "slash",
                                         "zero",
                                         "one",
                                         "two",
                                         "three",
                                         "four",
                                         "five",
                                         "six",
                                         "seven",
                                         "eight",
                                         "nine",
                                         "colon",
                                         "semicolon",
                                         "less",
                                         "equal",
                                         "greater",
                                         "question",
                                         "at",
                                         "A",
                                         "B",
                                         "C",
                                         "D",
                                         "E",
                                         "F",
                                         "G",
                                         "H",
                                         "I",
                                         "J",
                                         "K",
                                         "L",
                                         "M",
                                         "N",
                                         "O",
                                         "P",
                                         "Q",
                                         "R",
                                         "S",
                                         "T",
                                         "U",
                                         "V",
                                         "W",
                                         "X",
                                         "Y",
                                         "Z",
                                         "bracketleft",
                                         "backslash",
                                         "bracketright",
                                         "asciicircum",
                                         "underscore",
                                         "grave",
                                         "a",
                                         "b",
                                         "c",
                                         "d",
                                         "e",
                                         "f",
                                         "g",
                                         "h",
                                         "i",
                                         "j",
                                         "k",
                                         "l",
                                         "m",
                                         "n",
                                         "o",
                                         "p",
                                         "q",
                                         "r",
                                         "s",
                                         "t",
                                         "u",
                                         "v",
                                         "w",
                                         "x",
                                         "y",
                                         "z",
                                         "braceleft",
                                         "bar",
                                         "braceright",
                                         "asciitilde",
                                         "Adieresis",
                                         "Aring",
                                         "Ccedilla",
                                         "Eacute",
                                         "Ntilde",
                                         "Odieresis",
                                         "Udieresis",
                                         "aacute",
                                         "agrave",
                                         "acircumflex",
                                         "adieresis",
                                         "atilde",
                                         "aring",
                                         "ccedilla",
                                         "eacute",
                                         "egrave",
                                         "ecircumflex",
                                         "edieresis",
                                         "iacute",
                                         "igrave",
                                         "icircumflex",
                                         "idieresis",
                                         "ntilde",
                                         "oacute",
                                         "ograve",
                                         "ocircumflex",
                                         "odieresis",
                                         "otilde",
                                         "uacute",
                                         "ugrave",
                                         "ucircumflex",
                                         "udieresis",
                                         "dagger",
                                         "degree",
                                         "cent",
                                         "sterling",
                                         "section",
                                         "bullet",
                                         "paragraph",
                                         "germandbls",
                                         "registered",
                                         "copyright",
                                         "trademark",
                                         "acute",
                                         "dieresis",
                                         "notequal",
                                         "AE",
                                         "Oslash",
                                         "infinity",
                                         "plusminus",
                                         "lessequal",
                                         "greaterequal",
                                         "yen",
                                         "mu",
                                         "partialdiff",
                                         "summation",
                                         "product",
                                         "pi",
                                         "integral",
                                         "ordfeminine",
                                         "ordmasculine",
                                         "Omega",
                                         "ae",
                                         "oslash",
                                         "questiondown",
                                         "exclamdown",
                                         "logicalnot",
                                         "radical",
                                         "florin",
                                         "approxequal",
                                         "Delta",
                                         "guillemotleft",
                                         "guillemotright",
                                         "ellipsis",
                                         "nonbreakingspace",
                                         "Agrave",
                                         "Atilde",
                                         "Otilde",
                                         "OE",
                                         "oe",
                                         "endash",
                                         "emdash",
                                         "quotedblleft",
                                         "quotedblright",
                                         "quoteleft",
                                         "quoteright",
                                         "divide",
                                         "lozenge",
                                         "ydieresis",
                                         "Ydieresis",
                                         "fraction",
                                         "currency",
                                         "guilsinglleft",
                                         "guilsinglright",
                                         "fi",
                                         "fl",
                                         "daggerdbl",
                                         "periodcentered",
                                         "quotesinglbase",
                                         "quotedblbase",
                                         "perthousand",
                                         "Acircumflex",
                                         "Ecircumflex",
                                         "Aacute",
                                         "Edieresis",
                                         "Egrave",
                                         "Iacute",
                                         "Icircumflex",
                                         "Idieresis",
                                         "Igrave",
                                         "Oacute",
                                         "Ocircumflex",
                                         "apple",
                                         "Ograve",
                                         "Uacute",
                                         "Ucircumflex",
                                         "Ugrave",
                                         "dotlessi",
                                         "circumflex",
                                         "tilde",
                                         "macron",
                                         "breve",
                                         "dotaccent",
                                         "ring",
                                         "cedilla",
                                         "hungarumlaut",
                                         "ogonek",
                                         "caron",
                                         "Lslash",
                                         "lslash",
                                         "Scaron",
                                         "scaron",
                                         "Zcaron",
                                         "zcaron",
                                         "brokenbar",
                                         "Eth",
                                         "eth",
                                         "Yacute",
                                         "yacute",
                                         "Thorn",
                                         "thorn",
                                         "minus",
                                         "multiply",
                                         "onesuperior",
                                         "twosuperior",
                                         "threesuperior",
                                         "onehalf",
                                         "onequarter",
                                         "threequarters",
                                         "franc",
                                         "Gbreve",
                                         "gbreve",
                                         "Idotaccent",
                                         "Scedilla",
                                         "scedilla",
                                         "Cacute",
                                         "cacute",
                                         "Ccaron",
                                         "ccaron",
                                         "dcroat"};

// Fills GlyphNames from a version 2.0 'post' table; other versions leave it empty. After a 32-byte
// header come the glyph count and one 16-bit index per glyph. Indexes below 258 pick a standard
// name, the rest a string stored in the table.
void ReadPost(const Reader& r, size_t off, size_t len, TKxPDFFontProgram& out) {
  if (r.U32(off) != 0x00020000 || len < 34) return;
  const uint32_t n = r.U16(off + 32);
  if (!r.Has(off + 34, 2 * size_t(n))) return;
  // Pascal strings after the index.
  std::vector<std::string_view> extra;
  size_t s = off + 34 + 2 * size_t(n);
  // The strings may not run past the table or the data, whichever ends first.
  const size_t end = std::min(r.n, off + len);
  // The indexes have 16 bits, so strings beyond this number could not be referred to.
  while (s < end && extra.size() < 65536) {
    const size_t l = r.U8(s);
    // A string cut off by the end is dropped whole rather than kept as a shortened name.
    if (s + 1 + l > end) break;
    extra.emplace_back(reinterpret_cast<const char*>(r.p + s + 1), l);
    s += 1 + l;
  }
  out.GlyphNames.assign(n, std::string());
  for (uint32_t g = 0; g < n; ++g) {
    // Index 260, for example, is the third stored string, extra[2]. An index beyond the stored
    // strings leaves the glyph without a name.
    const uint32_t idx = r.U16(off + 34 + 2 * g);
    if (idx < 258) out.GlyphNames[g] = kMacGlyphNames[idx];
    else if (idx - 258 < extra.size()) out.GlyphNames[g] = std::string(extra[idx - 258]);
  }
}

}  // namespace

// Goes through the table directory first and reads the tables afterwards, because the order
// matters: cmap entries are checked against the glyph count of 'maxp', which commonly stands later
// in the directory. The 'CFF ' table comes before 'post', since its glyph names take precedence.
void ParseTrueTypeProgram(std::string_view Data, TKxPDFFontProgram& Out) {
  Reader r(Data);
  size_t base = 0;
  if (r.U32(0) == 0x74746366) base = r.U32(12);  // 'ttcf': the first font of a collection
  const uint32_t numTables = r.U16(base + 4);
  size_t cmapOff = 0, cmapLen = 0, postOff = 0, postLen = 0, cffOff = 0, cffLen = 0;
  // The directory follows a 12-byte header with 16 bytes per table: tag, checksum, offset and
  // length.
  for (uint32_t i = 0; i < numTables && r.Has(base + 12 + 16 * size_t(i), 16); ++i) {
    const size_t e = base + 12 + 16 * size_t(i);
    // Table offsets count from the start of the file, also inside a collection, so base is not
    // added.
    const uint32_t tag = r.U32(e), off = r.U32(e + 8), len = r.U32(e + 12);
    // A table starting past the end of the data is ignored, so the offsets kept below lie within
    // it. An offset of 0 later means that the table was not found.
    if (!r.Has(off, 0)) continue;
    if (tag == 0x636D6170) cmapOff = off, cmapLen = len;         // cmap
    else if (tag == 0x706F7374) postOff = off, postLen = len;    // post
    else if (tag == 0x6D617870) Out.NumGlyphs = r.U16(off + 4);  // maxp
    else if (tag == 0x43464620) cffOff = off, cffLen = len;      // 'CFF '
  }
  if (cffOff && r.Has(cffOff, 4)) {
    // The length is cut to what the data holds, so a truncated font still gives its leading parts.
    ParseCFFProgram(Data.substr(cffOff, std::min(cffLen, Data.size() - cffOff)), Out);
  }
  if (cmapOff) {
    const uint32_t n = r.U16(cmapOff + 2);
    // Each record has 8 bytes: platform, encoding and the subtable's offset from the start of the
    // cmap table.
    for (uint32_t i = 0; i < n && r.Has(cmapOff + 4 + 8 * size_t(i), 8); ++i) {
      const size_t e = cmapOff + 4 + 8 * size_t(i);
      const uint32_t pid = r.U16(e), eid = r.U16(e + 2);
      const size_t off = cmapOff + r.U32(e + 4);
      // A subtable must start inside the data and, when the table length is not 0, inside the
      // table.
      if (off >= r.n || (cmapLen && r.U32(e + 4) >= cmapLen)) continue;
      if (pid == 3 && (eid == 1 || eid == 10)) {
        // Both Windows Unicode encodings, 1 and 10, go into Cmap31. This is done even when it
        // already has entries, so a second subtable adds the codes that the first one lacks.
        ReadCmapSubtable(r, off, Out.Cmap31, Out.NumGlyphs);
        // The flag follows the content: a subtable that gave no entry leaves it false, and a later
        // one can still fill the table.
        Out.HasCmap31 = !Out.Cmap31.Empty();
      } else if (pid == 3 && eid == 0 && !Out.HasCmap30) {
        ReadCmapSubtable(r, off, Out.Cmap30, Out.NumGlyphs);
        Out.HasCmap30 = !Out.Cmap30.Empty();
      } else if (pid == 1 && eid == 0 && !Out.HasCmap10) {
        ReadCmapSubtable(r, off, Out.Cmap10, Out.NumGlyphs);
        Out.HasCmap10 = !Out.Cmap10.Empty();
      } else if (pid == 0 && !Out.HasCmap31) {  // Unicode platform
        // Used only while Cmap31 is empty. When this platform comes first, a Windows Unicode
        // subtable after it still adds its missing codes.
        ReadCmapSubtable(r, off, Out.Cmap31, Out.NumGlyphs);
        Out.HasCmap31 = !Out.Cmap31.Empty();
      }
    }
  }
  // Names found in the CFF table are kept; 'post' serves only when there are none.
  if (postOff && Out.GlyphNames.empty()) ReadPost(r, postOff, postLen, Out);
}

// --- CFF -------------------------------------------------------------------------------------

namespace {

// Position of a CFF INDEX, an array of items of varying length. Stored offsets count from 1, so
// data points one byte before the first item. end is where the next structure begins, and ok is
// false when the header did not make sense.
struct Index {
  size_t count = 0, offSize = 0, offsets = 0, data = 0, end = 0;
  bool ok = false;
};

// Locates an INDEX without reading its items. With count 2 and offset size 1 at position 4, the
// offsets take bytes 7 to 9 and data is 9. Stored offsets 1, 4 and 6 then put the items at 10 and
// 13 and end at 15.
Index ReadIndex(const Reader& r, size_t at) {
  Index x;
  if (!r.Has(at, 2)) return x;
  x.count = r.U16(at);
  // An empty INDEX is the two count bytes alone, without an offset size, and is valid.
  if (x.count == 0) {
    x.end = at + 2;
    x.ok = true;
    return x;
  }
  x.offSize = r.U8(at + 2);
  if (x.offSize < 1 || x.offSize > 4) return x;
  x.offsets = at + 3;
  if (!r.Has(x.offsets, (x.count + 1) * x.offSize)) return x;
  x.data = x.offsets + (x.count + 1) * x.offSize - 1;
  auto off = [&](size_t i) {
    uint32_t v = 0;
    for (size_t k = 0; k < x.offSize; ++k) v = v << 8 | r.U8(x.offsets + i * x.offSize + k);
    return v;
  };
  x.end = x.data + off(x.count);
  // A clipped end equals the size of the data, so a ReadIndex that starts there finds no room for
  // a count and fails.
  if (x.end > r.n) x.end = r.n;
  x.ok = true;
  return x;
}

// Gives item i as a view into the font data. The result is empty when the INDEX is not ok, i is
// past the last item or the two offsets are reversed or out of bounds.
std::string_view IndexItem(const Reader& r, const Index& x, size_t i) {
  if (!x.ok || i >= x.count) return {};
  auto off = [&](size_t k) {
    uint32_t v = 0;
    for (size_t b = 0; b < x.offSize; ++b) v = v << 8 | r.U8(x.offsets + k * x.offSize + b);
    return v;
  };
  const size_t s = x.data + off(i), e = x.data + off(i + 1);
  if (s > e || e > r.n || s < x.data) return {};
  return std::string_view(reinterpret_cast<const char*>(r.p + s), e - s);
}

// The operands of the Top DICT operators we need.
struct TopDict {
  // The 0 defaults matter when the operator is absent: they select the predefined charset and
  // encoding. charStrings has no default, and -1 marks it as missing.
  int64_t charset = 0, encoding = 0, charStrings = -1;
  bool ros = false;
  int64_t rosRegistry = -1, rosOrdering = -1;
};

// Scans a DICT, in which operands come before their operator. Numbers are collected in ops until
// an operator byte takes them and clears the list. A number cut off by the end of the data stops
// the scan, and what was read before it is kept.
TopDict ReadTopDict(std::string_view d) {
  TopDict t;
  std::vector<double> ops;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(d.data());
  size_t i = 0, n = d.size();
  while (i < n) {
    const unsigned b = p[i];
    if (b <= 21) {
      unsigned op = b;
      ++i;
      // Byte 12 announces a two-byte operator. Adding 1200 keeps these apart from the one-byte
      // ones: 12 30 becomes 1230.
      if (b == 12) {
        if (i >= n) break;
        op = 1200 + p[i++];
      }
      const double a0 = ops.empty() ? 0 : ops.back();
      if (op == 15) t.charset = int64_t(a0);
      else if (op == 16) t.encoding = int64_t(a0);
      else if (op == 17) t.charStrings = int64_t(a0);
      else if (op == 1230) {
        t.ros = true;
        // The operands are registry, ordering and supplement, so the first two are third and
        // second from the end.
        if (ops.size() >= 3) {
          t.rosRegistry = int64_t(ops[ops.size() - 3]);
          t.rosOrdering = int64_t(ops[ops.size() - 2]);
        }
      }
      ops.clear();
    } else if (b == 28) {
      if (i + 2 >= n) break;
      // The cast to int16_t restores the sign: bytes 0xFF 0xFE give -2, not 65534.
      ops.push_back(int16_t(p[i + 1] << 8 | p[i + 2]));
      i += 3;
    } else if (b == 29) {
      if (i + 4 >= n) break;
      ops.push_back(
          int32_t(uint32_t(p[i + 1]) << 24 | uint32_t(p[i + 2]) << 16 | uint32_t(p[i + 3]) << 8 | p[i + 4]));
      i += 5;
    } else if (b == 30) {  // real: skip its nibbles
      ++i;
      while (i < n && (p[i] & 0x0F) != 0x0F && (p[i] & 0xF0) != 0xF0) ++i;
      ++i;
      // The value is not needed, but a 0 has to take its place so that the operands around it keep
      // their positions.
      ops.push_back(0);
    } else if (b >= 32 && b <= 246) {
      // One byte covers -107 to 107: byte 139 is 0 and byte 246 is 107.
      ops.push_back(int(b) - 139);
      ++i;
    } else if (b >= 247 && b <= 250) {
      if (i + 1 >= n) break;
      // Two bytes carry on from there, from 108 (247, 0) to 1131 (250, 255).
      ops.push_back((int(b) - 247) * 256 + p[i + 1] + 108);
      i += 2;
    } else if (b >= 251 && b <= 254) {
      if (i + 1 >= n) break;
      // The negative mirror of the case above: -108 for 251, 0 and -1131 for 254, 255.
      ops.push_back(-(int(b) - 251) * 256 - p[i + 1] - 108);
      i += 2;
    } else {
      // Bytes 22 to 27, 31 and 255 start nothing known here and are passed over.
      ++i;
    }
    // Keeps a run of numbers without an operator from growing the list. The oldest go first,
    // because operators read from the back.
    if (ops.size() > 64) ops.erase(ops.begin(), ops.begin() + 32);
  }
  return t;
}

}  // namespace

// Reads the first font of a CFF file. After the header, the Name, Top DICT and String INDEXes
// follow one another, each found only through the end of the one before, so they are read in this
// order. The Top DICT then gives offsets, counted from the start of Data, for the glyphs, the
// charset and the encoding.
void ParseCFFProgram(std::string_view Data, TKxPDFFontProgram& Out) {
  Reader r(Data);
  if (r.n < 4 || r.U8(0) != 1) return;
  const size_t hdr = r.U8(2);
  const Index names = ReadIndex(r, hdr);
  if (!names.ok) return;
  const Index top = ReadIndex(r, names.end);
  if (!top.ok || top.count == 0) return;
  const Index strings = ReadIndex(r, top.end);
  if (!strings.ok) return;
  const TopDict t = ReadTopDict(IndexItem(r, top, 0));
  auto sidName = [&](uint32_t sid) -> std::string {
    // Numbers below 391 are the standard strings; from there on they index the font's own, so 391
    // is item 0. A number past the last string gives an empty name.
    if (sid < 391) return pdfglyphs::kCFFStandardStrings[sid];
    return std::string(IndexItem(r, strings, sid - 391));
  };
  if (t.charStrings <= 0 || size_t(t.charStrings) >= r.n) return;
  const Index cs = ReadIndex(r, size_t(t.charStrings));
  if (!cs.ok) return;
  const size_t nGlyphs = cs.count;
  // A count already taken from 'maxp' is kept.
  if (!Out.NumGlyphs) Out.NumGlyphs = uint32_t(nGlyphs);
  // Charset: SID (or CID) of each glyph.
  std::vector<uint32_t> sids(nGlyphs, 0);
  if (t.charset == 0) {
    // In this predefined charset the string number equals the glyph number, up to 228.
    for (size_t g = 0; g < nGlyphs; ++g) sids[g] = g < 229 ? uint32_t(g) : 0;
  } else if (t.charset > 2 && size_t(t.charset) < r.n) {
    size_t at = size_t(t.charset);
    const uint32_t fmt = r.U8(at++);
    // Glyph 0 is .notdef and is not listed, so the stored entries begin with glyph 1.
    size_t g = 1;
    if (fmt == 0) {
      for (; g < nGlyphs && r.Has(at, 2); ++g, at += 2) sids[g] = r.U16(at);
    } else if (fmt == 1 || fmt == 2) {
      while (g < nGlyphs && r.Has(at, fmt == 1 ? 3 : 4)) {
        const uint32_t first = r.U16(at);
        // left counts the glyphs after the first: first 34 and left 2 name three glyphs, 34, 35
        // and 36. Formats 1 and 2 differ only in the size of this field.
        const uint32_t left = fmt == 1 ? r.U8(at + 2) : r.U16(at + 2);
        at += fmt == 1 ? 3 : 4;
        for (uint32_t k = 0; k <= left && g < nGlyphs; ++k) sids[g++] = first + k;
      }
    }
  }
  // In a CID-keyed font the charset holds CIDs instead of string numbers. Turning them into names
  // would give wrong ones, so they go to GlyphCIDs and the function ends before names and
  // encoding.
  if (t.ros) {
    Out.CIDKeyed = true;
    Out.GlyphCIDs.assign(sids.begin(), sids.end());
    if (t.rosRegistry >= 0) Out.Registry = sidName(uint32_t(t.rosRegistry));
    if (t.rosOrdering >= 0) Out.Ordering = sidName(uint32_t(t.rosOrdering));
    return;
  }
  Out.GlyphNames.assign(nGlyphs, std::string());
  for (size_t g = 0; g < nGlyphs; ++g) Out.GlyphNames[g] = sidName(sids[g]);
  // Encoding: code → glyph.
  Out.EncodingNames.assign(256, std::string());
  if (t.encoding == 0) {
    Out.HasEncoding = true;
    Out.StandardEncoding = true;
    // Two steps lead to a name: the table gives the string number for the code, and that number
    // gives the name. Codes with 0 stay empty.
    for (int c = 0; c < 256; ++c)
      if (pdfglyphs::kCFFStandardEncoding[c])
        Out.EncodingNames[size_t(c)] = pdfglyphs::kCFFStandardStrings[pdfglyphs::kCFFStandardEncoding[c]];
    return;
  }
  // A negative offset turns into a huge size_t and is caught by the same test. HasEncoding is not
  // set on this way out.
  if (t.encoding == 1 || size_t(t.encoding) >= r.n) return;  // Expert encoding: not kept
  size_t at = size_t(t.encoding);
  const uint32_t fmt = r.U8(at++);
  // The low 7 bits are the format; the top bit says that a supplement follows. Format 0 lists one
  // code per glyph, beginning with glyph 1.
  if ((fmt & 0x7F) == 0) {
    const uint32_t n = r.U8(at++);
    for (uint32_t k = 0; k < n && k + 1 < nGlyphs && at < r.n; ++k)
      Out.EncodingNames[r.U8(at++)] = Out.GlyphNames[k + 1];
  } else if ((fmt & 0x7F) == 1) {
    const uint32_t n = r.U8(at++);
    size_t g = 1;
    for (uint32_t k = 0; k < n && r.Has(at, 2); ++k, at += 2) {
      const uint32_t first = r.U8(at), left = r.U8(at + 1);
      // A range gives consecutive codes to consecutive glyphs: first 65 and left 2 put the next
      // three glyphs at 65, 66 and 67. Codes stop at 255, the last slot of EncodingNames.
      for (uint32_t j = 0; j <= left && g < nGlyphs && first + j < 256; ++j)
        Out.EncodingNames[first + j] = Out.GlyphNames[g++];
    }
  } else {
    return;
  }
  if (fmt & 0x80) {
    // The supplement pairs a code with a string number, which lets one glyph have several codes.
    // It lies right after the main part, so at must have moved past that, and its entries replace
    // earlier ones for the same code.
    const uint32_t n = r.U8(at++);
    for (uint32_t k = 0; k < n && r.Has(at, 3); ++k, at += 3)
      Out.EncodingNames[r.U8(at)] = sidName(r.U16(at + 1));
  }
  Out.HasEncoding = true;
}

// --- Type 1 ----------------------------------------------------------------------------------

namespace {

// The /Encoding of a Type 1 font's text: StandardEncoding, or the "dup code /name put"
// entries up to the first "readonly", "def" or "currentdict".
bool ReadType1Encoding(std::string_view s, TKxPDFFontProgram& Out) {
  const size_t k = s.find("/Encoding");
  if (k == std::string_view::npos) return false;
  size_t i = k + 9;
  while (i < s.size() && IsPDFWhite(s[i])) ++i;
  if (s.substr(i, 16) == "StandardEncoding") {
    // Only the flags are set here; EncodingNames is not filled, unlike in the CFF parser.
    Out.HasEncoding = true;
    Out.StandardEncoding = true;
    return true;
  }
  Out.EncodingNames.assign(256, std::string());
  bool any = false;
  // Tokens: remember the last number; "/name" after it and "put" after that fill a code.
  int64_t code = -1;
  std::string_view name;
  // Looks at no more than 1 MB after the keyword, so a font without a closing word does not cost a
  // scan of all its data.
  size_t limit = std::min(s.size(), i + (size_t(1) << 20));
  while (i < limit) {
    while (i < limit && IsPDFWhite(s[i])) ++i;
    if (i >= limit) break;
    size_t j = i;
    // A leading slash belongs to the token, while a later one ends it, so "65/A" splits into "65"
    // and "/A".
    if (j < limit && s[j] == '/') ++j;
    while (j < limit && !IsPDFWhite(s[j]) && s[j] != '/' && s[j] != '[' && s[j] != ']') ++j;
    // A bracket on its own becomes a token of one character; without this the scan would not move
    // on.
    if (j == i) j = i + 1;
    std::string_view tok = s.substr(i, j - i);
    i = j;
    if (tok == "def" || tok == "readonly" || tok == "currentdict" || tok == "eexec") break;
    if (tok[0] == '/') {
      name = tok.substr(1);
    } else if (tok == "put") {
      // For "dup 65 /A put" the number sets code to 65, the name sets "A", and this stores "A" at
      // 65. Both are then reset, so a later "put" without its own code and name stores nothing.
      if (code >= 0 && code < 256 && !name.empty()) {
        Out.EncodingNames[size_t(code)] = std::string(name);
        any = true;
      }
      code = -1;
      name = {};
    } else if (tok[0] >= '0' && tok[0] <= '9') {
      int64_t v = 0;
      for (char c : tok) {
        if (c < '0' || c > '9') break;
        // The cap keeps long digit runs from overflowing; it lies far above 255, so such a code is
        // refused at "put".
        v = std::min<int64_t>(v * 10 + (c - '0'), 1 << 20);
      }
      code = v;
      // A name counts only when it follows its number, so an older one is forgotten here.
      name = {};
    }
  }
  // False without a single entry, which lets ParseType1Program go on to look in the encrypted
  // part.
  Out.HasEncoding = any;
  return any;
}

}  // namespace

// Looks for the encoding first in the clear text before "eexec" and, only if that gives none,
// decrypts the rest and looks there. PFB segment headers are taken out beforehand, as they would
// otherwise lie in the middle of the encrypted bytes.
void ParseType1Program(std::string_view Data, TKxPDFFontProgram& Out) {
  // Declared outside the block because Data becomes a view of it and is used to the end of the
  // function.
  std::string pfb;
  if (Data.size() > 6 && uint8_t(Data[0]) == 0x80 && Data[1] == 1) {
    // PFB segments: join their data.
    size_t i = 0;
    while (i + 6 <= Data.size() && uint8_t(Data[i]) == 0x80 && (Data[i + 1] == 1 || Data[i + 1] == 2)) {
      // The segment header has six bytes: 0x80, the type and a little-endian length, so 0x00 0x01
      // 0x00 0x00 means 256. Another type, such as the end mark 3, ends the loop.
      const size_t len = size_t(uint8_t(Data[i + 2])) | size_t(uint8_t(Data[i + 3])) << 8 |
                         size_t(uint8_t(Data[i + 4])) << 16 | size_t(uint8_t(Data[i + 5])) << 24;
      i += 6;
      const size_t l = std::min(len, Data.size() - i);
      pfb.append(Data.data() + i, l);
      i += l;
    }
    Data = pfb;
  }
  const size_t ee = Data.find("eexec");
  // Without "eexec" ee is npos, and this is the whole text.
  std::string_view clear = Data.substr(0, ee);
  if (ReadType1Encoding(clear, Out)) return;
  if (ee == std::string_view::npos) return;
  // The encrypted part: binary, or hexadecimal when its first four bytes are hex digits.
  size_t i = ee + 5;
  while (i < Data.size() && IsPDFWhite(Data[i])) ++i;
  std::string_view enc = Data.substr(i);
  auto isHex = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  };
  std::string bin;
  if (enc.size() >= 4 && isHex(enc[0]) && isHex(enc[1]) && isHex(enc[2]) && isHex(enc[3])) {
    // Holds the first digit of a pair until the second arrives, across any white space; -1 means
    // that none is waiting. An unpaired last digit is dropped.
    int hi = -1;
    for (char c : enc) {
      if (!isHex(c)) {
        if (IsPDFWhite(c)) continue;
        break;
      }
      const int v = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
      if (hi < 0) hi = v;
      else bin.push_back(char(hi << 4 | v)), hi = -1;
    }
  } else {
    bin.assign(enc.data(), enc.size());
  }
  // Start value and factors of the eexec cipher from the Type 1 font format; they must match it
  // exactly.
  uint16_t key = 55665;
  std::string plain(bin.size(), '\0');
  for (size_t k = 0; k < bin.size(); ++k) {
    const uint8_t c = uint8_t(bin[k]);
    plain[k] = char(c ^ (key >> 8));
    // The key moves on with the encrypted byte c, not with the decrypted one. The unsigned factors
    // keep the product, below 2^32, from overflowing int, and the cast keeps its low 16 bits.
    key = uint16_t((c + key) * 52845u + 22719u);
  }
  // The first four decrypted bytes are filler that the format puts before the text.
  if (plain.size() > 4) ReadType1Encoding(std::string_view(plain).substr(4), Out);
}

// Tells the format by its first bytes: 0x00010000, 'true', 'OTTO' and 'ttcf' mean a table
// directory, and bytes 1, 0 a bare CFF version 1.0. Everything else is tried as Type 1, which may
// start with text or a PFB header. Data shorter than four bytes leaves Out as it was.
void ParseFontProgram(std::string_view Data, TKxPDFFontProgram& Out) {
  if (Data.size() < 4) return;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(Data.data());
  const uint32_t tag = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
  if (tag == 0x00010000 || tag == 0x74727565 || tag == 0x4F54544F || tag == 0x74746366)
    ParseTrueTypeProgram(Data, Out);
  else if (p[0] == 1 && p[1] == 0) ParseCFFProgram(Data, Out);
  else ParseType1Program(Data, Out);
}

}  // namespace vextrel
