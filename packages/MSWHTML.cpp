#include "packages/MSWHTML.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "framework/CodePages.h"
#include "framework/KxWUtils.h"
#include "framework/TextSink.h"
#include "markup/HTMLEntities.h"
#include "markup/KxWMime.h"

namespace vextrel {

namespace {

const char* kNotMHTML = "Not valid MHTML document.";
// A mapped file is told to give back what has been read in steps of this size.

inline bool IsSpace(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
inline bool IsAlpha(uint8_t c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
inline bool IsAlnum(uint8_t c) { return IsAlpha(c) || (c >= '0' && c <= '9'); }
inline uint8_t Lower(uint8_t c) { return c >= 'A' && c <= 'Z' ? uint8_t(c + 32) : c; }

bool StartsWithNoCase(const uint8_t* p, const uint8_t* end, std::string_view s) {
  if (size_t(end - p) < s.size()) return false;
  for (size_t i = 0; i < s.size(); ++i)
    if (Lower(p[i]) != uint8_t(s[i])) return false;
  return true;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(uint8_t(a[i])) != Lower(uint8_t(b[i]))) return false;
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(uint8_t(s.front()))) s.remove_prefix(1);
  while (!s.empty() && IsSpace(uint8_t(s.back()))) s.remove_suffix(1);
  return s;
}

// The code page the charset label names, 0 when unknown.
int CharsetCodePage(std::string_view label) {
  label = Trim(label);
  if (label.size() >= 2 && (label.front() == '"' || label.front() == '\'')) label = label.substr(1);
  while (!label.empty() && (label.back() == '"' || label.back() == '\'' || label.back() == ';'))
    label.remove_suffix(1);
  const int cp = CodePageFromName(Trim(label));
  return cp == CP_UTF8 || IsCodePageSupported(cp) ? cp : 0;
}

// "charset=..." inside a Content-Type value.
std::string_view CharsetParam(std::string_view v) {
  for (size_t i = 0; i + 8 <= v.size(); ++i) {
    if (!EqualNoCase(v.substr(i, 7), "charset")) continue;
    size_t j = i + 7;
    while (j < v.size() && IsSpace(uint8_t(v[j]))) ++j;
    if (j >= v.size() || v[j] != '=') continue;
    ++j;
    while (j < v.size() && IsSpace(uint8_t(v[j]))) ++j;
    size_t k = j;
    if (k < v.size() && (v[k] == '"' || v[k] == '\'')) {
      const char q = v[k];
      size_t e = v.find(q, k + 1);
      return v.substr(k + 1, e == std::string_view::npos ? std::string_view::npos : e - k - 1);
    }
    while (k < v.size() && !IsSpace(uint8_t(v[k])) && v[k] != ';' && v[k] != '"' && v[k] != '\'') ++k;
    return v.substr(j, k - j);
  }
  return {};
}

// One tag's attributes as raw byte views (values still carry their references).
struct Attribute {
  std::string_view name, value;
};

// Parses the attributes from p (just after the tag name) to the tag's '>'; returns the
// position after '>' (end when the tag is not closed) and whether it ends with "/>".
const uint8_t* ParseAttributes(const uint8_t* p, const uint8_t* end, std::vector<Attribute>* out,
                               bool& selfClosing) {
  selfClosing = false;
  while (p < end) {
    while (p < end && (IsSpace(*p) || *p == '/')) {
      selfClosing = *p == '/';
      ++p;
    }
    if (p >= end) break;
    if (*p == '>') return p + 1;
    selfClosing = false;
    const uint8_t* n = p;
    ++p;  // a name may start with '='
    while (p < end && !IsSpace(*p) && *p != '/' && *p != '>' && *p != '=') ++p;
    std::string_view name(reinterpret_cast<const char*>(n), size_t(p - n));
    while (p < end && IsSpace(*p)) ++p;
    std::string_view value;
    if (p < end && *p == '=') {
      ++p;
      while (p < end && IsSpace(*p)) ++p;
      if (p < end && (*p == '"' || *p == '\'')) {
        const uint8_t q = *p++;
        const uint8_t* e = static_cast<const uint8_t*>(std::memchr(p, q, size_t(end - p)));
        if (!e) return end;
        value = std::string_view(reinterpret_cast<const char*>(p), size_t(e - p));
        p = e + 1;
      } else {
        const uint8_t* v = p;
        while (p < end && !IsSpace(*p) && *p != '>') ++p;
        value = std::string_view(reinterpret_cast<const char*>(v), size_t(p - v));
      }
    }
    if (out && out->size() < 64) out->push_back({name, value});
  }
  return end;
}

// Windows-1252 meanings of the references &#128; to &#159;.
const char16_t kC1[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                          0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                          0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                          0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};

// Decodes the character reference at p ('&'); returns the position after it, or p when
// there is none (the '&' is then text).
const uint8_t* DecodeReference(const uint8_t* p, const uint8_t* end, std::u16string& out) {
  const uint8_t* q = p + 1;
  if (q < end && *q == '#') {
    ++q;
    const bool hex = q < end && (*q == 'x' || *q == 'X');
    if (hex) ++q;
    const uint8_t* digits = q;
    uint32_t v = 0;
    while (q < end) {
      int d;
      if (*q >= '0' && *q <= '9') d = *q - '0';
      else if (hex && (*q | 0x20) >= 'a' && (*q | 0x20) <= 'f') d = (*q | 0x20) - 'a' + 10;
      else break;
      if (v <= 0x10FFFF) v = v * (hex ? 16 : 10) + uint32_t(d);
      ++q;
    }
    if (q == digits) return p;
    if (q < end && *q == ';') ++q;
    if (v == 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) v = 0xFFFD;
    else if (v >= 0x80 && v < 0xA0) v = kC1[v - 0x80];
    AppendCodePoint(out, char32_t(v));
    return q;
  }
  const uint8_t* name = q;
  while (q < end && IsAlnum(*q) && q - name < 40) ++q;
  if (q == name) return p;
  char32_t cps[2];
  std::string_view full(reinterpret_cast<const char*>(name), size_t(q - name));
  if (q < end && *q == ';') {
    if (int n = LookupHTMLEntity(full, cps)) {
      for (int i = 0; i < n; ++i) AppendCodePoint(out, cps[i]);
      return q + 1;
    }
  }
  // Without ';': the longest name that HTML also knows in that form (&amp, &copy, &eacute).
  for (size_t len = std::min<size_t>(full.size(), 8); len >= 2; --len) {
    bool legacy = false;
    int n = LookupHTMLEntity(full.substr(0, len), cps, &legacy);
    if (n && legacy) {
      for (int i = 0; i < n; ++i) AppendCodePoint(out, cps[i]);
      return name + len;
    }
  }
  return p;
}

// Text of an attribute value with its references decoded (UTF-8 or the page's bytes).
std::u16string AttributeText(std::string_view v, int cp) {
  std::u16string out;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(v.data());
  const uint8_t* end = p + v.size();
  while (p < end) {
    const uint8_t* amp = static_cast<const uint8_t*>(std::memchr(p, '&', size_t(end - p)));
    const uint8_t* e = amp ? amp : end;
    std::string_view run(reinterpret_cast<const char*>(p), size_t(e - p));
    if (cp == CP_UTF8) AppendUtf8ToUtf16(out, run);
    else AppendAnsiToUnicode(out, run, cp);
    p = e;
    if (p < end) {
      const uint8_t* after = DecodeReference(p, end, out);
      if (after == p) {
        out.push_back(u'&');
        ++p;
      } else {
        p = after;
      }
    }
  }
  return out;
}

// Collapses runs of white space into one space and trims the ends.
std::u16string Collapsed(std::u16string_view s) {
  std::u16string out;
  bool space = false;
  for (char16_t c : s) {
    if (c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f') {
      space = !out.empty();
      continue;
    }
    if (space) out.push_back(u' ');
    space = false;
    out.push_back(c);
  }
  return out;
}

// Elements by what they do to the text.
enum Kind : uint8_t {
  kInline,
  kBlock,
  kBreak,
  kCell,
  kRow,
  kPre,
  kRaw,
  kTitle,
  kTextArea,
  kPlainText,
  kTemplate,
  kHead,
  kBody,
  kMeta,
  kHeadOnly,
  kImage
};

Kind KindOf(std::string_view n) {
  switch (n.size()) {
    case 1:
      if (n == "p") return kBlock;
      break;
    case 2:
      if (n == "br") return kBreak;
      if (n == "td" || n == "th") return kCell;
      if (n == "tr") return kRow;
      if (n == "li" || n == "dd" || n == "dt" || n == "dl" || n == "ol" || n == "ul" || n == "hr")
        return kBlock;
      if (n[0] == 'h' && n[1] >= '1' && n[1] <= '6') return kBlock;
      break;
    case 3:
      if (n == "pre" || n == "xmp") return n == "xmp" ? kRaw : kPre;
      if (n == "div" || n == "nav" || n == "dir") return kBlock;
      if (n == "img") return kImage;
      break;
    case 4:
      if (n == "head") return kHead;
      if (n == "body") return kBody;
      if (n == "meta") return kMeta;
      if (n == "html" || n == "form" || n == "main" || n == "menu") return kBlock;
      if (n == "link" || n == "base") return kHeadOnly;
      break;
    case 5:
      if (n == "style") return kRaw;
      if (n == "title") return kTitle;
      if (n == "table" || n == "tbody" || n == "thead" || n == "tfoot" || n == "aside") return kBlock;
      break;
    case 6:
      if (n == "script" || n == "iframe") return kRaw;
      if (n == "center" || n == "figure" || n == "footer" || n == "header" || n == "hgroup" ||
          n == "legend" || n == "option" || n == "dialog")
        return kBlock;
      break;
    case 7:
      if (n == "listing") return kPre;
      if (n == "noembed") return kRaw;
      if (n == "address" || n == "article" || n == "caption" || n == "details" || n == "section" ||
          n == "summary")
        return kBlock;
      break;
    case 8:
      if (n == "textarea") return kTextArea;
      if (n == "noframes") return kRaw;
      if (n == "template") return kTemplate;
      if (n == "fieldset" || n == "frameset") return kBlock;
      if (n == "basefont" || n == "bgsound") return kHeadOnly;
      break;
    case 9:
      if (n == "plaintext") return kPlainText;
      break;
    case 10:
      if (n == "blockquote" || n == "figcaption") return kBlock;
      break;
    default: break;
  }
  return kInline;
}

}  // namespace

class THTMLDocument::Parser {
 public:
  Parser(THTMLDocument& doc, const uint8_t* data, size_t size, int cp, TStream* source, int64_t base)
      : doc_(doc),
        release_(source, base),
        begin_(data),
        p_(data),
        end_(data + size),
        cp_(cp),
        w_(doc.BodyWriter()),
        wantText_(doc.ParseItems().Contains(wpiText)),
        wantInfo_(doc.ParseItems().Contains(wpiSummaryInformation)) {}

  void Run();

 private:
  void Text(const uint8_t* p, const uint8_t* e);
  void PreText(const uint8_t* p, const uint8_t* e);
  void AppendRun(const uint8_t* p, size_t n);
  void AppendChars(std::u16string_view s);
  void Space();
  void EndParagraph();
  // No text and no break in the paragraph yet.
  bool Empty() const { return para_.empty() && !w_.InParagraph(); }
  // Writes the text held so far into the writer's paragraph.
  void FlushText();
  void Tab();
  void LineBreak();
  void StartTag(std::string_view name, const uint8_t* attrs);
  void EndTag(std::string_view name);
  // The position of the "</name" that ends a raw-text element's content (end when none).
  const uint8_t* FindEndTag(std::string_view name) const;
  void Meta();

  THTMLDocument& doc_;
  TReleaseBehind release_;  // the pages of a mapped stream that holds the data
  const uint8_t* const begin_;
  const uint8_t* p_;
  const uint8_t* end_;
  const int cp_;
  TTextWriter& w_;
  const bool wantText_, wantInfo_;
  bool stop_ = false;

  std::u16string para_;  // text of the paragraph not yet written, as it stands
  bool space_ = false;   // white space seen since the last text of the paragraph
  bool inHead_ = false;  // in the head: its elements give no text
  bool titleSeen_ = false;
  bool skipNewline_ = false;  // the line feed right after <pre>
  size_t pre_ = 0;
  size_t template_ = 0;
  size_t cells_ = 0;  // cells begun in the current row
  std::vector<Attribute> attrs_;
};

void THTMLDocument::Parser::Run() {
  char nameBuf[16];
  while (p_ < end_ && !stop_) {
    release_.Reached(size_t(p_ - begin_));
    const uint8_t* lt = static_cast<const uint8_t*>(std::memchr(p_, '<', size_t(end_ - p_)));
    const uint8_t* e = lt ? lt : end_;
    if (e > p_ && template_ == 0) {
      if (pre_ > 0) PreText(p_, e);
      else Text(p_, e);
    }
    p_ = e;
    if (p_ >= end_) break;
    const uint8_t* q = p_ + 1;
    const bool endTag = q < end_ && *q == '/';
    if (endTag) ++q;
    if (q < end_ && IsAlpha(*q)) {
      const uint8_t* n = q;
      while (q < end_ && !IsSpace(*q) && *q != '/' && *q != '>') ++q;
      // Names are compared in lower case; longer names than any the reader knows are kept
      // cut, which makes them unknown.
      size_t len = std::min<size_t>(size_t(q - n), sizeof nameBuf);
      for (size_t i = 0; i < len; ++i) nameBuf[i] = char(Lower(n[i]));
      std::string_view name(nameBuf, size_t(q - n) > sizeof nameBuf ? 0 : len);
      if (name.empty()) name = "-";
      if (endTag) {
        bool sc;
        p_ = ParseAttributes(q, end_, nullptr, sc);
        EndTag(name);
      } else {
        StartTag(name, q);
      }
      continue;
    }
    if (!endTag && StartsWithNoCase(p_, end_, "<!--")) {
      const uint8_t* s = p_ + 4;
      const uint8_t* c = s;
      while (c < end_) {
        c = static_cast<const uint8_t*>(std::memchr(c, '>', size_t(end_ - c)));
        if (!c) break;
        if ((c - s >= 2 && c[-1] == '-' && c[-2] == '-') || c == s || (c == s + 1 && *s == '-')) break;
        ++c;
      }
      p_ = c && c < end_ ? c + 1 : end_;
      continue;
    }
    if (endTag || (q < end_ && (*q == '!' || *q == '?'))) {
      // A doctype, a processing instruction or a bogus comment: up to the next '>'.
      if (endTag && q < end_ && *q == '>') {
        p_ = q + 1;
        continue;
      }
      const uint8_t* c = static_cast<const uint8_t*>(std::memchr(q, '>', size_t(end_ - q)));
      p_ = c ? c + 1 : end_;
      continue;
    }
    // A '<' that starts no tag is text.
    if (template_ == 0) {
      if (pre_ > 0) PreText(p_, p_ + 1);
      else Text(p_, p_ + 1);
    }
    ++p_;
  }
  if (!stop_) EndParagraph();
}

const uint8_t* THTMLDocument::Parser::FindEndTag(std::string_view name) const {
  const uint8_t* p = p_;
  while (p < end_) {
    const uint8_t* lt = static_cast<const uint8_t*>(std::memchr(p, '<', size_t(end_ - p)));
    if (!lt) return end_;
    if (lt + 2 + name.size() <= end_ && lt[1] == '/' && StartsWithNoCase(lt + 2, end_, name)) {
      const uint8_t* a = lt + 2 + name.size();
      if (a == end_ || IsSpace(*a) || *a == '/' || *a == '>') return lt;
    }
    p = lt + 1;
  }
  return end_;
}

void THTMLDocument::Parser::StartTag(std::string_view name, const uint8_t* attrs) {
  const Kind k = KindOf(name);
  attrs_.clear();
  bool selfClosing = false;
  p_ = ParseAttributes(attrs, end_, k == kMeta || k == kImage ? &attrs_ : nullptr, selfClosing);
  if (template_ > 0) {
    if (k == kTemplate) ++template_;
    return;
  }
  if (inHead_ && k != kMeta && k != kTitle && k != kRaw && k != kHeadOnly && k != kTemplate && k != kHead)
    inHead_ = false;
  switch (k) {
    case kHead: inHead_ = true; return;
    case kBody:
      inHead_ = false;
      EndParagraph();
      return;
    case kMeta: Meta(); return;
    case kTemplate:
      if (!selfClosing) template_ = 1;
      return;
    case kBlock: EndParagraph(); return;
    case kBreak:
      LineBreak();
      space_ = false;
      return;
    case kRow:
      EndParagraph();
      cells_ = 0;
      return;
    case kCell:
      if (cells_++ > 0 && !Empty()) {
        Tab();
        space_ = false;
      }
      return;
    case kPre:
      EndParagraph();
      ++pre_;
      skipNewline_ = true;
      return;
    case kImage:
      for (const Attribute& a : attrs_)
        if (EqualNoCase(a.name, "alt") && !a.value.empty()) {
          std::u16string alt = Collapsed(AttributeText(a.value, cp_));
          if (!alt.empty()) {
            if (space_) Space();
            AppendChars(alt);
          }
        }
      return;
    case kRaw:
    case kTitle:
    case kTextArea:
    case kPlainText: {
      if (selfClosing && k != kPlainText) return;
      const uint8_t* close = k == kPlainText ? end_ : FindEndTag(name);
      if (k == kTitle) {
        if (!titleSeen_ && wantInfo_) {
          titleSeen_ = true;
          std::string_view raw(reinterpret_cast<const char*>(p_), size_t(close - p_));
          doc_.SummaryInformation().Title = Utf16ToUtf8(Collapsed(AttributeText(raw, cp_)));
        }
      } else if (k == kTextArea || k == kPlainText) {
        EndParagraph();
        ++pre_;
        skipNewline_ = true;
        PreText(p_, close);
        --pre_;
        EndParagraph();
      }
      p_ = close;
      return;
    }
    default: return;
  }
}

void THTMLDocument::Parser::EndTag(std::string_view name) {
  const Kind k = KindOf(name);
  if (template_ > 0) {
    if (k == kTemplate) --template_;
    return;
  }
  switch (k) {
    case kHead: inHead_ = false; return;
    case kBlock:
    case kRow: EndParagraph(); return;
    case kBreak:
      LineBreak();
      space_ = false;
      return;
    case kPre:
      if (pre_ > 0) --pre_;
      EndParagraph();
      return;
    default: return;
  }
}

void THTMLDocument::Parser::Meta() {
  std::string_view name, content, httpEquiv;
  for (const Attribute& a : attrs_) {
    if (EqualNoCase(a.name, "name")) name = a.value;
    else if (EqualNoCase(a.name, "content")) content = a.value;
    else if (EqualNoCase(a.name, "http-equiv")) httpEquiv = a.value;
  }
  if (!wantInfo_ || name.empty()) return;
  std::string* target = nullptr;
  TKxWordSummaryInformation& si = doc_.SummaryInformation();
  if (EqualNoCase(name, "author")) target = &si.Author;
  else if (EqualNoCase(name, "description")) target = &si.Comments;
  else if (EqualNoCase(name, "keywords")) target = &si.Keywords;
  else if (EqualNoCase(name, "generator")) target = &si.AppName;
  else if (EqualNoCase(name, "subject")) target = &si.Subject;
  if (target && target->empty()) *target = Utf16ToUtf8(Collapsed(AttributeText(content, cp_)));
}

void THTMLDocument::Parser::AppendRun(const uint8_t* p, size_t n) {
  std::string_view run(reinterpret_cast<const char*>(p), n);
  if (cp_ == CP_UTF8) AppendUtf8ToUtf16(para_, run);
  else AppendAnsiToUnicode(para_, run, cp_);
}

void THTMLDocument::Parser::AppendChars(std::u16string_view s) { para_.append(s); }

void THTMLDocument::Parser::Space() {
  if (!Empty()) para_.push_back(u' ');
  space_ = false;
}

void THTMLDocument::Parser::FlushText() {
  if (!w_.InParagraph()) w_.BeginParagraph();
  if (para_.empty()) return;
  w_.Text(para_);
  para_.clear();
}

void THTMLDocument::Parser::Tab() {
  if (!wantText_ || inHead_) return;
  FlushText();
  w_.Tab();
}

void THTMLDocument::Parser::LineBreak() {
  if (!wantText_ || inHead_) return;
  FlushText();
  w_.LineBreak();
}

void THTMLDocument::Parser::Text(const uint8_t* p, const uint8_t* e) {
  if (!wantText_) return;
  if (inHead_) {
    // Text in the head ends it, as in a browser; white space does not.
    while (p < e && IsSpace(*p)) ++p;
    if (p == e) return;
    inHead_ = false;
  }
  std::u16string ref;
  while (p < e) {
    if (IsSpace(*p)) {
      space_ = true;
      ++p;
      continue;
    }
    const uint8_t* s = p;
    while (p < e && !IsSpace(*p) && *p != '&') ++p;
    if (p > s) {
      if (space_) Space();
      AppendRun(s, size_t(p - s));
    }
    if (p < e && *p == '&') {
      if (space_) Space();
      ref.clear();
      const uint8_t* after = DecodeReference(p, e, ref);
      if (after == p) {
        para_.push_back(u'&');
        ++p;
      } else {
        // A decoded non-breaking space is text, not white space to collapse.
        AppendChars(ref);
        p = after;
      }
    }
  }
}

void THTMLDocument::Parser::PreText(const uint8_t* p, const uint8_t* e) {
  if (!wantText_ || inHead_) return;
  if (space_) Space();
  std::u16string ref;
  while (p < e) {
    const uint8_t* s = p;
    while (p < e && *p != '\n' && *p != '\r' && *p != '&' && *p != '\t') ++p;
    if (p > s) {
      skipNewline_ = false;
      AppendRun(s, size_t(p - s));
    }
    if (p >= e) break;
    const uint8_t c = *p;
    if (c == '\r') {
      ++p;
      continue;
    }
    if (c == '\n') {
      ++p;
      if (skipNewline_) {
        skipNewline_ = false;
        continue;
      }
      EndParagraph();
      continue;
    }
    skipNewline_ = false;
    if (c == '\t') {
      Tab();
      ++p;
      continue;
    }
    ref.clear();
    const uint8_t* after = DecodeReference(p, e, ref);
    if (after == p) {
      AppendChars(u"&");
      ++p;
    } else {
      AppendChars(ref);
      p = after;
    }
  }
}

void THTMLDocument::Parser::EndParagraph() {
  space_ = false;
  if (!wantText_ || stop_ || Empty()) return;
  FlushText();
  w_.EndParagraph();
  if (w_.Full()) stop_ = true;
}

THTMLDocument::THTMLDocument() : summaryInformation_(std::make_unique<TKxWordSummaryInformation>()) {}
THTMLDocument::~THTMLDocument() = default;

bool THTMLDocument::IsHTML(const uint8_t* d, size_t n) {
  // The first bytes as ASCII (UTF-16 narrowed).
  std::string head;
  const size_t limit = 4096;
  size_t i = 0;
  int wide = 0;  // 1: UTF-16LE, 2: UTF-16BE
  if (n >= 2 && d[0] == 0xFF && d[1] == 0xFE) wide = 1, i = 2;
  else if (n >= 2 && d[0] == 0xFE && d[1] == 0xFF) wide = 2, i = 2;
  else if (n >= 4 && d[0] == '<' && d[1] == 0 && d[2] != 0 && d[3] == 0) wide = 1;
  else if (n >= 4 && d[0] == 0 && d[1] == '<' && d[2] == 0 && d[3] != 0) wide = 2;
  else if (n >= 3 && d[0] == 0xEF && d[1] == 0xBB && d[2] == 0xBF) i = 3;
  if (wide) {
    for (; i + 1 < n && head.size() < limit; i += 2) {
      const uint8_t lo = wide == 1 ? d[i] : d[i + 1], hi = wide == 1 ? d[i + 1] : d[i];
      head.push_back(hi == 0 && lo < 0x80 ? char(lo) : '?');
    }
  } else {
    head.assign(reinterpret_cast<const char*>(d + i), std::min(n - i, limit));
  }
  const uint8_t* p = reinterpret_cast<const uint8_t*>(head.data());
  const uint8_t* end = p + head.size();
  auto tagIs = [&](std::string_view t) {
    if (!StartsWithNoCase(p, end, t)) return false;
    const uint8_t* a = p + t.size();
    return a < end && (IsSpace(*a) || *a == '>');
  };
  for (;;) {
    while (p < end && IsSpace(*p)) ++p;
    if (StartsWithNoCase(p, end, "<!--")) {
      std::string_view rest(reinterpret_cast<const char*>(p), size_t(end - p));
      size_t c = rest.find("-->", 4);
      if (c == std::string_view::npos) return false;
      p += c + 3;
      continue;
    }
    if (StartsWithNoCase(p, end, "<?xml")) {
      const uint8_t* c = static_cast<const uint8_t*>(std::memchr(p, '>', size_t(end - p)));
      if (!c) return false;
      p = c + 1;
      continue;
    }
    break;
  }
  return tagIs("<!doctype html") || tagIs("<html") || tagIs("<head") || tagIs("<body");
}

void THTMLDocument::LoadFromStream(TStream& stream) {
  TMSWBaseDocument::LoadFromStream(stream);
  ReadStreamBytes(stream, [this](const uint8_t* data, size_t size, TStream* source, int64_t base) {
    source_ = source;
    sourceBase_ = base;
    struct Reset {
      TStream*& s;
      ~Reset() { s = nullptr; }
    } reset{source_};
    LoadFromBytes(data, size);
  });
}

void THTMLDocument::LoadFromBytes(const uint8_t* data, size_t size, std::string_view charset) {
  ClearInternalLists();
  summaryInformation_->Clear();
  ReadHTML(data, size, charset);
}

void THTMLDocument::ReadHTML(const uint8_t* d, size_t n, std::string_view charset) {
  // UTF-16 (by its byte-order mark or its first characters) is read as UTF-8.
  std::string converted;
  TStream* source = source_;
  int64_t base = sourceBase_;
  int wide = 0;
  size_t skip = 0;
  if (n >= 2 && d[0] == 0xFF && d[1] == 0xFE) wide = 1, skip = 2;
  else if (n >= 2 && d[0] == 0xFE && d[1] == 0xFF) wide = 2, skip = 2;
  else if (n >= 4 && d[0] == '<' && d[1] == 0 && d[2] != 0 && d[3] == 0) wide = 1;
  else if (n >= 4 && d[0] == 0 && d[1] == '<' && d[2] == 0 && d[3] != 0) wide = 2;
  int cp = 0;
  if (wide) {
    std::u16string u;
    u.reserve((n - skip) / 2);
    for (size_t i = skip; i + 1 < n; i += 2)
      u.push_back(char16_t(wide == 1 ? d[i] | (d[i + 1] << 8) : (d[i] << 8) | d[i + 1]));
    converted = Utf16ToUtf8(u);
    d = reinterpret_cast<const uint8_t*>(converted.data());
    n = converted.size();
    cp = CP_UTF8;
    source = nullptr;
  } else if (n >= 3 && d[0] == 0xEF && d[1] == 0xBB && d[2] == 0xBF) {
    d += 3;
    n -= 3;
    base += 3;
    cp = CP_UTF8;
  }
  if (cp == 0 && !charset.empty()) cp = CharsetCodePage(charset);
  if (cp == 0) {
    // A declaration in the first bytes: <meta charset>, http-equiv, or the XML declaration.
    const uint8_t* p = d;
    const uint8_t* end = d + std::min<size_t>(n, 8192);
    std::vector<Attribute> attrs;
    while (p < end && cp == 0) {
      const uint8_t* lt = static_cast<const uint8_t*>(std::memchr(p, '<', size_t(end - p)));
      if (!lt) break;
      p = lt + 1;
      if (StartsWithNoCase(p, end, "?xml")) {
        std::string_view decl(reinterpret_cast<const char*>(p), size_t(end - p));
        decl = decl.substr(0, decl.find('>'));
        size_t e = decl.find("encoding");
        if (e != std::string_view::npos) {
          size_t q = decl.find_first_of("\"'", e);
          if (q != std::string_view::npos) {
            size_t qe = decl.find(decl[q], q + 1);
            if (qe != std::string_view::npos) cp = CharsetCodePage(decl.substr(q + 1, qe - q - 1));
          }
        }
        continue;
      }
      if (!StartsWithNoCase(p, end, "meta") || p + 4 >= end || !(IsSpace(p[4]) || p[4] == '/')) continue;
      attrs.clear();
      bool sc;
      ParseAttributes(p + 4, end, &attrs, sc);
      std::string_view content;
      bool contentType = false;
      for (const Attribute& a : attrs) {
        if (EqualNoCase(a.name, "charset")) cp = CharsetCodePage(a.value);
        else if (EqualNoCase(a.name, "content")) content = a.value;
        else if (EqualNoCase(a.name, "http-equiv")) contentType = EqualNoCase(Trim(a.value), "content-type");
      }
      if (cp == 0 && contentType) cp = CharsetCodePage(CharsetParam(content));
    }
    // A page declared as UTF-16 whose bytes are not: HTML reads it as UTF-8.
    if (cp == CP_UTF16LE || cp == CP_UTF16BE) cp = CP_UTF8;
  }
  if (cp == 0) cp = IsValidUtf8(d, d + n) ? CP_UTF8 : AnsiCodePage();

  const bool text = ParseItems().Contains(wpiText);
  if (text) BodyWriter().BeginDocument();
  Parser parser(*this, d, n, cp, source, base);
  parser.Run();
  if (text) BodyWriter().EndDocument();
}

// MHTML --------------------------------------------------------------------------------------

namespace {

struct MimeHeaders {
  std::string contentType;  // the whole value, unfolded
  std::string encoding;     // Content-Transfer-Encoding, lower case
};

// Reads a header block from p; returns the start of the body (end when there is none).
const uint8_t* ReadHeaders(const uint8_t* p, const uint8_t* end, MimeHeaders& h) {
  std::string* current = nullptr;
  while (p < end) {
    const uint8_t* nl = static_cast<const uint8_t*>(std::memchr(p, '\n', size_t(end - p)));
    const uint8_t* le = nl ? nl : end;
    std::string_view line(reinterpret_cast<const char*>(p), size_t(le - p));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    p = nl ? nl + 1 : end;
    if (line.empty()) return p;
    if (line.front() == ' ' || line.front() == '\t') {
      if (current && current->size() < 4096) current->append(line);
      continue;
    }
    current = nullptr;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = Trim(line.substr(0, colon)), value = Trim(line.substr(colon + 1));
    if (EqualNoCase(name, "content-type")) {
      h.contentType.assign(value.substr(0, 4096));
      current = &h.contentType;
    } else if (EqualNoCase(name, "content-transfer-encoding")) {
      h.encoding = LowerCase(value.substr(0, 64));
      current = &h.encoding;
    }
  }
  return end;
}

// A parameter of a header value (boundary, charset).
std::string Param(std::string_view value, std::string_view name) { return MimeParameter(value, name); }

// The body of the first part of a multipart body between "--boundary" lines that satisfies
// pick; headers receives that part's headers.
template <typename Pick>
bool FindPart(const uint8_t* p, const uint8_t* end, const std::string& boundary, MimeHeaders& headers,
              std::string_view& body, Pick pick) {
  const std::string delim = "--" + boundary;
  const uint8_t* partStart = nullptr;
  // Line by line: a line that starts with the delimiter ends the part before it.
  while (p < end) {
    const uint8_t* nl = static_cast<const uint8_t*>(std::memchr(p, '\n', size_t(end - p)));
    const uint8_t* next = nl ? nl + 1 : end;
    if (size_t(end - p) >= delim.size() && std::memcmp(p, delim.data(), delim.size()) == 0) {
      if (partStart) {
        const uint8_t* partEnd = p;
        if (partEnd > partStart && partEnd[-1] == '\n') --partEnd;
        if (partEnd > partStart && partEnd[-1] == '\r') --partEnd;
        MimeHeaders h;
        const uint8_t* b = ReadHeaders(partStart, partEnd, h);
        if (pick(h)) {
          headers = h;
          body = std::string_view(reinterpret_cast<const char*>(b), size_t(partEnd - b));
          return true;
        }
      }
      const bool last =
          size_t(end - p) >= delim.size() + 2 && p[delim.size()] == '-' && p[delim.size() + 1] == '-';
      if (last) return false;
      partStart = next;
    }
    p = next;
  }
  if (partStart && partStart < end) {
    // The closing delimiter is missing: the last part runs to the end.
    MimeHeaders h;
    const uint8_t* b = ReadHeaders(partStart, end, h);
    if (pick(h)) {
      headers = h;
      body = std::string_view(reinterpret_cast<const char*>(b), size_t(end - b));
      return true;
    }
  }
  return false;
}

}  // namespace

bool TMHTMLDocument::IsMHTML(const uint8_t* d, size_t n) {
  const uint8_t* p = d;
  const uint8_t* end = d + std::min<size_t>(n, 16384);
  if (end - p >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) p += 3;
  bool first = true;
  std::string contentType;
  std::string* current = nullptr;
  while (p < end) {
    const uint8_t* nl = static_cast<const uint8_t*>(std::memchr(p, '\n', size_t(end - p)));
    if (!nl) break;
    std::string_view line(reinterpret_cast<const char*>(p), size_t(nl - p));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    p = nl + 1;
    if (line.empty()) break;
    if (line.front() == ' ' || line.front() == '\t') {
      if (first) return false;
      if (current) current->append(line);
      continue;
    }
    // Every line of the block is a header: a name of printable characters, then ':'.
    size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos) return false;
    for (size_t i = 0; i < colon; ++i)
      if (uint8_t(line[i]) <= ' ' || uint8_t(line[i]) >= 0x7F) return false;
    first = false;
    current = nullptr;
    if (EqualNoCase(line.substr(0, colon), "content-type")) {
      contentType.assign(line.substr(colon + 1));
      current = &contentType;
    }
  }
  return MediaType(contentType) == "multipart/related";
}

void TMHTMLDocument::LoadFromStream(TStream& stream) {
  const int64_t pos = stream.Position();
  const int64_t size = stream.Size();
  const uint8_t* mem = stream.Memory();
  // Plain HTML is read in place (the mapped pages given back as it goes).
  if (mem && pos <= size && !IsMHTML(mem + pos, size_t(size - pos))) {
    THTMLDocument::LoadFromStream(stream);
    return;
  }
  TMSWBaseDocument::LoadFromStream(stream);
  ReadStreamBytes(stream, [this](const uint8_t* data, size_t size, TStream*, int64_t) {
    if (IsMHTML(data, size)) LoadFromMIME(data, size);
    else LoadFromBytes(data, size);
  });
}

void TMHTMLDocument::LoadFromMIME(const uint8_t* data, size_t size) {
  ClearInternalLists();
  SummaryInformation().Clear();
  const uint8_t* end = data + size;
  MimeHeaders top;
  const uint8_t* p = ReadHeaders(data, end, top);
  std::string_view body(reinterpret_cast<const char*>(p), size_t(end - p));
  MimeHeaders part = top;
  // Down through nested multiparts to the first HTML part.
  for (int depth = 0; depth < 8; ++depth) {
    const std::string type = MediaType(part.contentType);
    if (type == "text/html" || type == "application/xhtml+xml") break;
    const std::string boundary = Param(part.contentType, "boundary");
    if (type.compare(0, 10, "multipart/") != 0 || boundary.empty() || boundary.size() > 200)
      throw Exception(kNotMHTML);
    MimeHeaders found;
    std::string_view inner;
    const uint8_t* b = reinterpret_cast<const uint8_t*>(body.data());
    if (!FindPart(b, b + body.size(), boundary, found, inner, [](const MimeHeaders& h) {
          const std::string t = MediaType(h.contentType);
          return t == "text/html" || t == "application/xhtml+xml" || t.compare(0, 10, "multipart/") == 0;
        }))
      throw Exception(kNotMHTML);
    part = found;
    body = inner;
    if (depth == 7) throw Exception(kNotMHTML);
  }
  std::string decoded;
  if (part.encoding == "quoted-printable") decoded = DecodeQuotedPrintable(body);
  else if (part.encoding == "base64") DecodeBase64(body, decoded, false);
  else decoded.assign(body);
  ReadHTML(reinterpret_cast<const uint8_t*>(decoded.data()), decoded.size(),
           Param(part.contentType, "charset"));
}

}  // namespace vextrel
