/*
 * Turns the text of a CMap into lookup tables and serves the shared predefined maps. Parse pulls
 * tokens from a Lexer and hands complete entries to AddSpace, AddUnicode or a list of CID ranges;
 * Finish then derives the first-byte table that NextCode relies on. A string is decoded by cutting
 * off a code with NextCode and looking it up with CID or UnicodeRef. GetPredefinedCMap and
 * GetCIDToUnicode read their data from the folder on first use and cache it in globals guarded by
 * gMutex. A usecmap leads from Parse back into GetPredefinedCMap, so no lock may be held while
 * parsing.
 */
#include "pdf/PDFCMap.h"

#include "pdf/PDFGlyphs.h"
#include "pdf/PDFText.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

namespace vextrel {

// --- TKxPDFCodeTable ---------------------------------------------------------------------

TKxPDFCodeTable::TKxPDFCodeTable() : pages_(new std::unique_ptr<uint32_t[]>[256]) {}
TKxPDFCodeTable::~TKxPDFCodeTable() = default;
// The page array moves with the object and leaves the source with a null pages_, so a moved-from
// table may only be destroyed or assigned to, not read or set.
TKxPDFCodeTable::TKxPDFCodeTable(TKxPDFCodeTable&&) noexcept = default;
TKxPDFCodeTable& TKxPDFCodeTable::operator=(TKxPDFCodeTable&&) noexcept = default;

// Setting zero removes a code. count_ changes only when a value goes from zero to nonzero or back,
// which keeps Empty and Count right when a code is set twice.
void TKxPDFCodeTable::Set(uint32_t Code, uint32_t Value) {
  if (Code < 65536) {
    auto& p = pages_[Code >> 8];
    if (!p) {
      if (!Value) return;
      // The trailing parentheses zero the new page, so its other 255 codes read as having no
      // value.
      p.reset(new uint32_t[256]());
    }
    uint32_t& v = p[Code & 255];
    if (!v && Value) ++count_;
    else if (v && !Value) --count_;
    v = Value;
    return;
  }
  if (!Value) {
    count_ -= big_.erase(Code);
    return;
  }
  // A full map drops new codes but still lets a code it already holds change its value.
  if (big_.size() >= kMaxBig && !big_.count(Code)) return;
  auto r = big_.emplace(Code, Value);
  if (r.second) ++count_;
  else r.first->second = Value;
}

// --- tokenizer ---------------------------------------------------------------------------

namespace {

enum TokKind {
  tkEnd,
  tkHex,
  tkString,
  tkName,
  tkNumber,
  tkWord,
  tkArrayOpen,
  tkArrayClose,
  tkDictOpen,
  tkDictClose
};

// The text is a view into the string given to the Lexer, so that string must outlive the tokens.
// Escapes in strings and names are left as written.
struct Token {
  TokKind kind = tkEnd;
  std::string_view text;  // hex: the digits; name: without '/'; string: without parentheses
};

class Lexer {
 public:
  explicit Lexer(std::string_view s) : s_(s) {}
  // Each pass either skips white space, comments and stray closing parentheses or returns one
  // token. At the end of the input the default token, tkEnd, comes back, also on repeated calls.
  Token Next() {
    Token t;
    for (;;) {
      while (i_ < s_.size() && IsPDFWhite(s_[i_])) ++i_;
      if (i_ < s_.size() && s_[i_] == '%') {
        while (i_ < s_.size() && s_[i_] != '\n' && s_[i_] != '\r') ++i_;
        continue;
      }
      if (i_ < s_.size() && s_[i_] == ')') {  // a stray ')'
        ++i_;
        continue;
      }
      break;
    }
    if (i_ >= s_.size()) return t;
    const char c = s_[i_];
    if (c == '<') {
      if (i_ + 1 < s_.size() && s_[i_ + 1] == '<') {
        i_ += 2;
        t.kind = tkDictOpen;
        return t;
      }
      size_t e = s_.find('>', i_ + 1);
      // An unclosed hex string runs to the end of the input.
      if (e == std::string_view::npos) e = s_.size();
      t.kind = tkHex;
      t.text = s_.substr(i_ + 1, e - i_ - 1);
      i_ = std::min(s_.size(), e + 1);
      return t;
    }
    if (c == '>') {
      i_ += (i_ + 1 < s_.size() && s_[i_ + 1] == '>') ? 2 : 1;
      t.kind = tkDictClose;
      return t;
    }
    // Braces count as array brackets, so procedure bodies need no token kinds of their own.
    if (c == '[' || c == ']' || c == '{' || c == '}') {
      ++i_;
      t.kind = (c == '[' || c == '{') ? tkArrayOpen : tkArrayClose;
      return t;
    }
    if (c == '(') {
      size_t j = i_ + 1;
      int depth = 1;
      while (j < s_.size()) {
        if (s_[j] == '\\') {
          // An escaped character is stepped over with its backslash, so \( and \) leave the depth
          // alone. A backslash at the very end takes j past the size, hence the clamp after the
          // loop.
          j += 2;
          continue;
        }
        if (s_[j] == '(') ++depth;
        else if (s_[j] == ')' && --depth == 0) break;
        ++j;
      }
      j = std::min(j, s_.size());
      t.kind = tkString;
      t.text = s_.substr(i_ + 1, j - i_ - 1);
      i_ = std::min(s_.size(), j + 1);
      return t;
    }
    size_t j = i_ + (c == '/' ? 1 : 0);
    while (j < s_.size() && !IsPDFWhite(s_[j]) && !IsPDFDelimiter(s_[j])) ++j;
    if (j == i_) j = i_ + 1;  // cannot happen: every delimiter is handled above
    if (c == '/') {
      t.kind = tkName;
      t.text = s_.substr(i_ + 1, j - i_ - 1);
    } else {
      t.text = s_.substr(i_, j - i_);
      const char f = t.text[0];
      t.kind = ((f >= '0' && f <= '9') || f == '-' || f == '+' || f == '.') ? tkNumber : tkWord;
    }
    i_ = j;
    return t;
  }

 private:
  std::string_view s_;
  size_t i_ = 0;
};

inline int HexVal(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Bytes of a hex string (whitespace and other bytes skipped, an odd last digit padded).
size_t HexBytes(std::string_view h, unsigned char* out, size_t cap) {
  size_t n = 0;
  int hi = -1;
  for (unsigned char c : h) {
    const int v = HexVal(c);
    if (v < 0) continue;
    if (hi < 0) {
      hi = v;
    } else {
      // Bytes past cap are counted but not stored. The result can therefore exceed cap, and
      // callers must check or clamp it before reading the buffer.
      if (n < cap) out[n] = uint8_t(hi << 4 | v);
      ++n;
      hi = -1;
    }
  }
  if (hi >= 0) {
    if (n < cap) out[n] = uint8_t(hi << 4);
    ++n;
  }
  return n;
}

// A code of a hex string: its value and byte length (1 to 4; longer strings keep their last
// four bytes).
bool HexCode(std::string_view h, uint32_t& code, int& len) {
  unsigned char b[8];
  const size_t n = HexBytes(h, b, sizeof b);
  // Only one to four bytes make a code. <8140> gives code 0x8140 with length 2, and an empty or
  // longer string is refused.
  if (n == 0 || n > 4) return false;
  code = 0;
  for (size_t i = 0; i < n; ++i) code = code << 8 | b[i];
  len = int(n);
  return true;
}

int64_t Number(std::string_view s) {
  int64_t v = 0;
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    v = v * 10 + (s[i] - '0');
    // Stopping just above 2^40 keeps long digit runs from overflowing, while the result stays far
    // beyond the largest CID that Parse accepts.
    if (v > (int64_t(1) << 40)) break;
  }
  return neg ? -v : v;
}

// UTF-16BE units of a destination hex string.
size_t Utf16Units(std::string_view h, char16_t* out, size_t cap) {
  unsigned char b[512];
  size_t n = HexBytes(h, b, sizeof b);
  n = std::min(n, sizeof b);
  size_t k = 0;
  if (n == 1) {  // a one-byte destination: the character itself
    out[k++] = b[0];
    return k;
  }
  // Units are big-endian byte pairs, so <00660069> gives 0x0066 and 0x0069. An odd last byte after
  // the first pair is dropped.
  for (size_t i = 0; i + 1 < n && k < cap; i += 2) out[k++] = char16_t(b[i] << 8 | b[i + 1]);
  return k;
}

}  // namespace

// --- TKxPDFCMap --------------------------------------------------------------------------

void TKxPDFCMap::AddCodeSpace(int Len, uint32_t Lo, uint32_t Hi) {
  AddSpace(Len, Lo, Hi);
  Finish();
}

// Bounds are stored byte by byte, high byte first, because a code must lie within the range in
// every byte and not just as a number. With 0x8140 to 0x9FFC, 0x8220 is outside, as 0x20 is below
// 0x40. Finish must run after the last range is added.
void TKxPDFCMap::AddSpace(int Len, uint32_t Lo, uint32_t Hi) {
  if (Len < 1 || Len > 4 || spaces_.size() >= kMaxSpaces) return;
  Space s;
  s.len = uint8_t(Len);
  for (int i = 0; i < Len; ++i) {
    s.lo[i] = uint8_t(Lo >> (8 * (Len - 1 - i)));
    s.hi[i] = uint8_t(Hi >> (8 * (Len - 1 - i)));
  }
  spaces_.push_back(s);
}

// Rebuilds firstLen_ and minLen_ from the ranges. With one-byte 00-80 and two-byte 8140-9FFC, byte
// 0x20 gets 1 and 0x81 gets 2. Once two lengths clash, len stays -1 and the entry becomes 0, which
// sends NextCode to the full comparison.
void TKxPDFCMap::Finish() {
  uint8_t mins = 4;
  for (int b = 0; b < 256; ++b) {
    int len = 0;
    for (const Space& s : spaces_) {
      if (b < s.lo[0] || b > s.hi[0]) continue;
      if (len == 0) len = s.len;
      else if (len != s.len) len = -1;
    }
    firstLen_[b] = uint8_t(len > 0 ? len : 0);
  }
  for (const Space& s : spaces_) mins = std::min(mins, s.len);
  minLen_ = spaces_.empty() ? 1 : mins;
}

// Needs n > 0, since the first byte is read at once. When firstLen_ settles the length, the later
// bytes are not checked against the ranges.
int TKxPDFCMap::NextCode(const unsigned char* p, size_t n, uint32_t& Code) const {
  int len = 0;
  if (spaces_.empty()) {
    len = 1;
  } else {
    len = firstLen_[p[0]];
    if (len == 0) {
      // The ranges disagree on the first byte (or none holds it): the shortest full match.
      for (int l = 1; l <= 4 && !len; ++l) {
        if (size_t(l) > n) break;
        for (const Space& s : spaces_) {
          if (s.len != l) continue;
          int i = 0;
          while (i < l && p[i] >= s.lo[i] && p[i] <= s.hi[i]) ++i;
          if (i == l) {
            len = l;
            break;
          }
        }
      }
      if (!len) {
        // With no full match, the first listed range that holds the first byte decides, else the
        // shortest length of all ranges. Either way at least one byte is consumed, so a caller's
        // loop moves on.
        len = minLen_;
        for (const Space& s : spaces_)
          if (p[0] >= s.lo[0] && p[0] <= s.hi[0]) {
            len = s.len;
            break;
          }
      }
    }
  }
  // A string that ends in the middle of a code gives a shorter code from the bytes left, never a
  // read past the end.
  if (size_t(len) > n) len = int(n);
  uint32_t c = 0;
  for (int i = 0; i < len; ++i) c = c << 8 | p[i];
  Code = c;
  return len;
}

void TKxPDFCMap::AddUnicode(uint32_t Code, const char16_t* s, size_t n) {
  // A destination of U+0000 says nothing: the font's own mapping stays in force.
  if (n == 0 || n > 255 || (n == 1 && s[0] == 0)) return;
  // The cap keeps start below 2^22, so start << 8 fits in 32 bits. The length, 1 to 255, fills the
  // low byte, so a stored reference is never the 0 that means no text.
  if (text_.size() + n > kMaxText) return;
  // A repeated destination (the usual one-unit case) reuses the last text.
  uint32_t start;
  if (n == 1 && !text_.empty() && text_.back() == s[0]) {
    start = uint32_t(text_.size() - 1);
  } else {
    start = uint32_t(text_.size());
    text_.append(s, n);
  }
  unicode_.Set(Code, start << 8 | uint32_t(n));
}

// Finds the last range whose lo is not above the code, then walks back at most 64 ranges, which
// bounds the cost when many overlap. A range 0x20-0x7E starting at CID 1 maps code 0x41 to 1 +
// 0x21 = 34. cids_ must be sorted by lo.
int64_t TKxPDFCMap::CID(uint32_t Code) const {
  // The last range that holds the code wins (later definitions override earlier ones).
  auto it = std::upper_bound(cids_.begin(), cids_.end(), Code,
                             [](uint32_t c, const CIDRange& r) { return c < r.lo; });
  // Ranges are sorted by lo; walk back over the few that may hold the code.
  int steps = 0;
  while (it != cids_.begin() && steps++ < 64) {
    --it;
    if (Code >= it->lo && Code <= it->hi) return int64_t(it->cid) + (Code - it->lo);
  }
  return -1;
}

void TKxPDFCMap::Merge(const TKxPDFCMap& Parent) {
  for (const Space& s : Parent.spaces_)
    if (spaces_.size() < kMaxSpaces) spaces_.push_back(s);
  Finish();
  // Parent entries first: this CMap's own entries (read after usecmap) override them.
  cids_.insert(cids_.end(), Parent.cids_.begin(), Parent.cids_.end());
  entries_ += Parent.cids_.size();
  Parent.unicode_.ForEach([&](uint32_t code, uint32_t ref) {
    // The parent's text is copied into this map's own text_, because a reference is an offset that
    // holds only within its own map.
    if (!unicode_.Get(code)) AddUnicode(code, Parent.text_.data() + (ref >> 8), ref & 255);
  });
  if (registry_.empty()) registry_ = Parent.registry_;
  if (ordering_.empty()) ordering_ = Parent.ordering_;
  if (Parent.wmode_) wmode_ = Parent.wmode_;
}

// Words switch the mode and clear the operands; other tokens gather in ops until the mode's entry
// is full: two for bfchar, three for bfrange. The counts before the begin words are met outside a
// section and ignored. Malformed entries are dropped and reading goes on.
void TKxPDFCMap::Parse(std::string_view Text, int Depth) {
  Lexer lx(Text);
  enum Mode { mNone, mSpace, mBfChar, mBfRange, mCidChar, mCidRange, mNotdef } mode = mNone;
  std::vector<Token> ops;  // operands of the current entry
  std::vector<Token> arr;  // the destinations of a bfrange array
  bool inArray = false;
  // The last two tokens serve operators that follow their operands: at the def of "/WMode 1 def",
  // prev is 1 and prev2 is the name WMode.
  Token prev, prev2;
  std::string lastKey;
  std::vector<CIDRange> own;
  char16_t buf[256];
  for (;;) {
    Token t = lx.Next();
    if (t.kind == tkEnd) break;
    if (inArray) {
      if (t.kind == tkArrayClose) {
        inArray = false;
        Token a;
        // The closed array becomes one placeholder operand, its contents staying in arr. As the
        // third operand it completes the bfrange entry in the switch below.
        a.kind = tkArrayOpen;
        ops.push_back(a);
      } else if (t.kind == tkHex || t.kind == tkName) {
        // Names are kept too, though they give no text later, so that the destinations after them
        // still line up with their codes.
        if (arr.size() < 65536) arr.push_back(t);
        continue;
      } else {
        continue;
      }
    } else if (t.kind == tkWord) {
      const std::string_view w = t.text;
      if (w == "begincodespacerange") mode = mSpace;
      else if (w == "beginbfchar") mode = mBfChar;
      else if (w == "beginbfrange") mode = mBfRange;
      else if (w == "begincidchar") mode = mCidChar;
      else if (w == "begincidrange") mode = mCidRange;
      else if (w == "beginnotdefchar" || w == "beginnotdefrange") mode = mNotdef;
      else if (w.substr(0, 3) == "end") mode = mNone;
      else if (w == "usecmap" && prev.kind == tkName && Depth < 4) {
        if (auto parent = GetPredefinedCMap(prev.text)) Merge(*parent);
      } else if (w == "def" && prev2.kind == tkName) {
        if (prev2.text == "CMapName" && prev.kind == tkName) name_ = std::string(prev.text);
        else if (prev2.text == "WMode" && prev.kind == tkNumber) wmode_ = int(Number(prev.text));
        else if (prev2.text == "Registry" && prev.kind == tkString) registry_ = std::string(prev.text);
        else if (prev2.text == "Ordering" && prev.kind == tkString) ordering_ = std::string(prev.text);
      }
      ops.clear();
      prev2 = prev;
      prev = t;
      continue;
    } else if (t.kind == tkArrayOpen) {
      if (mode == mBfRange && ops.size() == 2) {
        inArray = true;
        arr.clear();
        continue;
      }
      ops.clear();
      prev2 = prev;
      prev = t;
      continue;
    } else {
      prev2 = prev;
      prev = t;
      // Notdef ranges are read past without effect.
      if (mode == mNone || mode == mNotdef) continue;
      ops.push_back(t);
    }
    // An entry is complete.
    switch (mode) {
      case mSpace:
        if (ops.size() == 2) {
          uint32_t lo, hi;
          int ll, hl;
          if (ops[0].kind == tkHex && ops[1].kind == tkHex && HexCode(ops[0].text, lo, ll) &&
              HexCode(ops[1].text, hi, hl) && ll == hl)
            AddSpace(ll, lo, hi);
          ops.clear();
        }
        break;
      case mBfChar:
        if (ops.size() == 2) {
          uint32_t code;
          int l;
          if (ops[0].kind == tkHex && HexCode(ops[0].text, code, l) && entries_ < kMaxEntries) {
            ++entries_;
            if (ops[1].kind == tkHex) {
              AddUnicode(code, buf, Utf16Units(ops[1].text, buf, 256));
            } else if (ops[1].kind == tkName) {  // a glyph name, as some producers write
              std::u16string u;
              if (pdfglyphs::GlyphNameToUnicode(ops[1].text, u) && u.size() < 256)
                AddUnicode(code, u.data(), u.size());
            }
          }
          ops.clear();
        }
        break;
      case mBfRange:
        if (ops.size() == 3) {
          uint32_t lo, hi;
          int ll, hl;
          if (ops[0].kind == tkHex && ops[1].kind == tkHex && HexCode(ops[0].text, lo, ll) &&
              HexCode(ops[1].text, hi, hl) && lo <= hi) {
            // The count is taken in 64 bits, as 00000000 to FFFFFFFF holds 2^32 codes, then cut to
            // what kMaxEntries leaves, which bounds the loops below.
            uint64_t count = uint64_t(hi) - lo + 1;
            count = std::min<uint64_t>(count, kMaxEntries > entries_ ? kMaxEntries - entries_ : 0);
            if (ops[2].kind == tkHex) {
              size_t n = Utf16Units(ops[2].text, buf, 255);
              if (n > 0) {
                // The last unit (or the code point of a final surrogate pair) counts up.
                const bool pair = n >= 2 && buf[n - 2] >= 0xD800 && buf[n - 2] < 0xDC00 &&
                                  buf[n - 1] >= 0xDC00 && buf[n - 1] < 0xE000;
                // For the pair D83D DE00 this is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, so the
                // next code gets 0x1F601.
                uint32_t base =
                    pair ? 0x10000 + ((uint32_t(buf[n - 2]) - 0xD800) << 10) + (buf[n - 1] - 0xDC00)
                         : buf[n - 1];
                // Units before the last character are a fixed prefix: <00660069> keeps 0066 for
                // each code while 0069 counts up. The loop rewrites buf only from this index on.
                const size_t keep = pair ? n - 2 : n - 1;
                for (uint64_t k = 0; k < count; ++k) {
                  uint32_t cp = base + uint32_t(k);
                  size_t m = keep;
                  if (pair || cp > 0xFFFF) {
                    if (cp > 0x10FFFF) break;
                    if (cp > 0xFFFF) {
                      buf[m++] = char16_t(0xD800 + ((cp - 0x10000) >> 10));
                      buf[m++] = char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
                    } else {
                      buf[m++] = char16_t(cp);
                    }
                  } else {
                    buf[m++] = char16_t(cp);
                  }
                  AddUnicode(lo + uint32_t(k), buf, m);
                }
              }
              entries_ += size_t(count);
            } else if (ops[2].kind == tkArrayOpen) {
              // The shorter of the range and the array decides, so surplus codes get no text and
              // surplus destinations are ignored.
              const size_t m = std::min<size_t>(size_t(count), arr.size());
              for (size_t k = 0; k < m; ++k)
                if (arr[k].kind == tkHex)
                  AddUnicode(lo + uint32_t(k), buf, Utf16Units(arr[k].text, buf, 256));
              entries_ += m;
            }
          }
          ops.clear();
          arr.clear();
        }
        break;
      case mCidChar:  // a cidchar is a range of one code
      case mCidRange: {
        // With two operands, ops[need - 2] is ops[0], so a cidchar takes its single code as both
        // lo and hi.
        const size_t need = mode == mCidChar ? 2 : 3;
        if (ops.size() == need) {
          uint32_t lo, hi;
          int ll, hl;
          const Token& last = ops[need - 1];
          if (ops[0].kind == tkHex && ops[need - 2].kind == tkHex && last.kind == tkNumber &&
              HexCode(ops[0].text, lo, ll) && HexCode(ops[need - 2].text, hi, hl) && lo <= hi &&
              entries_ < kMaxEntries) {
            const int64_t cid = Number(last.text);
            if (cid >= 0 && cid <= 0xFFFFFF) own.push_back({lo, hi, uint32_t(cid)});
            ++entries_;
          }
          ops.clear();
        }
        break;
      }
      default: ops.clear(); break;
    }
  }
  Finish();
  if (!own.empty()) {
    cids_.insert(cids_.end(), own.begin(), own.end());
    // The sort has to be stable: among ranges with the same lo, the one defined last stays last,
    // and CID meets it first on its walk back.
    std::stable_sort(cids_.begin(), cids_.end(),
                     [](const CIDRange& a, const CIDRange& b) { return a.lo < b.lo; });
  }
}

// --- predefined CMaps ----------------------------------------------------------------------

namespace {

// Guards the folder name, both caches and the file index.
std::mutex gMutex;
std::string gFolder = "/usr/share/poppler";
std::map<std::string, std::shared_ptr<const TKxPDFCMap>, std::less<>> gCMaps;
std::map<std::string, std::shared_ptr<const TKxPDFCIDToUnicode>, std::less<>> gCIDToUnicode;
std::map<std::string, std::string, std::less<>> gIndex;  // CMap name → file
bool gIndexed = false;
thread_local int tLoading = 0;  // nested loads (usecmap chains) on this thread

// A file that can't be opened gives an empty string. The limit is tested before each read, so the
// result may pass it by up to one buffer.
std::string ReadFileBytes(const std::string& path, size_t limit) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return std::string();
  std::string s;
  char buf[65536];
  while (f && s.size() < limit) {
    f.read(buf, sizeof buf);
    s.append(buf, size_t(f.gcount()));
  }
  return s;
}

// The caller must hold gMutex. The flag is set before the scan, so a missing folder is not
// searched again until SetPDFCMapFolder resets it. When two collections hold the same file name,
// the first one found is kept.
void BuildIndex() {
  if (gIndexed) return;
  gIndexed = true;
  std::error_code ec;
  const std::filesystem::path root = std::filesystem::path(gFolder) / "cMap";
  for (std::filesystem::directory_iterator d(root, ec), e; !ec && d != e; d.increment(ec)) {
    if (!d->is_directory(ec)) continue;
    for (std::filesystem::directory_iterator f(d->path(), ec), fe; !ec && f != fe; f.increment(ec))
      gIndex.emplace(f->path().filename().string(), f->path().string());
    ec.clear();
  }
}

}  // namespace

// Dropping the caches and the index makes later lookups use the new folder. Maps already handed
// out live on through their shared pointers.
void SetPDFCMapFolder(const std::string& Folder) {
  std::lock_guard<std::mutex> g(gMutex);
  gFolder = Folder;
  gCMaps.clear();
  gCIDToUnicode.clear();
  gIndex.clear();
  gIndexed = false;
}

std::string PDFCMapFolder() {
  std::lock_guard<std::mutex> g(gMutex);
  return gFolder;
}

std::shared_ptr<const TKxPDFCMap> GetPredefinedCMap(std::string_view Name) {
  if (Name == "Identity-H" || Name == "Identity-V") {
    static const std::shared_ptr<const TKxPDFCMap> h = [] {
      auto m = std::make_shared<TKxPDFCMap>();
      // The text parsed next has no code space section, so the two-byte range is set here; without
      // it NextCode would split off single bytes.
      m->AddCodeSpace(2, 0, 0xFFFF);
      m->Parse("/CMapName /Identity-H def 1 begincidrange <0000> <FFFF> 0 endcidrange");
      return m;
    }();
    static const std::shared_ptr<const TKxPDFCMap> v = [] {
      auto m = std::make_shared<TKxPDFCMap>();
      m->AddCodeSpace(2, 0, 0xFFFF);
      m->Parse(
          "/CMapName /Identity-V def /WMode 1 def 1 begincidrange <0000> <FFFF> 0 "
          "endcidrange");
      return m;
    }();
    return Name == "Identity-H" ? h : v;
  }
  std::string path;
  {
    std::lock_guard<std::mutex> g(gMutex);
    auto it = gCMaps.find(Name);
    if (it != gCMaps.end()) return it->second;
    // Ends usecmap chains that are too deep or refer back to themselves: a thread nests at most
    // five loads, and the next one gets nullptr.
    if (tLoading > 4) return nullptr;
    BuildIndex();
    auto f = gIndex.find(Name);
    if (f == gIndex.end()) return nullptr;
    path = f->second;
  }
  // Read outside the lock (a usecmap may load its parent); the first finished copy is kept.
  auto m = std::make_shared<TKxPDFCMap>();
  ++tLoading;
  m->Parse(ReadFileBytes(path, size_t(16) << 20), 1);
  --tLoading;
  std::lock_guard<std::mutex> g(gMutex);
  // If another load stored the name in the meantime, emplace keeps that map and this copy is
  // discarded, so callers share one object.
  auto r = gCMaps.emplace(std::string(Name), std::move(m));
  return r.first->second;
}

std::shared_ptr<const TKxPDFCIDToUnicode> GetCIDToUnicode(std::string_view Collection) {
  std::string key(Collection);
  for (const char* suffix : {"-UCS2", "-Identity"}) {
    const size_t n = strlen(suffix);
    if (key.size() > n && key.compare(key.size() - n, n, suffix) == 0) key.resize(key.size() - n);
  }
  // The key becomes a file name below cidToUnicode, so anything that could lead to another folder
  // is refused.
  if (key.empty() || key.find('/') != std::string::npos || key.find("..") != std::string::npos)
    return nullptr;
  std::string folder;
  {
    std::lock_guard<std::mutex> g(gMutex);
    auto it = gCIDToUnicode.find(key);
    if (it != gCIDToUnicode.end()) return it->second;
    folder = gFolder;
  }
  auto t = std::make_shared<TKxPDFCIDToUnicode>();
  const std::string data =
      ReadFileBytes((std::filesystem::path(folder) / "cidToUnicode" / key).string(), size_t(8) << 20);
  bool any = false;
  size_t i = 0;
  // The line number is the CID, starting at 0, so each line must add exactly one entry to Refs,
  // blank ones included.
  while (i < data.size() && t->Refs.size() < (size_t(1) << 20)) {
    size_t e = data.find('\n', i);
    if (e == std::string::npos) e = data.size();
    std::string_view line(data.data() + i, e - i);
    char16_t units[16];
    size_t n = 0;
    uint32_t v = 0;
    int digits = 0;
    for (unsigned char c : line) {
      const int h = HexVal(c);
      if (h < 0) continue;
      v = v << 4 | uint32_t(h);
      // Four hex digits make a unit and other characters are skipped. Leftover digits at the end
      // of a line are dropped, as are units past the sixteenth.
      if (++digits == 4) {
        if (n < 16) units[n++] = char16_t(v);
        v = 0;
        digits = 0;
      }
    }
    if (n == 1 && units[0] == 0) n = 0;
    if (n) {
      t->Refs.push_back(uint32_t(t->Text.size()) << 8 | uint32_t(n));
      t->Text.append(units, n);
      any = true;
    } else {
      t->Refs.push_back(0);
    }
    i = e + 1;
  }
  // A table without a single mapping becomes nullptr. That result is cached as well, so a missing
  // file is not read for again on each call.
  std::shared_ptr<const TKxPDFCIDToUnicode> r = any ? std::move(t) : nullptr;
  std::lock_guard<std::mutex> g(gMutex);
  auto ins = gCIDToUnicode.emplace(key, r);
  return ins.first->second;
}

}  // namespace vextrel
