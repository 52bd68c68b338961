#include <algorithm>
#include <climits>
#include <ctime>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "framework/TextSink.h"

namespace vextrel {

namespace {

const char16_t kCRLF[] = u"\r\n";

// Per ASCII character: 0 plain, 1 dropped (control), 2 line break (U+000B), 3 HTML special,
// 4 RTF special, 5 the double quote (HTML attributes).
struct CharClasses {
  uint8_t c[128] = {};
  constexpr CharClasses() {
    for (int i = 0; i < 32; ++i) c[i] = 1;
    c[u'\t'] = c[u'\n'] = c[u'\r'] = 0;
    c[0x0B] = 2;
    c[u'&'] = c[u'<'] = c[u'>'] = 3;
    c[u'\\'] = c[u'{'] = c[u'}'] = 4;
    c[u'"'] = 5;
  }
};
constexpr CharClasses kClasses;

struct MarkupRow {
  const char16_t* text[3] = {u"", u"", u""};  // plain, RTF, HTML
};

// The markup of each TMarkup value, by reader; values left out write nothing.
struct MarkupTable {
  MarkupRow rows[static_cast<size_t>(TMarkup::Count)];
  constexpr void Set(TMarkup m, const char16_t* plain, const char16_t* rtf, const char16_t* html) {
    rows[static_cast<size_t>(m)] = MarkupRow{{plain, rtf, html}};
  }
  constexpr MarkupTable() {
    // Shared by several readers.
    Set(TMarkup::EmptyLine, u"\r\n", u"\r\n\\line ", u"<br>\r\n");
    Set(TMarkup::LineBreakCRLF, u"\r\n", u"\r\n\\par ", u"<br>\r\n");
    Set(TMarkup::PageBreakPara, u"\r\n", u"\r\n\\par ", u"<p></p>\r\n");

    // Word binary and Word XML.
    Set(TMarkup::WordParagraphEnd, u"\r\n", u"\r\n\\par ", u"<p></p>\r\n");
    Set(TMarkup::WordCellEnd, u"\t", u"\\tab ", u"&#9;");
    Set(TMarkup::WordRowEnd, u"\r\n", u"\r\n\\par ", u"<br>\r\n");
    // (end of Word binary and Word XML)

    // OpenDocument.
    Set(TMarkup::OOTable, u"", u"", u"<table border=\"1\">");
    Set(TMarkup::OOTableClass, u"", u"", u"<table border=\"1\" class=\"%s\">");
    Set(TMarkup::OOTableEnd, u"", u"", u"</table>");
    Set(TMarkup::OORow, u"", u"", u"  <tr>");
    Set(TMarkup::OORowEnd, u"", u"", u"  </tr>");
    Set(TMarkup::OOCell, u"", u"", u"    <td>");
    Set(TMarkup::OOCellEnd, u"", u"", u"    </td>");
    Set(TMarkup::OOList, u"", u"", u"<ul>");
    Set(TMarkup::OOListEnd, u"", u"", u"</ul>");
    Set(TMarkup::OOListItem, u"", u"", u"  <li>");
    Set(TMarkup::OOListItemEnd, u"", u"", u"  </li>");
    Set(TMarkup::OOPicture, u"%s", u"%s\\par ", u"<img src=\"%s\"><br>");
    Set(TMarkup::OOStyleSheet, u"", u"", u"<style type=\"text/css\">");
    Set(TMarkup::OOStyleSheetEnd, u"", u"", u"</style>");
    Set(TMarkup::OOStyleRule, u"", u"", u"%s");
    // (end of OpenDocument)

    // PalmDoc, WordPerfect, Write.
    // (end of PalmDoc, WordPerfect, Write)

    // PDF.
    // (end of PDF)

    // RTF and HTML readers, FictionBook, EPUB.
    // (end of RTF and HTML readers, FictionBook, EPUB)
  }
};
constexpr MarkupTable kMarkup;

// The index of the first character of text from i on that AppendText has to look at (a
// control character, or one escaped in format), n when there is none; SSE2 looks at 32
// units a step.
size_t NextCandidate(const char16_t* text, size_t i, size_t n, TMSTextFormating format, bool inAttribute) {
#if defined(__SSE2__)
  const __m128i below = _mm_set1_epi16(0x1F), zero = _mm_setzero_si128();
  auto is = [](__m128i v, char16_t c) { return _mm_cmpeq_epi16(v, _mm_set1_epi16(static_cast<short>(c))); };
  // The units of v to look at: control characters and those escaped in format.
  auto hits = [&](__m128i v) {
    __m128i hit = _mm_cmpeq_epi16(_mm_subs_epu16(v, below), zero);  // units up to U+001F
    if (format == tfHTML) {
      hit = _mm_or_si128(hit, _mm_or_si128(is(v, u'&'), _mm_or_si128(is(v, u'<'), is(v, u'>'))));
      if (inAttribute) hit = _mm_or_si128(hit, is(v, u'"'));
    } else if (format == tfRTF) {
      hit = _mm_or_si128(hit, _mm_or_si128(is(v, u'\\'), _mm_or_si128(is(v, u'{'), is(v, u'}'))));
    }
    return hit;
  };
  // 32 units a step while none is found, then 8 a step to say where.
  for (; n - i >= 32; i += 32) {
    const __m128i* q = reinterpret_cast<const __m128i*>(text + i);
    const __m128i any = _mm_or_si128(_mm_or_si128(hits(_mm_loadu_si128(q)), hits(_mm_loadu_si128(q + 1))),
                                     _mm_or_si128(hits(_mm_loadu_si128(q + 2)), hits(_mm_loadu_si128(q + 3))));
    if (_mm_movemask_epi8(any) != 0) break;
  }
  for (; n - i >= 8; i += 8) {
    const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(hits(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i)))));
    if (m != 0) return i + __builtin_ctz(m) / 2;
  }
#endif
  if (format == tfPlainText) {
    for (; i < n; ++i)
      if (text[i] < 0x20) return i;
    return n;
  }
  for (; i < n; ++i) {
    const char16_t ch = text[i];
    if (ch >= 128) continue;
    const uint8_t k = kClasses.c[ch];
    if (k == 1 || k == 2 || (k == 3 && format == tfHTML) || (k == 4 && format == tfRTF) ||
        (k == 5 && format == tfHTML && inAttribute))
      return i;
  }
  return n;
}

}  // namespace

std::u16string TTextWriter::Prologue(TMSTextFormating format, int codePage) {
  std::string s;
  const std::string gen = "Vextrel Word Document Parser";
  const std::string cp = std::to_string(codePage);
  if (format == tfRTF) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    std::string d = "yr" + std::to_string(tm.tm_year + 1900) + "\\mo" + std::to_string(tm.tm_mon + 1) +
                    "\\dy" + std::to_string(tm.tm_mday);
    if (tm.tm_hour != 0 || tm.tm_min != 0 || tm.tm_sec != 0)
      d += "\\hr" + std::to_string(tm.tm_hour) + "\\min" + std::to_string(tm.tm_min);
    s = "{\\rtf1\\ansi\\ansicpg" + cp + "\\uc1\r\n{\\*\\generator " + gen + ";}{\\info{\\operator " +
        gen + "}{\\*\\company Vextrel Software}{\\creatim\\" + d + "}{\\title " + gen + "}}\r\n";
  } else if (format == tfHTML) {
    s = "<html>\r\n<head>\r\n<meta http-equiv=\"Content-Type\"\r\ncontent=\"text/html; charset=windows-" +
        cp + "\">\r\n<meta name=\"GENERATOR\" content=\"" + gen + "\">\r\n<title>" + gen +
        "</title>\r\n</head>\r\n\r\n<body bgcolor=\"#FFFFFF\">\r\n";
  }
  return U16(s);
}

std::u16string TTextWriter::Epilogue(TMSTextFormating format) {
  if (format == tfRTF) return u"\r\n}";
  if (format == tfHTML) return u"\r\n</body>\r\n</html>";
  return {};
}

TTextWriter::TTextWriter(TMSWBaseDocument& doc, TWideStrings& list)
    : TTextWriter(doc, list, doc.TextFormating(), doc.MaxTextLength()) {}

TTextWriter::TTextWriter(TMSWBaseDocument& doc, TWideStrings& list, TMSTextFormating format, int64_t maxLength)
    : doc_(doc),
      list_(list),
      format_(format),
      budget_(maxLength > 0 ? maxLength : INT64_MAX),
      limited_(maxLength > 0),
      holdEpilogue_(doc.HoldEpilogue()),
      output_(&list == &doc.DocumentText() ? doc.TextOutput() : TTextOutput()) {}

std::u16string_view TTextWriter::MarkupText(TMarkup m, TMSTextFormating f) {
  const size_t i = static_cast<size_t>(m);
  if (i >= static_cast<size_t>(TMarkup::Count)) return {};
  return kMarkup.rows[i].text[f == tfRTF ? 1 : f == tfHTML ? 2 : 0];
}

void TTextWriter::AppendText(std::u16string& out, std::u16string_view text, TMSTextFormating format,
                             bool inAttribute) {
  size_t start = 0;
  const size_t n = text.size();
  for (size_t i = NextCandidate(text.data(), 0, n, format, inAttribute); i < n;
       i = NextCandidate(text.data(), i + 1, n, format, inAttribute)) {
    const char16_t ch = text[i];
    if (ch >= 128) continue;
    const uint8_t k = kClasses.c[ch];
    if (k == 0) continue;
    const char16_t* rep;
    switch (k) {
      case 1: rep = u""; break;
      case 2: rep = format == tfRTF ? u"\\line " : format == tfHTML ? u"<br>" : u"\r\n"; break;
      case 3:
        if (format != tfHTML) continue;
        rep = ch == u'&' ? u"&amp;" : ch == u'<' ? u"&lt;" : u"&gt;";
        break;
      case 4:
        if (format != tfRTF) continue;
        rep = ch == u'\\' ? u"\\\\" : ch == u'{' ? u"\\{" : u"\\}";
        break;
      default:
        if (format != tfHTML || !inAttribute) continue;
        rep = u"&quot;";
        break;
    }
    out.append(text.substr(start, i - start));
    out.append(rep);
    start = i + 1;
  }
  out.append(text.substr(start));
}

size_t TTextWriter::Take(size_t n) {
  if (full_) return 0;
  if (!limited_) return n;
  if (static_cast<int64_t>(n) < budget_) {
    budget_ -= static_cast<int64_t>(n);
    return n;
  }
  const size_t fit = static_cast<size_t>(budget_);
  budget_ = 0;
  Reached();
  return fit;
}

void TTextWriter::Reached() {
  full_ = true;
  doc_.textTruncated_ = true;
}

void TTextWriter::Emit(std::u16string&& item, TItemKind kind) {
  if (output_) {
    output_(item, kind);
    return;
  }
  if (!limited_ || list_.HasSink()) {
    if (kind == TItemKind::Prologue) frame_.prologue = list_.Count();
    else if (kind == TItemKind::Epilogue) frame_.epilogue = list_.Count();
    list_.Add(std::move(item));
    return;
  }
  // With a limit the list holds one item, the text so far with its line ends.
  if (list_.Count() != 1) {
    std::u16string joined = list_.GetTextStr();
    list_.Clear();
    list_.Add(std::move(joined));
    if (!frame_.joined) frame_.bodyBegin = frame_.bodyEnd = list_.Item(0).size();
  }
  std::u16string& acc = list_.MutableItem(0);
  if (!frame_.joined) {
    frame_.joined = true;
    frame_.bodyBegin = frame_.bodyEnd = acc.size();
  }
  if (kind == TItemKind::Prologue) frame_.prologue = 0;
  else if (kind == TItemKind::Epilogue) frame_.epilogue = 0;
  acc += item;
  if (kind == TItemKind::Prologue) frame_.bodyBegin = acc.size() + 2;
  else if (kind == TItemKind::Body) frame_.bodyEnd = acc.size();
  acc += kCRLF;
  if (frame_.bodyEnd < frame_.bodyBegin) frame_.bodyEnd = frame_.bodyBegin;
}

void TTextWriter::BeginDocument() {
  ended_ = false;
  epilogueHeld_ = false;
  Emit(doc_.GetTextStart(), TItemKind::Prologue);
}

void TTextWriter::EndDocument() {
  if (ended_) return;
  if (inParagraph_) EndParagraph();
  else if (!item_.empty()) EndItem();
  ended_ = true;
  if (holdEpilogue_) {
    epilogueHeld_ = true;
    return;
  }
  Emit(doc_.GetTextFinish(), TItemKind::Epilogue);
}

void TTextWriter::WriteEpilogue() {
  if (!epilogueHeld_) return;
  epilogueHeld_ = false;
  if (inParagraph_) EndParagraph();
  else if (!item_.empty()) EndItem();
  Emit(doc_.GetTextFinish(), TItemKind::Epilogue);
}

void TTextWriter::BeginParagraph(const TParagraphStyle& style) {
  if (inParagraph_) EndParagraph();
  inParagraph_ = true;
  item_.clear();
  closeTag_.clear();
  if (format_ != tfHTML) return;
  std::string tag = style.heading >= 1 && style.heading <= 6 ? "h" + std::string(1, char('0' + style.heading))
                    : !style.htmlTag.empty()                 ? std::string(style.htmlTag)
                                                             : std::string("p");
  item_ += u'<';
  for (char c : tag) item_ += static_cast<char16_t>(c);
  if (!style.htmlClass.empty()) {
    item_ += u" class=\"";
    AppendText(item_, style.htmlClass, tfHTML, true);
    item_ += u'"';
  }
  item_ += u'>';
  closeTag_ = "</" + tag + ">";
}

void TTextWriter::EndParagraph() {
  if (!inParagraph_) return;
  inParagraph_ = false;
  if (format_ == tfRTF) item_ += u"\\par ";
  else if (format_ == tfHTML)
    for (char c : closeTag_) item_ += static_cast<char16_t>(c);
  Emit(std::move(item_));
  item_.clear();
}

void TTextWriter::Item(std::u16string_view formatted, size_t textLength) {
  if (full_) return;
  if (inParagraph_) EndParagraph();
  else if (!item_.empty()) EndItem();
  if (limited_ && static_cast<int64_t>(textLength) > budget_) {
    Reached();
    return;
  }
  if (limited_) budget_ -= static_cast<int64_t>(textLength);
  Emit(std::u16string(formatted));
}

void TTextWriter::EndItem() {
  Emit(std::move(item_));
  item_.clear();
}

void TTextWriter::Text(std::u16string_view text) {
  if (full_ || text.empty()) return;
  size_t fit = Take(text.size());
  // A cut never splits a surrogate pair.
  if (fit > 0 && fit < text.size() && text[fit - 1] >= 0xD800 && text[fit - 1] < 0xDC00) --fit;
  AppendText(item_, text.substr(0, fit), format_);
}

void TTextWriter::Tab() {
  if (Take(1) == 0) return;
  item_ += format_ == tfRTF ? u"\\tab " : format_ == tfHTML ? u"&#9;" : u"\t";
}

void TTextWriter::LineBreak() {
  if (Take(1) == 0) return;
  item_ += format_ == tfRTF ? u"\\line " : format_ == tfHTML ? u"<br>" : u"\r\n";
}

void TTextWriter::PageBreak() {
  if (full_) return;
  if (format_ == tfRTF) item_ += u"\\page ";
}

void TTextWriter::ListLabel(std::u16string_view label, std::u16string_view separator) {
  if (full_) return;
  Text(label);
  if (separator == u"\t") Tab();
  else Text(separator);
}

void TTextWriter::Markup(TMarkup markup) {
  if (full_) return;
  item_.append(MarkupText(markup, format_));
}

void TTextWriter::MarkupItem(TMarkup m, std::u16string_view value) {
  if (full_) return;
  const std::u16string_view markup = MarkupText(m, format_);
  if (markup.empty()) return;
  if (inParagraph_) EndParagraph();
  else if (!item_.empty()) EndItem();
  const size_t at = markup.find(u"%s");
  if (at == std::u16string_view::npos) {
    item_.assign(markup);
  } else {
    item_.assign(markup.substr(0, at));
    AppendText(item_, value, format_, true);
    item_.append(markup.substr(at + 2));
  }
  EndItem();
}

void TTextWriter::ElementItem(std::string_view name, bool end) {
  if (full_ || format_ != tfHTML) return;
  if (inParagraph_) EndParagraph();
  else if (!item_.empty()) EndItem();
  item_.assign(end ? u"</" : u"<");
  for (char c : name) item_ += static_cast<char16_t>(static_cast<unsigned char>(c));
  item_ += u'>';
  EndItem();
}

}  // namespace vextrel
