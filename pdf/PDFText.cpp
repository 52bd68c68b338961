#include "pdf/PDFText.h"

#include <cstring>

#include "framework/CodePages.h"
#include "framework/Exceptions.h"

namespace vextrel {

const TPDFSectionEnd SectionEnds[4] = {
    {"%%", false}, {"startxref", false}, {"trailer", false}, {"endobj", true}};

namespace {

constexpr size_t npos = std::string_view::npos;

inline char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }
inline bool IsBlank(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }
inline bool IsEol(char c) { return c == '\n' || c == '\r'; }
inline int HexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

size_t Find(std::string_view hay, std::string_view needle, size_t from, bool ignoreCase) {
  return ignoreCase ? FindNoCase(hay, needle, from) : hay.find(needle, from);
}

// Last occurrence starting at or before pos.
size_t RFind(std::string_view hay, std::string_view needle, size_t pos, bool ignoreCase) {
  if (!ignoreCase) return hay.rfind(needle, pos);
  if (needle.size() > hay.size()) return npos;
  size_t p = std::min(pos, hay.size() - needle.size());
  for (;;) {
    size_t k = 0;
    while (k < needle.size() && Lower(hay[p + k]) == needle[k]) ++k;
    if (k == needle.size()) return p;
    if (p == 0) return npos;
    --p;
  }
}

void AppendUtf16BE(std::string& out, std::string_view bytes, int codePage) {
  std::u16string w;
  w.reserve(bytes.size() / 2);
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    w += char16_t((uint8_t(bytes[i]) << 8) | uint8_t(bytes[i + 1]));
  out += UnicodeToAnsi(w, codePage);
}

// The byte of the one-character escapes both string readers know (\n \r \t \b \( \) \\).
bool SimpleEscape(char d, char& out) {
  switch (d) {
    case 'n': out = '\n'; return true;
    case 'r': out = '\r'; return true;
    case 't': out = '\t'; return true;
    case 'b': out = '\b'; return true;
    case '(':
    case ')':
    case '\\': out = d; return true;
    default: return false;
  }
}

}  // namespace

size_t FindNoCase(std::string_view hay, std::string_view needle, size_t from) {
  if (needle.empty()) return from <= hay.size() ? from : npos;
  if (from >= hay.size() || needle.size() > hay.size() - from) return npos;
  const char first = needle[0];
  const bool letter = first >= 'a' && first <= 'z';
  const char upper = letter ? char(first - 32) : first;
  const size_t last = hay.size() - needle.size();
  const char* base = hay.data();
  for (size_t p = from; p <= last;) {
    if (!letter) {
      const void* hit = std::memchr(base + p, first, last - p + 1);
      if (!hit) return npos;
      p = static_cast<size_t>(static_cast<const char*>(hit) - base);
    } else if (base[p] != first && base[p] != upper) {
      ++p;
      continue;
    }
    size_t k = 1;
    while (k < needle.size() && Lower(base[p + k]) == needle[k]) ++k;
    if (k == needle.size()) return p;
    ++p;
  }
  return npos;
}

std::string GetTagValue(std::string_view Key, std::string_view Data) {
  if (Key.empty()) return std::string(Data);
  const std::string key = LowerCase(Key);
  size_t from = 0;
  for (;;) {
    size_t p = FindNoCase(Data, key, from);
    if (p == npos) return std::string();
    const size_t rest = p + key.size();
    size_t end = Data.size();
    size_t i = rest;
    while (i < end && (Data[i] == ' ' || Data[i] == '0' || Data[i] == '[')) ++i;
    if (i > rest && end > i) --end;
    std::string_view token;
    if (i < end) {
      const bool paren = Data[i] == '(';
      bool inParens = paren;
      size_t k = i + 1;
      for (; k < end; ++k) {
        const char c = Data[k];
        if ((c == '<' || c == '>') && k + 1 < Data.size() && Data[k + 1] == c) break;
        if (inParens) {
          if (c == ')') inParens = false;
          continue;
        }
        if (paren && c == '(') {
          inParens = true;
          continue;
        }
        if (IsBlank(c) || c == '/' || c == ']') break;
      }
      token = Data.substr(i, k - i);
    }
    if (token == "/group") {
      from = rest;
      continue;
    }
    return std::string(token);
  }
}

std::string GetArrayValue(std::string_view Key, std::string_view Data) {
  size_t p = 0;
  if (!Key.empty()) {
    p = Data.find(Key);
    if (p == npos) return std::string();
  }
  std::string_view v = Data.substr(p + Key.size());
  size_t e = v.find(">>");
  if (e != npos) {
    size_t slash = v.substr(0, e).find('/');
    if (slash != npos) e = slash;
  }
  size_t lb = v.find('[');
  if (lb != npos && (e == npos || lb < e)) {
    v = v.substr(lb + 1);
    size_t rb = v.find(']');
    if (rb != npos) v = v.substr(0, rb);
  } else if (e != npos) {
    v = v.substr(0, e);
  }
  return std::string(v);
}

std::string ExtractReference(std::string& S) {
  static const char* const kPatterns[] = {" 0 r", " 0 R", " 1 r", " 1 R", " 2 r", " 2 R"};
  size_t m = npos;
  for (const char* pat : kPatterns) {
    m = S.find(pat);
    if (m != npos) break;
  }
  if (m == npos) return std::string();
  if (S.find('/') < m) return std::string();
  size_t b = 0;
  while (b + 1 < m && IsBlank(S[b])) ++b;
  std::string result = S.substr(b, m - b);
  S.erase(0, m + 4);
  return result;
}

std::string NextListToken(std::string& S) {
  size_t k = S.find_first_of(" ,");
  if (k == npos) {
    std::string t;
    t.swap(S);
    return t;
  }
  std::string t = S.substr(0, k);
  while (k < S.size() && (S[k] == ' ' || S[k] == ',')) ++k;
  S.erase(0, k);
  return t;
}

std::string_view NextListToken(std::string_view S, size_t& Pos) {
  if (Pos >= S.size()) {
    Pos = S.size();
    return std::string_view();
  }
  size_t k = S.find_first_of(" ,", Pos);
  if (k == npos) k = S.size();
  std::string_view t = S.substr(Pos, k - Pos);
  while (k < S.size() && (S[k] == ' ' || S[k] == ',')) ++k;
  Pos = k;
  return t;
}

size_t TKxPDFReferenceList::Find(int k) {
  static const char* const kPatterns[] = {" 0 r", " 0 R", " 1 r", " 1 R", " 2 r", " 2 R"};
  if (!valid_[k] || (next_[k] != npos && next_[k] < pos_)) {
    next_[k] = s_.find(kPatterns[k], pos_);
    valid_[k] = true;
  }
  return next_[k];
}

std::string TKxPDFReferenceList::Next() {
  size_t m = npos;
  for (int k = 0; k < 6 && m == npos; ++k) m = Find(k);
  if (m == npos) return std::string();
  if (!slashValid_ || (slash_ != npos && slash_ < pos_)) {
    slash_ = s_.find('/', pos_);
    slashValid_ = true;
  }
  if (slash_ < m) return std::string();
  size_t b = pos_;
  while (b + 1 < m && IsBlank(s_[b])) ++b;
  std::string result(s_.substr(b, m - b));
  pos_ = m + 4;
  return result;
}

void HexToLiteral(std::string& S, bool EscapeParens) {
  if (S.empty() || S[0] != '<') return;
  const size_t q = S.find('>');
  if (q == npos) return;
  std::string out = "(";
  size_t i = 1;
  while (i < q) {
    const char a = S[i];
    if (IsEol(a)) {
      ++i;
      continue;
    }
    const bool lastBeforeEnd = i + 1 == q;
    const char b = lastBeforeEnd ? '0' : S[i + 1];
    const int ha = HexVal(a), hb = HexVal(b);
    if (ha >= 0 && hb >= 0) {
      const char byte = char(ha * 16 + hb);
      if (EscapeParens && (byte == '(' || byte == ')')) out += '\\';
      out += byte;
    } else {
      out += a;
      if (!lastBeforeEnd) out += b;
    }
    i += 2;
  }
  out += ')';
  out.append(S, q + 1, npos);
  S.swap(out);
}

void ConvertHexStrings(std::string& S, bool EscapeParens) {
  std::string out;
  std::string_view rest = S;
  for (;;) {
    size_t lt = rest.find('<');
    size_t gt = rest.find('>');
    if (lt == npos || gt == npos || gt < lt) {
      out += rest;
      break;
    }
    std::string part(rest.substr(lt, gt - lt + 1));
    HexToLiteral(part, EscapeParens);
    out += rest.substr(0, lt);
    out += part;
    rest = rest.substr(gt + 1);
  }
  S.swap(out);
}

std::string ExtractDelimited(std::string_view Data, char Open, char Close, int CodePage) {
  std::string result;
  auto emit = [&](size_t from, size_t to) {
    std::string_view g = Data.substr(from, to - from);
    if (g.empty()) return;
    if (g.size() >= 2 && uint8_t(g[0]) == 0xFE && uint8_t(g[1]) == 0xFF)
      AppendUtf16BE(result, g.substr(2), CodePage);
    else result += g;
  };
  bool in = false;
  size_t start = 0;
  for (size_t i = 0; i < Data.size(); ++i) {
    const char c = Data[i];
    const bool escaped = i > 0 && Data[i - 1] == '\\';
    if (!in) {
      if (c == Open && !escaped) {
        in = true;
        start = i + 1;
      }
    } else if (c == Close) {
      bool ends = !escaped;
      if (!ends && Close == ')' && i >= 2 && Data[i - 2] == '\\') ends = true;
      if (ends) {
        emit(start, i);
        in = false;
      }
    }
  }
  // A group left open at the end of the data keeps its text.
  if (in) emit(start, Data.size());
  return result;
}

std::string ExtractStringText(std::string_view Data, int CodePage) {
  std::string r = ExtractDelimited(Data, '[', ']', CodePage);
  if (r.empty()) r = std::string(Data);
  if (r.find('(') != npos) r = ExtractDelimited(r, '(', ')', CodePage);
  return r;
}

int OctalDigitsToInt(int N) {
  if (N < 0) N = -N;
  int result = 0, factor = 1;
  while (N > 0) {
    result += (N % 10) * factor;
    factor *= 8;
    N /= 10;
  }
  return result;
}

void UnescapeString(std::string& S, const TKxPDFCodeMapper* Font) {
  if (S.find('\\') == npos) return;
  std::string out;
  out.reserve(S.size());
  const size_t n = S.size();
  for (size_t i = 0; i < n; ++i) {
    const char c = S[i];
    if (c != '\\' || i + 1 >= n) {
      out += c;
      continue;
    }
    const char d = S[i + 1];
    if (d >= '0' && d <= '9') {
      int v = 0;
      size_t k = i + 1;
      while (k < n && k < i + 4 && S[k] >= '0' && S[k] <= '9') v = v * 10 + (S[k++] - '0');
      const int code = OctalDigitsToInt(v);
      if (Font) out += Font->MapOctalCode(code);
      else out += char(code & 0xFF);
      i = k - 1;
      continue;
    }
    char simple;
    if (SimpleEscape(d, simple)) {
      out += simple;
    } else if (d == '\r') {
      if (i + 2 < n && S[i + 2] == '\n') ++i;
    } else if (d != '\n') {
      out += c;  // not an escape this reader knows: the backslash stays
      continue;
    }
    ++i;
  }
  S.swap(out);
}

std::string Reverse(std::string_view S) { return std::string(S.rbegin(), S.rend()); }

std::string GetLastLine(std::string& S, int32_t MaxLen, bool Remove) {
  if (S.empty()) return std::string();
  if (MaxLen < 1) MaxLen = int32_t(S.size() > 0x7ffffffe ? 0x7ffffffe : S.size() - 1);
  std::string line;
  size_t counted = 0;
  bool seen = false;
  int64_t examined = 0;
  for (size_t i = S.size(); i > 0 && examined <= MaxLen; --i, ++examined) {
    const char c = S[i - 1];
    if (c == '\n' || c == '\r' || c == ' ') {
      if (seen) break;
      ++counted;
      continue;
    }
    seen = true;
    line += c;
    ++counted;
  }
  std::string result(line.rbegin(), line.rend());
  if (Remove && counted > 0 && S.size() > counted) S.erase(S.size() - counted - 1, size_t(MaxLen));
  return result;
}

std::string_view RefBodyView(std::string_view Data, std::string_view Name, bool FromEnd, bool IgnoreCase) {
  if (Name.empty() || Name.size() > Data.size()) return std::string_view();
  size_t p;
  if (!FromEnd) {
    p = Find(Data, Name, 0, IgnoreCase);
  } else {
    size_t pos = Data.size() - Name.size();
    for (;;) {
      p = RFind(Data, Name, pos, IgnoreCase);
      if (p == npos || p <= 1 || IsEol(Data[p - 1])) break;
      pos = p - 1;
    }
  }
  if (p == npos) return std::string_view();
  size_t r = p + Name.size();
  while (r + 1 < Data.size() && (IsEol(Data[r]) || Data[r] == ' ')) ++r;
  std::string_view value = Data.substr(std::min(r, Data.size()));
  size_t cut = value.size();
  for (const TPDFSectionEnd& se : SectionEnds) {
    const size_t kl = std::strlen(se.Keyword);
    std::string_view hay = value.substr(0, std::min(value.size(), cut + kl));
    size_t q = Find(hay, se.Keyword, 0, IgnoreCase);
    if (q == npos) continue;
    size_t e = se.Included ? q + kl : q;
    if (e < cut) cut = e;
  }
  value = value.substr(0, cut);
  while (!value.empty() && (IsEol(value.back()) || value.back() == ' ')) value.remove_suffix(1);
  return value;
}

std::string GetRefBody(std::string_view Data, std::string_view Name, bool FromEnd) {
  return std::string(RefBodyView(Data, Name, FromEnd, false));
}

std::string GetItemType(std::string_view Data) { return GetTagValue("/type", LowerCase(Data)); }

std::string GetInfoTag(std::string_view Key, std::string_view Data, bool StripDelimiters, bool HexStrings,
                       int CodePage) {
  std::string v = GetTagValue(Key, Data);
  if (HexStrings || (!v.empty() && v[0] == '<')) ConvertHexStrings(v, true);
  if (StripDelimiters) v = ExtractStringText(v, CodePage);
  UnescapeString(v);
  return v;
}

int64_t PDFStrToInt(std::string_view s, int64_t def) {
  while (!s.empty() && IsPDFWhite(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsPDFWhite(s.back())) s.remove_suffix(1);
  if (s.empty()) return def;
  bool neg = false;
  size_t i = 0;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    i = 1;
  }
  if (i >= s.size()) return def;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return def;
    if (v > (INT64_MAX - 9) / 10) return def;
    v = v * 10 + (s[i] - '0');
  }
  return neg ? -v : v;
}

bool ParsePDFString(std::string_view s, std::string& out, size_t* consumed) {
  out.clear();
  size_t i = 0;
  while (i < s.size() && IsPDFWhite(s[i])) ++i;
  if (i >= s.size()) return false;
  if (s[i] == '<') {
    if (i + 1 < s.size() && s[i + 1] == '<') return false;
    i += 1 + DecodeHexDigits(s.substr(i + 1), out, false);
    if (consumed) *consumed = std::min(i + 1, s.size());
    return true;
  }
  if (s[i] != '(') return false;
  int depth = 1;
  for (++i; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\\' && i + 1 < s.size()) {
      char d = s[++i], simple;
      if (SimpleEscape(d, simple)) {
        out += simple;
      } else if (d == 'f') {
        out += '\f';
      } else if (d == '\r') {
        if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
      } else if (d >= '0' && d <= '7') {
        int v = d - '0';
        for (int k = 0; k < 2 && i + 1 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '7'; ++k)
          v = v * 8 + (s[++i] - '0');
        out += char(v & 0xFF);
      } else if (d != '\n') {
        out += d;
      }
      continue;
    }
    if (c == '(') ++depth;
    if (c == ')' && --depth == 0) break;
    out += c;
  }
  if (consumed) *consumed = std::min(i + 1, s.size());
  return true;
}

std::string_view TrimView(std::string_view s) {
  while (!s.empty() && uint8_t(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && uint8_t(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

namespace {

// Skips a literal string starting at s[i] == '('; returns the index after it.
size_t SkipLiteral(std::string_view s, size_t i) {
  int depth = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\\') {
      ++i;
      continue;
    }
    if (c == '(') ++depth;
    if (c == ')' && --depth == 0) return i + 1;
  }
  return s.size();
}

}  // namespace

size_t FindTopLevelKey(std::string_view d, std::string_view Key) {
  int depth = 0;
  bool seenDict = false;
  for (size_t i = 0; i < d.size();) {
    const char c = d[i];
    if (c == '(') {
      i = SkipLiteral(d, i);
    } else if (c == '<') {
      if (i + 1 < d.size() && d[i + 1] == '<') {
        ++depth;
        seenDict = true;
        i += 2;
      } else {
        size_t q = d.find('>', i + 1);
        i = q == npos ? d.size() : q + 1;
      }
    } else if (c == '>') {
      if (i + 1 < d.size() && d[i + 1] == '>') {
        if (--depth <= 0 && seenDict) return npos;  // end of the first dictionary
        i += 2;
      } else {
        ++i;
      }
    } else if (c == '/') {
      size_t e = i + 1;
      while (e < d.size() && IsPDFRegular(d[e])) ++e;
      if (depth <= 1 && e - i == Key.size()) {
        size_t k = 0;
        while (k < Key.size() && Lower(d[i + k]) == Lower(Key[k])) ++k;
        if (k == Key.size()) return e;
      }
      i = e;
    } else if (c == '%' && depth > 0) {
      // Comment up to the end of the line.
      while (i < d.size() && !IsEol(d[i])) ++i;
    } else {
      ++i;
    }
  }
  return npos;
}

std::string_view TopLevelToken(std::string_view d, std::string_view Key) {
  size_t p = FindTopLevelKey(d, Key);
  if (p == npos) return std::string_view();
  while (p < d.size() && IsPDFWhite(d[p])) ++p;
  size_t e = p;
  if (e < d.size() && d[e] == '/') ++e;
  while (e < d.size() && IsPDFRegular(d[e])) ++e;
  return d.substr(p, e - p);
}

int64_t TopLevelNumber(std::string_view d, std::string_view Key, int64_t def) {
  std::string_view t = TopLevelToken(d, Key);
  return t.empty() ? def : PDFStrToInt(t, def);
}

bool TopLevelString(std::string_view d, std::string_view Key, std::string& out) {
  size_t p = FindTopLevelKey(d, Key);
  if (p == npos) return false;
  return ParsePDFString(d.substr(p), out);
}

int64_t KeyNumber(std::string_view d, std::string_view Key, int64_t def) {
  std::string key = LowerCase(Key);
  for (size_t from = 0;;) {
    size_t p = FindNoCase(d, key, from);
    if (p == npos) return def;
    size_t e = p + key.size();
    if (e < d.size() && IsPDFRegular(d[e])) {
      from = p + 1;
      continue;
    }
    while (e < d.size() && IsPDFWhite(d[e])) ++e;
    size_t t = e;
    if (t < d.size() && (d[t] == '-' || d[t] == '+')) ++t;
    while (t < d.size() && d[t] >= '0' && d[t] <= '9') ++t;
    return PDFStrToInt(d.substr(e, t - e), def);
  }
}

size_t DecodeHexDigits(std::string_view s, std::string& out, bool Strict) {
  int hi = -1;
  size_t i = 0;
  for (; i < s.size() && s[i] != '>'; ++i) {
    const int h = HexVal(s[i]);
    if (h < 0) {
      if (Strict && !IsPDFWhite(s[i])) throw Exception(std::to_string(out.size() + 1));
      continue;
    }
    if (hi < 0) {
      hi = h;
    } else {
      out += char(hi * 16 + h);
      hi = -1;
    }
  }
  if (hi >= 0) out += char(hi * 16);
  return i;
}

}  // namespace vextrel
