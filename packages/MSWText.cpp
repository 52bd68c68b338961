/*
 * Loads a plain text file: finds its encoding, decodes it to UTF-16 and writes it as paragraphs,
 * either line by line or, for markup, as the character data between tags. A byte-order mark
 * decides the encoding first; without one a sample is tested as UTF-8, then as UTF-32 and UTF-16,
 * and last by the optional uchardet library. IsText and LoadFromStream share this sniffing but
 * differ in the fallback they pass: -1 makes undecided bytes "not text", while the document's code
 * page lets them load. A code page of 0 or less means failure throughout.
 */
#include "packages/MSWText.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "framework/CodePages.h"
#include "framework/TextSink.h"
#include "markup/HTMLEntities.h"

#if VEXTREL_HAVE_UCHARDET
#include <uchardet.h>

#include "framework/SharedLibrary.h"

#ifndef VEXTREL_UCHARDET_SONAME
#define VEXTREL_UCHARDET_SONAME "libuchardet.so.0"
#endif
#endif

namespace vextrel {

namespace {

constexpr int kUtf32LE = 12000;
constexpr int kUtf32BE = 12001;
// Sniffing looks at no more than the first 65536 bytes, a multiple of 4, so a cut sample never
// splits a UTF-16 or UTF-32 unit.
constexpr size_t kSample = size_t(64) << 10;

// The encoding named by a byte-order mark and its length; 0 when there is none.
int BomCodePage(const uint8_t* d, size_t n, size_t& bom) {
  bom = 0;
  // Must come before the two-byte marks: FF FE 00 00 also begins with the UTF-16LE mark FF FE.
  if (n >= 4 && d[0] == 0xFF && d[1] == 0xFE && d[2] == 0 && d[3] == 0) return bom = 4, kUtf32LE;
  if (n >= 4 && d[0] == 0 && d[1] == 0 && d[2] == 0xFE && d[3] == 0xFF) return bom = 4, kUtf32BE;
  if (n >= 3 && d[0] == 0xEF && d[1] == 0xBB && d[2] == 0xBF) return bom = 3, CP_UTF8;
  if (n >= 2 && d[0] == 0xFF && d[1] == 0xFE) return bom = 2, CP_UTF16LE;
  if (n >= 2 && d[0] == 0xFE && d[1] == 0xFF) return bom = 2, CP_UTF16BE;
  return 0;
}

// A control character that no text holds (tab, line ends, form feed, escape and the
// vertical tab are text).
bool IsBinaryControl(uint32_t c) {
  return c < 0x20 && c != 9 && c != 10 && c != 13 && c != 12 && c != 27 && c != 11;
}

// Valid UTF-8 without binary controls; a sequence cut by the end of a sample is allowed.
bool CleanUtf8(const uint8_t* d, size_t n, bool cut, bool& ascii) {
  ascii = true;
  size_t i = 0;
  while (i < n) {
    const uint8_t c = d[i];
    if (c < 0x80) {
      if (IsBinaryControl(c)) return false;
      ++i;
      continue;
    }
    ascii = false;
    // C0 and C1 could only start overlong forms, and F5 and above would pass U+10FFFF, so they get
    // length 0 and are refused.
    size_t len = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (!len) return false;
    // In a cut sample the incomplete tail is accepted unchecked; in a complete text it means the
    // bytes are not UTF-8.
    if (i + len > n) return cut;
    for (size_t k = 1; k < len; ++k)
      if ((d[i + k] & 0xC0) != 0x80) return false;
    if (c == 0xE0 && d[i + 1] < 0xA0) return false;   // overlong
    if (c == 0xED && d[i + 1] >= 0xA0) return false;  // surrogates
    // F0 followed by 80 to 8F would be an overlong form of a character below U+10000.
    if (c == 0xF0 && d[i + 1] < 0x90) return false;
    // F4 followed by 90 or more would lie above U+10FFFF.
    if (c == 0xF4 && d[i + 1] >= 0x90) return false;
    i += len;
  }
  return true;
}

// Units of width bytes (2 or 4) that decode to text without binary controls and, for
// UTF-16 without a mark, whose ASCII gives the zero bytes away.
bool CleanWide(const uint8_t* d, size_t n, int width, bool bigEndian, bool needZeros) {
  // A single unit is too little evidence.
  if (n < static_cast<size_t>(width) * 2) return false;
  size_t zeros = 0, units = n / width;
  for (size_t i = 0; i + width <= n; i += width) {
    uint32_t u = 0;
    for (int k = 0; k < width; ++k) u |= uint32_t(d[i + k]) << (8 * (bigEndian ? width - 1 - k : k));
    // The range test also separates the widths: UTF-16LE "AB" is 41 00 42 00, which as one
    // UTF-32LE unit is 0x00420041, far above 0x10FFFF.
    if (u == 0 || IsBinaryControl(u) || u > 0x10FFFF) return false;
    if (width == 2 && u >= 0xDC00 && u <= 0xDFFF && (i < 2)) return false;
    if (u < 0x80) ++zeros;
  }
  // At least half the units must be ASCII, for example 5 of 10. This settles the byte order, since
  // "A" read the wrong way round is 0x4100, a valid character that the other tests let through.
  return !needZeros || zeros * 2 >= units;
}

#if VEXTREL_HAVE_UCHARDET
// The detector, loaded by the first text that is neither UTF-8 nor wide (most runs read none);
// nullptr when it is not installed, such text then read in the fallback code page.
struct TDetector {
  decltype(&::uchardet_new) create;
  decltype(&::uchardet_handle_data) handle_data;
  decltype(&::uchardet_data_end) data_end;
  decltype(&::uchardet_get_charset) get_charset;
  decltype(&::uchardet_delete) destroy;
};

const TDetector* Detector() {
  // A function-local static, so the library is looked up once and the result, success or failure,
  // is kept for the rest of the run.
  static const TLibraryTable<TDetector> loaded = LoadLibraryTable<TDetector>(
      VEXTREL_UCHARDET_SONAME,
      [](TSharedLibrary& lib, TDetector& f) {
        lib.Bind("uchardet_new", f.create);
        lib.Bind("uchardet_handle_data", f.handle_data);
        lib.Bind("uchardet_data_end", f.data_end);
        lib.Bind("uchardet_get_charset", f.get_charset);
        lib.Bind("uchardet_delete", f.destroy);
      },
      "not installed", "incomplete");
  return loaded.Functions();
}
#endif

// The detector's code page for 8-bit or CJK text, 0 when it names none the code-page layer
// converts.
int DetectLegacy(const uint8_t* d, size_t n) {
#if VEXTREL_HAVE_UCHARDET
  const TDetector* detector = Detector();
  if (!detector) return 0;
  // From here on the handle has to reach destroy, so the steps below nest and do not return early.
  uchardet_t ud = detector->create();
  if (!ud) return 0;
  int cp = 0;
  if (detector->handle_data(ud, reinterpret_cast<const char*>(d), std::min(n, kSample)) == 0) {
    // The detector has to be told that the data ended before it is asked for a charset.
    detector->data_end(ud);
    const char* name = detector->get_charset(ud);
    if (name && *name) {
      // Copies the name, which belongs to the detector and must not be used after destroy.
      std::string s = LowerCase(name);
      if (s == "iso-8859-1" || s == "ascii") s = "windows-1252";  // its superset, as browsers read it
      cp = CodePageFromName(s);
      if (cp && !IsCodePageSupported(cp)) cp = 0;
    }
  }
  detector->destroy(ud);
  return cp;
#else
  (void)d;
  (void)n;
  return 0;
#endif
}

// Assembles width bytes into one value: 41 00 gives 0x0041 little-endian and 0x4100 big-endian. A
// 4-byte value may come out negative, so Decode casts it back to unsigned.
int Unit(const uint8_t* p, int width, bool bigEndian) {
  uint32_t u = 0;
  for (int k = 0; k < width; ++k) u |= uint32_t(p[k]) << (8 * (bigEndian ? width - 1 - k : k));
  return static_cast<int>(u);
}

// The whole text as UTF-16.
std::u16string Decode(const uint8_t* d, size_t n, int cp) {
  std::u16string out;
  if (cp == CP_UTF8) {
    AppendUtf8ToUtf16(out, std::string_view(reinterpret_cast<const char*>(d), n));
  } else if (cp == CP_UTF16LE || cp == CP_UTF16BE) {
    // An odd last byte is dropped. Units are copied as they are, so surrogate pairs stay intact.
    out.resize(n / 2);
    for (size_t i = 0; i < n / 2; ++i) out[i] = static_cast<char16_t>(Unit(d + 2 * i, 2, cp == CP_UTF16BE));
  } else if (cp == kUtf32LE || cp == kUtf32BE) {
    out.reserve(n / 4);
    for (size_t i = 0; i + 4 <= n; i += 4) {
      const uint32_t u = static_cast<uint32_t>(Unit(d + i, 4, cp == kUtf32BE));
      // Surrogates and values above U+10FFFF are no characters in UTF-32 and become U+FFFD.
      AppendCodePoint(out, u <= 0x10FFFF && (u < 0xD800 || u > 0xDFFF) ? u : 0xFFFD);
    }
  } else {
    AppendAnsiToUnicode(out, std::string_view(reinterpret_cast<const char*>(d), n), cp);
  }
  return out;
}

// The encoding of text without a mark, 0 when the bytes are no clean text.
int SniffCodePage(const uint8_t* d, size_t n, int fallback) {
  const size_t m = std::min(n, kSample);
  const bool cut = m < n;
  bool ascii = false;
  // UTF-8 goes first because its strict byte patterns seldom fit other encodings by chance; pure
  // ASCII is reported as UTF-8 too.
  if (CleanUtf8(d, m, cut, ascii)) return CP_UTF8;
  // None of the 8-bit encodings tried further down uses a zero byte in text, so with one present
  // the bytes are wide text or no text at all.
  if (std::memchr(d, 0, m)) {
    // A complete text whose length is no multiple of 4 cannot be UTF-32.
    if (m % 4 == 0 || cut) {
      if (CleanWide(d, m & ~size_t(3), 4, false, false)) return kUtf32LE;
      if (CleanWide(d, m & ~size_t(3), 4, true, false)) return kUtf32BE;
    }
    if (CleanWide(d, m & ~size_t(1), 2, false, true)) return CP_UTF16LE;
    if (CleanWide(d, m & ~size_t(1), 2, true, true)) return CP_UTF16BE;
    return 0;
  }
  for (size_t i = 0; i < m; ++i)
    if (IsBinaryControl(d[i])) return 0;
  // Reached by bytes that are neither UTF-8 nor wide and hold no binary controls; the detector's
  // answer takes precedence over the fallback.
  if (int cp = DetectLegacy(d, n)) return cp;
  return fallback;
}

bool LooksLikeXml(std::u16string_view t) {
  size_t i = 0;
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\r' || t[i] == '\n' || t[i] == 0xFEFF)) ++i;
  if (t.compare(i, 5, u"<?xml") == 0) return true;
  // A '<' followed by a letter or '!' is enough, so HTML and fragments without a declaration count
  // as markup. "< 5" does not.
  return i + 1 < t.size() && t[i] == '<' &&
         ((t[i + 1] >= 'A' && t[i + 1] <= 'Z') || (t[i + 1] >= 'a' && t[i + 1] <= 'z') || t[i + 1] == '!');
}

// Appends the character data of s with its references decoded.
void AppendDecoded(std::u16string& out, std::u16string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const size_t amp = s.find(u'&', i);
    if (amp == std::u16string_view::npos) {
      out.append(s.substr(i));
      break;
    }
    out.append(s.substr(i, amp - i));
    const size_t semi = s.find(u';', amp);
    // A semicolon more than 40 units away belongs to later text. The ampersand is then kept as a
    // character and the scan resumes right after it, as for any reference that fails to decode.
    if (semi == std::u16string_view::npos || semi - amp > 40) {
      out += u'&';
      i = amp + 1;
      continue;
    }
    std::u16string_view name = s.substr(amp + 1, semi - amp - 1);
    char32_t cp[2] = {0, 0};
    bool ok = false;
    if (!name.empty() && name[0] == '#') {
      uint32_t v = 0;
      const bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
      // At least one digit is required, so "&#;" and "&#x;" stay as written.
      ok = name.size() > (hex ? 2u : 1u);
      for (size_t k = hex ? 2 : 1; ok && k < name.size(); ++k) {
        const char16_t c = name[k];
        const int digit = c >= '0' && c <= '9'          ? c - '0'
                          : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                        : -1;
        // The range is tested before each multiplication, so v cannot overflow: it reaches at most
        // 0x10FFFF * 16 + 15.
        if (digit < 0 || v > 0x10FFFF) ok = false;
        else v = v * (hex ? 16 : 10) + static_cast<uint32_t>(digit);
      }
      // "&#x41;" gives 65, the letter A. "&#1114112;" is one past the last code point and becomes
      // U+FFFD.
      if (ok) cp[0] = v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF) ? v : 0xFFFD;
    } else {
      std::string ascii;
      for (char16_t c : name) ascii += c < 0x80 ? static_cast<char>(c) : '?';
      // Some entities stand for two code points; the second stays 0 for the others.
      ok = LookupHTMLEntity(ascii, cp) > 0;
    }
    if (!ok) {
      out += u'&';
      i = amp + 1;
      continue;
    }
    AppendCodePoint(out, cp[0]);
    if (cp[1]) AppendCodePoint(out, cp[1]);
    i = semi + 1;
  }
}

// Writes the runs of character data of XML text, each trimmed, as paragraphs.
void WriteXml(TTextWriter& w, std::u16string_view t) {
  // Text gathers here until a tag flushes it. Comments, processing instructions and declarations
  // do not flush, so "ab<!--x-->cd" comes out as one paragraph "abcd".
  std::u16string run;
  auto flush = [&]() {
    size_t b = 0, e = run.size();
    auto blank = [](char16_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (b < e && blank(run[b])) ++b;
    while (e > b && blank(run[e - 1])) --e;
    // A run of nothing but white space, such as the indentation between tags, writes no paragraph.
    if (e > b) {
      w.BeginParagraph();
      w.Text(std::u16string_view(run).substr(b, e - b));
      w.EndParagraph();
    }
    run.clear();
  };
  size_t i = 0;
  while (i < t.size() && !w.Full()) {
    const size_t lt = t.find(u'<', i);
    AppendDecoded(run, t.substr(i, lt == std::u16string_view::npos ? std::u16string_view::npos : lt - i));
    if (lt == std::u16string_view::npos) break;
    auto skipTo = [&](std::u16string_view end) {
      const size_t at = t.find(end, lt);
      return at == std::u16string_view::npos ? t.size() : at + end.size();
    };
    // Tested before the general "<!" case, which would stop at the first '>' inside the section.
    // The content is appended undecoded, since references have no meaning there.
    if (t.compare(lt, 9, u"<![CDATA[") == 0) {
      const size_t end = t.find(u"]]>", lt + 9);
      run.append(
          t.substr(lt + 9, end == std::u16string_view::npos ? std::u16string_view::npos : end - lt - 9));
      i = end == std::u16string_view::npos ? t.size() : end + 3;
      continue;
    }
    if (t.compare(lt, 4, u"<!--") == 0) {
      i = skipTo(u"-->");
      continue;
    }
    if (t.compare(lt, 2, u"<?") == 0) {
      i = skipTo(u"?>");
      continue;
    }
    if (t.compare(lt, 2, u"<!") == 0) {
      // A declaration; an internal subset in brackets ends with "]>".
      const size_t gt = t.find(u'>', lt);
      const size_t bracket = t.find(u'[', lt);
      // A bracket counts only when it comes before the first '>', so one in later text does not
      // turn a simple declaration into one with a subset.
      i = bracket != std::u16string_view::npos && bracket < gt ? skipTo(u"]>") : skipTo(u">");
      continue;
    }
    // An element's tag: attribute values may hold '>'.
    size_t k = lt + 1;
    char16_t quote = 0;
    // In <a title="x>y"> the first '>' lies inside the quotes and does not end the tag.
    while (k < t.size() && (quote || t[k] != '>')) {
      if (quote && t[k] == quote) quote = 0;
      else if (!quote && (t[k] == '"' || t[k] == '\'')) quote = t[k];
      ++k;
    }
    flush();
    i = k < t.size() ? k + 1 : t.size();
  }
  // Writes the text after the last tag, or all of it when there was no tag.
  flush();
}

// Writes each line of plain text as a paragraph.
void WriteLines(TTextWriter& w, std::u16string_view t) {
  size_t i = 0;
  while (i < t.size() && !w.Full()) {
    size_t e = i;
    while (e < t.size() && t[e] != '\n' && t[e] != '\r') ++e;
    w.BeginParagraph();
    // An empty line still makes a paragraph, which keeps the spacing of the text.
    if (e > i) w.Text(t.substr(i, e - i));
    w.EndParagraph();
    // CR LF counts as one line end, so "a\r\n\r\nb" gives "a", an empty paragraph and "b". A final
    // line end adds no extra paragraph.
    if (e < t.size() && t[e] == '\r' && e + 1 < t.size() && t[e + 1] == '\n') ++e;
    i = e + 1;
  }
}

}  // namespace

bool TPlainTextDocument::DetectorBuiltIn() {
#if VEXTREL_HAVE_UCHARDET
  return Detector() != nullptr;
#else
  return false;
#endif
}

bool TPlainTextDocument::IsText(const uint8_t* d, size_t n) {
  if (n == 0) return false;
  size_t bom = 0;
  if (BomCodePage(d, n, bom)) return true;
  return SniffCodePage(d, n, -1) > 0;
}

void TPlainTextDocument::LoadFromStream(TStream& stream) {
  ClearInternalLists();
  xml_ = false;
  codePage_ = 0;
  // A position past the end counts as nothing left, so the cast cannot yield a huge size.
  const uint64_t left = static_cast<uint64_t>(std::max<int64_t>(stream.Size() - stream.Position(), 0));
  if (left > MaxDecompressedSize())
    throw Exception(Format("File %s is larger than the limit for text", {FileName()}), TErrorKind::Limit);
  std::string own;
  const uint8_t* d = nullptr;
  size_t n = static_cast<size_t>(left);
  // Memory streams are read in place without a copy; otherwise own holds the bytes and must live
  // as long as d is used.
  if (const uint8_t* mem = stream.Memory()) {
    d = mem + stream.Position();
  } else {
    own = stream.ReadRest(static_cast<size_t>(MaxDecompressedSize()));
    d = reinterpret_cast<const uint8_t*>(own.data());
    n = own.size();
  }
  size_t bom = 0;
  int cp = BomCodePage(d, n, bom);
  if (!cp) cp = SniffCodePage(d, n, AnsiCodePage());
  if (cp <= 0) throw Exception(Format("File %s is not valid text", {FileName()}), TErrorKind::Damaged);
  codePage_ = cp;
  // The mark's bytes are left out of the text.
  const std::u16string text = Decode(d + bom, n - bom, cp);
  // The code page is known and the bytes have been checked by now even if no text is wanted; xml_
  // then stays false.
  if (!ParseItems().Contains(wpiText)) return;
  TTextWriter& w = BodyWriter();
  w.SetSkipEmptyFrame(true);  // plain text output: the lines alone
  w.BeginDocument();
  xml_ = LooksLikeXml(text);
  if (xml_) WriteXml(w, text);
  else WriteLines(w, text);
  w.EndDocument();
}

}  // namespace vextrel
