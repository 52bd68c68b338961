#include "cli/Output.h"

#include <cstdio>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "framework/CodePages.h"

namespace vextrel::cli {

namespace {
void AppendUtf8(std::string& out, char32_t c) {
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
}  // namespace

void TextEncoder::Append(std::string& out, std::u16string_view text) {
  out.reserve(out.size() + text.size() + text.size() / 8);
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c < 0x80 && c != u'\r' && !pendingHigh_ && !pendingCR_) {
      // Runs of ASCII go out unchanged in every format.
      size_t j = i + 1;
#if defined(__SSE2__)
      // Eight units at a time while they are ASCII and not CR.
      const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
      const __m128i cr = _mm_set1_epi16(0x0D);
      // The bound keeps each 16-byte load inside text; the scalar loop below takes the rest and
      // finds the exact end of the run.
      while (j + 8 <= text.size()) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + j));
        // All-ones where the unit is ASCII and not CR.
        __m128i ok = _mm_cmpeq_epi16(_mm_and_si128(v, high), _mm_setzero_si128());
        ok = _mm_andnot_si128(_mm_cmpeq_epi16(v, cr), ok);
        if (_mm_movemask_epi8(ok) != 0xFFFF) break;
        j += 8;
      }
#endif
      while (j < text.size() && text[j] < 0x80 && text[j] != u'\r') ++j;
      // The output grows once for the whole run. The write pointer is taken after resize, which
      // may move the buffer.
      size_t base = out.size();
      out.resize(base + (j - i));
      char* o = out.data() + base;
      size_t k = i;
#if defined(__SSE2__)
      for (; k + 8 <= j; k += 8, o += 8) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + k));
        // Packs eight units into eight bytes. Saturation cannot alter them, as the scan has shown
        // each to be below 0x80.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_packus_epi16(v, v));
      }
#endif
      for (; k < j; ++k) *o++ = static_cast<char>(text[k]);
      // The loop's ++i then lands on j, the first unit not copied.
      i = j - 1;
      continue;
    }
    if (pendingHigh_) {
      char16_t high = pendingHigh_;
      pendingHigh_ = 0;
      if (c >= 0xDC00 && c <= 0xDFFF) {
        // For example D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        c = 0x10000 + ((high - 0xD800) << 10) + (c - 0xDC00);
      } else {
        // At i == 0 the index wraps around, and the loop's ++i brings it back to 0.
        --i;  // a lone high surrogate: replace it, then read this unit again
        c = 0xFFFD;
      }
    } else if (c >= 0xD800 && c <= 0xDBFF) {
      pendingHigh_ = static_cast<char16_t>(c);
      continue;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (format_ == tfPlainText) {
      // A CR is held until the next character is known: CR LF goes out as LF alone, while a CR
      // before anything else is kept.
      if (pendingCR_) {
        pendingCR_ = false;
        if (c != u'\n') out.push_back('\r');
      }
      if (c == u'\r') {
        pendingCR_ = true;
        continue;
      }
      AppendUtf8(out, c);
    } else if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (format_ == tfHTML) {
      char buf[16];
      int n = std::snprintf(buf, sizeof buf, "&#%u;", static_cast<unsigned>(c));
      out.append(buf, static_cast<size_t>(n));
    } else {
      // RTF: signed 16-bit values, a supplementary character as its surrogate pair.
      auto unit = [&](unsigned u) {
        char buf[16];
        int n = std::snprintf(buf, sizeof buf, "\\u%d?", u > 32767 ? static_cast<int>(u) - 65536 : static_cast<int>(u));
        out.append(buf, static_cast<size_t>(n));
      };
      if (c >= 0x10000) {
        unit(0xD800 + ((c - 0x10000) >> 10));
        unit(0xDC00 + ((c - 0x10000) & 0x3FF));
      } else {
        unit(c);
      }
    }
  }
}

void TextEncoder::Finish(std::string& out) {
  if (pendingHigh_) {
    // Cleared before the call, or Append would replace the lone surrogate itself and then add this
    // U+FFFD as a second one. In plain text Append also writes a held CR first, which keeps the
    // order.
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

// Stretches that need no escape are copied in one piece, with start marking the first byte not yet
// copied. For a"b the quote at index 1 sends out a and \", start becomes 2, and the last append
// adds b. Bytes from 0x80 up are copied as they are, so s has to be UTF-8 for the result to be
// valid JSON.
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

}  // namespace vextrel::cli
