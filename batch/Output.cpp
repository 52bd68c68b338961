#include "batch/Output.h"

#include <cstdio>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "framework/CodePages.h"

namespace vextrel::batch {

namespace {
// Writes code point c in the format; returns the new end.
char* PutChar(char* o, char32_t c, TMSTextFormating format) {
  if (format == tfPlainText || c < 0x80) {
    if (c < 0x80) {
      *o++ = static_cast<char>(c);
    } else if (c < 0x800) {
      *o++ = static_cast<char>(0xC0 | (c >> 6));
      *o++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      *o++ = static_cast<char>(0xE0 | (c >> 12));
      *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *o++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      *o++ = static_cast<char>(0xF0 | (c >> 18));
      *o++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *o++ = static_cast<char>(0x80 | (c & 0x3F));
    }
    return o;
  }
  if (format == tfHTML) return o + std::snprintf(o, 12, "&#%u;", static_cast<unsigned>(c));
  // RTF: signed 16-bit values, a supplementary character as its surrogate pair.
  auto unit = [&](unsigned u) {
    o += std::snprintf(o, 10, "\\u%d?", u > 32767 ? static_cast<int>(u) - 65536 : static_cast<int>(u));
  };
  if (c >= 0x10000) {
    unit(0xD800 + ((c - 0x10000) >> 10));
    unit(0xDC00 + ((c - 0x10000) & 0x3FF));
  } else {
    unit(c);
  }
  return o;
}
}  // namespace

void TextEncoder::Append(std::string& out, std::u16string_view text) {
  const size_t base = out.size();
  out.resize(base + MaxBytes(text.size()));
  char* o = Write(out.data() + base, text);
  out.resize(static_cast<size_t>(o - out.data()));
}

char* TextEncoder::Write(char* o, std::u16string_view text) {
  // Room for the longest form of every unit ("\u-10179?" or "&#1114111;" at most; three
  // bytes of UTF-8 per unit, four per surrogate pair) is the caller's.
  const char16_t* p = text.data();
  const char16_t* const end = p + text.size();
  while (p < end) {
#if defined(__SSE2__)
    if (!pendingHigh_ && !pendingCR_) {
      // Eight units at a time while they are ASCII and not CR: they go out unchanged.
      const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
      const __m128i cr = _mm_set1_epi16(0x0D);
      while (end - p >= 8) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i special = _mm_or_si128(
            _mm_xor_si128(_mm_cmpeq_epi16(_mm_and_si128(v, high), _mm_setzero_si128()), _mm_set1_epi16(-1)),
            _mm_cmpeq_epi16(v, cr));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(special));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_packus_epi16(v, v));
        if (mask != 0) {
          // The units before the first special one are out; that one goes the long way.
          const unsigned ascii = static_cast<unsigned>(__builtin_ctz(mask)) / 2;
          p += ascii;
          o += ascii;
          break;
        }
        p += 8;
        o += 8;
      }
      if (p >= end) break;
    }
#endif
    char32_t c = *p++;
    if (pendingHigh_) {
      char16_t hi = pendingHigh_;
      pendingHigh_ = 0;
      if (c >= 0xDC00 && c <= 0xDFFF) {
        c = 0x10000 + ((hi - 0xD800) << 10) + (c - 0xDC00);
      } else {
        --p;  // a lone high surrogate: replace it, then read this unit again
        c = 0xFFFD;
      }
    } else if (c >= 0xD800 && c <= 0xDBFF) {
      pendingHigh_ = static_cast<char16_t>(c);
      continue;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (format_ == tfPlainText) {
      if (pendingCR_) {
        pendingCR_ = false;
        if (c != u'\n') *o++ = '\r';
      }
      if (c == u'\r') {
        pendingCR_ = true;
        continue;
      }
    }
    o = PutChar(o, c, format_);
  }
  return o;
}

void TextEncoder::Finish(std::string& out) {
  if (pendingHigh_) {
    pendingHigh_ = 0;
    Append(out, u"\uFFFD");
  }
  if (pendingCR_) out.push_back('\r');
  pendingCR_ = false;
}

std::string EncodeText(std::u16string_view text, TMSTextFormating format) {
  std::string out;
  TextEncoder e(format);
  e.Append(out, text);
  e.Finish(out);
  return out;
}

void AppendJsonString(std::string& out, std::string_view s) {
  out.push_back('"');
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    const char* rep = nullptr;
    char buf[8];
    if (c == '"') rep = "\\\"";
    else if (c == '\\') rep = "\\\\";
    else if (c == '\n') rep = "\\n";
    else if (c == '\r') rep = "\\r";
    else if (c == '\t') rep = "\\t";
    else if (c < 0x20 || c == 0x7F) {
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      rep = buf;
    }
    if (rep) {
      out.append(s.substr(start, i - start));
      out.append(rep);
      start = i + 1;
    }
  }
  out.append(s.substr(start));
  out.push_back('"');
}

}  // namespace vextrel::batch
