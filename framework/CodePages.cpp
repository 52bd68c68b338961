#include "framework/CodePages.h"

#include <iconv.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <atomic>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace vextrel {

#include "framework/CodePageTables.inc"

namespace {

std::atomic<int> gAnsiCodePage{1252};

const char* IconvName(int cp) {
  switch (cp) {
    case 932: return "CP932";
    case 936: return "CP936";
    case 949: return "CP949";
    case 950: return "CP950";
    case 1361: return "JOHAB";
    case 54936: return "GB18030";
    case 20932: return "EUC-JP";
    case 51949: return "EUC-KR";
    case 50220: return "ISO-2022-JP";
    default: return nullptr;
  }
}

// Reverse maps of the single-byte tables, built on first use.
struct Reverse {
  std::unordered_map<char16_t, unsigned char> map;
};

const Reverse& ReverseTable(int cp, const char16_t* table) {
  static std::mutex mu;
  static std::unordered_map<int, Reverse> cache;
  std::lock_guard<std::mutex> lock(mu);
  auto it = cache.find(cp);
  if (it != cache.end()) return it->second;
  Reverse& r = cache[cp];
  for (int b = 255; b >= 0; --b)
    if (table[b] != 0xFFFD) r.map[table[b]] = static_cast<unsigned char>(b);
  return r;
}

void AppendIconv(std::u16string& out, std::string_view bytes, const char* name) {
  iconv_t cd = iconv_open("UTF-16LE", name);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    AppendAnsiToUnicode(out, bytes, 1252);
    return;
  }
  std::vector<char> buf(bytes.size() * 4 + 16);
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  while (inLeft > 0) {
    char* o = buf.data();
    size_t oLeft = buf.size();
    size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
    size_t produced = buf.size() - oLeft;
    for (size_t i = 0; i + 1 < produced; i += 2)
      out.push_back(static_cast<char16_t>(static_cast<unsigned char>(buf[i]) |
                                          (static_cast<unsigned char>(buf[i + 1]) << 8)));
    if (r == static_cast<size_t>(-1)) {
      if (errno == E2BIG) continue;
      // Invalid or incomplete sequence: one replacement character per bad byte.
      out.push_back(u'\uFFFD');
      ++in;
      --inLeft;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(cd);
}

std::string IconvFromUtf16(std::u16string_view text, const char* name) {
  std::string out;
  iconv_t cd = iconv_open(name, "UTF-16LE");
  if (cd == reinterpret_cast<iconv_t>(-1)) return UnicodeToAnsi(text, 1252);
  std::string in(text.size() * 2, '\0');
  for (size_t i = 0; i < text.size(); ++i) {
    in[2 * i] = static_cast<char>(text[i] & 0xFF);
    in[2 * i + 1] = static_cast<char>(text[i] >> 8);
  }
  char* ip = in.data();
  size_t inLeft = in.size();
  std::vector<char> buf(text.size() * 4 + 16);
  while (inLeft > 0) {
    char* o = buf.data();
    size_t oLeft = buf.size();
    size_t r = iconv(cd, &ip, &inLeft, &o, &oLeft);
    out.append(buf.data(), buf.size() - oLeft);
    if (r == static_cast<size_t>(-1)) {
      if (errno == E2BIG) continue;
      out.push_back('?');
      size_t skip = std::min<size_t>(2, inLeft);
      ip += skip;
      inLeft -= skip;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(cd);
  return out;
}

}  // namespace

int GetAnsiCodePage() { return gAnsiCodePage.load(std::memory_order_relaxed); }

bool IsAnsiCodePageSupported(int codePage) {
  return IsCodePageSupported(codePage) && codePage != CP_UTF16LE && codePage != CP_UTF16BE;
}

bool SetAnsiCodePage(int codePage) {
  if (!IsAnsiCodePageSupported(codePage)) return false;
  gAnsiCodePage.store(codePage, std::memory_order_relaxed);
  return true;
}

const char16_t* SingleByteTable(int codePage) {
  if (codePage == 1252) return kCP1252;
  for (const auto& p : kSingleBytePages)
    if (p.page == codePage) return p.table;
  return nullptr;
}

bool IsCodePageSupported(int codePage) {
  if (codePage == CP_UTF8 || codePage == CP_UTF16LE || codePage == CP_UTF16BE || codePage == 20127 ||
      codePage == 28591)
    return true;
  if (SingleByteTable(codePage)) return true;
  if (const char* name = IconvName(codePage)) {
    iconv_t cd = iconv_open("UTF-16LE", name);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    iconv_close(cd);
    return true;
  }
  return false;
}

int CodePageFromName(std::string_view name) {
  std::string n = LowerCase(name);
  while (!n.empty() && (n.back() == ' ' || n.back() == '\t')) n.pop_back();
  size_t start = n.find_first_not_of(" \t");
  n = start == std::string::npos ? std::string() : n.substr(start);
  if (n == "utf-8" || n == "utf8") return CP_UTF8;
  if (n == "utf-16" || n == "utf-16le" || n == "ucs-2") return CP_UTF16LE;
  if (n == "utf-16be") return CP_UTF16BE;
  if (n == "us-ascii" || n == "ascii") return 20127;
  auto numberAfter = [&](std::string_view prefix) -> int {
    if (n.compare(0, prefix.size(), prefix) != 0) return 0;
    int v = 0;
    size_t i = prefix.size();
    if (i >= n.size()) return 0;
    for (; i < n.size(); ++i) {
      if (n[i] < '0' || n[i] > '9' || v > 100000) return 0;
      v = v * 10 + (n[i] - '0');
    }
    return v;
  };
  if (int v = numberAfter("windows-")) return SingleByteTable(v) || IconvName(v) ? v : 0;
  if (int v = numberAfter("cp")) return SingleByteTable(v) || IconvName(v) ? v : 0;
  if (int v = numberAfter("iso-8859-"))
    return v >= 1 && v <= 16 && SingleByteTable(28590 + v) ? 28590 + v : 0;
  if (int v = numberAfter("iso8859-")) return v >= 1 && v <= 16 && SingleByteTable(28590 + v) ? 28590 + v : 0;
  if (n == "latin1" || n == "latin-1" || n == "l1") return 28591;
  if (n == "koi8-r") return 20866;
  if (n == "koi8-u") return 21866;
  if (n == "ibm437") return 437;
  if (n == "ibm850") return 850;
  if (n == "ibm866") return 866;
  if (n == "macintosh" || n == "x-mac-roman") return 10000;
  if (n == "shift_jis" || n == "shift-jis" || n == "sjis" || n == "x-sjis") return 932;
  if (n == "gb2312" || n == "gbk") return 936;
  if (n == "gb18030") return 54936;
  if (n == "big5") return 950;
  if (n == "euc-kr" || n == "ks_c_5601-1987") return 949;
  if (n == "euc-jp") return 20932;
  if (n == "iso-2022-jp" || n == "csiso2022jp") return 50220;
  return 0;
}

void AppendAnsiToUnicode(std::u16string& out, std::string_view bytes, int codePage) {
  if (codePage == 0) codePage = GetAnsiCodePage();
  const char16_t* table = SingleByteTable(codePage);
  if (!table && (codePage == 28591 || codePage == 20127)) table = SingleByteTable(1252);
  if (table && codePage != 28591 && codePage != 20127) {
    size_t base = out.size();
    out.resize(base + bytes.size());
    char16_t* o = out.data() + base;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const unsigned char* end = p + bytes.size();
    // Every table maps ASCII to itself: widen sixteen ASCII bytes at a time.
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    while (end - p >= 16) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      if (_mm_movemask_epi8(v) != 0) {
        for (int k = 0; k < 16; ++k) o[k] = table[p[k]];
      } else {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi8(v, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 8), _mm_unpackhi_epi8(v, zero));
      }
      p += 16;
      o += 16;
    }
#endif
    while (p < end) *o++ = table[*p++];
    return;
  }
  if (codePage == 28591) {
    for (unsigned char c : bytes) out.push_back(c);
    return;
  }
  if (codePage == 20127) {
    for (unsigned char c : bytes) out.push_back(c < 0x80 ? c : u'\uFFFD');
    return;
  }
  if (codePage == CP_UTF8) {
    AppendUtf8ToUtf16(out, bytes);
    return;
  }
  if (codePage == CP_UTF16LE || codePage == CP_UTF16BE) {
    bool le = codePage == CP_UTF16LE;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
      unsigned a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
      out.push_back(static_cast<char16_t>(le ? (a | (b << 8)) : ((a << 8) | b)));
    }
    return;
  }
  if (const char* name = IconvName(codePage)) {
    // Pure ASCII needs no converter.
    bool ascii = true;
    for (unsigned char c : bytes)
      if (c >= 0x80) {
        ascii = false;
        break;
      }
    if (ascii && codePage != 50220) {
      for (unsigned char c : bytes) out.push_back(c);
      return;
    }
    AppendIconv(out, bytes, name);
    return;
  }
  AppendAnsiToUnicode(out, bytes, 1252);
}

std::u16string AnsiToUnicode(std::string_view bytes, int codePage) {
  std::u16string out;
  AppendAnsiToUnicode(out, bytes, codePage);
  return out;
}

std::string UnicodeToAnsi(std::u16string_view text, int codePage) {
  if (codePage == 0) codePage = GetAnsiCodePage();
  if (codePage == CP_UTF8) return Utf16ToUtf8(text);
  std::string out;
  out.reserve(text.size());
  if (codePage == 28591 || codePage == 20127) {
    unsigned limit = codePage == 28591 ? 0x100 : 0x80;
    for (char16_t c : text) out.push_back(c < limit ? static_cast<char>(c) : '?');
    return out;
  }
  if (const char16_t* table = SingleByteTable(codePage)) {
    const Reverse& r = ReverseTable(codePage, table);
    for (char16_t c : text) {
      if (c < 0x80) {
        out.push_back(static_cast<char>(c));
        continue;
      }
      auto it = r.map.find(c);
      out.push_back(it != r.map.end() ? static_cast<char>(it->second) : '?');
    }
    return out;
  }
  if (const char* name = IconvName(codePage)) return IconvFromUtf16(text, name);
  return UnicodeToAnsi(text, 1252);
}

void AppendCodePoint(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else if (cp <= 0x10FFFF) {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  } else {
    out.push_back(u'\uFFFD');
  }
}

char16_t* WidenAscii(const unsigned char*& p, const unsigned char* end, char16_t* o) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    if (_mm_movemask_epi8(v) != 0) break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi8(v, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 8), _mm_unpackhi_epi8(v, zero));
    p += 16;
    o += 16;
  }
#endif
  while (p < end && *p < 0x80) *o++ = *p++;
  return o;
}

char16_t* DecodeUtf8(const unsigned char* p, const unsigned char* end, char16_t* o,
                     const char16_t* invalidBytes) {
  while (p < end) {
    unsigned c = *p;
    if (c < 0x80) {
      o = WidenAscii(p, end, o);
      continue;
    }
    int len;
    char32_t cp, min;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
      min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
      min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
      min = 0x10000;
    } else {
      len = 0;
      cp = 0;
      min = 0;
    }
    bool ok = len > 0 && end - p >= len;
    for (int i = 1; ok && i < len; ++i) {
      if ((p[i] & 0xC0) != 0x80) ok = false;
      else cp = (cp << 6) | (p[i] & 0x3F);
    }
    if (!ok || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      *o++ = invalidBytes ? invalidBytes[c] : u'\uFFFD';
      ++p;
      continue;
    }
    if (cp < 0x10000) {
      *o++ = static_cast<char16_t>(cp);
    } else {
      cp -= 0x10000;
      *o++ = static_cast<char16_t>(0xD800 + (cp >> 10));
      *o++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    }
    p += len;
  }
  return o;
}

void AppendUtf8ToUtf16(std::u16string& out, std::string_view bytes, const char16_t* invalidBytes) {
  const size_t base = out.size();
  out.resize(base + bytes.size());
  const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
  char16_t* end = DecodeUtf8(p, p + bytes.size(), out.data() + base, invalidBytes);
  out.resize(static_cast<size_t>(end - out.data()));
}

std::u16string Utf8ToUtf16(std::string_view bytes) {
  std::u16string out;
  AppendUtf8ToUtf16(out, bytes);
  return out;
}

void AppendUtf16ToUtf8(std::string& out, std::u16string_view text) {
  out.reserve(out.size() + text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  AppendUtf16ToUtf8(out, text);
  return out;
}

std::string LowerCase(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return r;
}

std::string UpperCase(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return r;
}

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

bool IsValidUtf8(const unsigned char* p, const unsigned char* end) {
  while (p < end) {
    while (end - p >= 8) {
      std::uint64_t v;
      std::memcpy(&v, p, 8);
      if (v & 0x8080808080808080ull) break;
      p += 8;
    }
    if (p >= end) break;
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int len;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (end - p < len) return false;
    if (p[1] < lo || p[1] > hi) return false;
    for (int i = 2; i < len; ++i)
      if ((p[i] & 0xC0) != 0x80) return false;
    p += len;
  }
  return true;
}

int CodePageOfLanguage(uint16_t lang) {
  auto in = [](uint8_t p, std::initializer_list<uint8_t> set) {
    for (uint8_t v : set)
      if (v == p) return true;
    return false;
  };
  const uint8_t p = uint8_t(lang & 0xFF);
  if (in(p, {0x05, 0x0E, 0x15, 0x18, 0x1B, 0x24})) return 1250;
  if (in(p, {0x02, 0x19, 0x1C, 0x22, 0x23, 0x2F}) || lang == 0x0C1A || lang == 0x082C || lang == 0x0843)
    return 1251;
  if (in(p, {0x03, 0x06, 0x07, 0x09, 0x0A, 0x0B, 0x0C, 0x0F, 0x10, 0x13,
             0x14, 0x16, 0x17, 0x1D, 0x21, 0x2D, 0x36, 0x38, 0x3E, 0x41}) ||
      lang == 0x041A || lang == 0x081A)
    return 1252;
  if (p == 0x08) return 1253;
  if (p == 0x1F) return 1254;
  if (in(p, {0x25, 0x26, 0x27})) return 1257;
  if (p == 0x0D) return 1255;
  if (p == 0x01) return 1256;
  if (p == 0x04) {
    if (lang == 0x0404 || lang == 0x0C04) return 950;
    if (lang == 0x0804) return 936;
    return 0;
  }
  if (p == 0x11) return 932;
  if (p == 0x12) {
    if (lang == 0x0812) return 1361;
    if (lang == 0x0412) return 949;
    return 0;
  }
  if (lang == 0x041E) return 874;
  return 0;
}

}  // namespace vextrel
