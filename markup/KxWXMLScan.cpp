// The pull scanner of XML tokens.
#include "markup/KxWXMLScan.h"

#include <cstring>

#include "framework/CodePages.h"
#include "markup/KxWXML.h"

namespace vextrel {

namespace {

const char* Find(const char* p, const char* end, const char* what, size_t n) {
  while (p < end) {
    const void* hit = std::memchr(p, what[0], static_cast<size_t>(end - p));
    if (!hit) return end;
    const char* h = static_cast<const char*>(hit);
    if (static_cast<size_t>(end - h) >= n && std::memcmp(h, what, n) == 0) return h;
    p = h + 1;
  }
  return end;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

bool TXMLScanner::Next(Token& t) {
  while (p_ < end_) {
    if (*p_ != '<') {
      const void* lt = std::memchr(p_, '<', static_cast<size_t>(end_ - p_));
      const char* e = lt ? static_cast<const char*>(lt) : end_;
      t.kind = kText;
      t.text = std::string_view(p_, static_cast<size_t>(e - p_));
      t.cdata = false;
      p_ = e;
      return true;
    }
    const char* q = p_ + 1;
    if (q >= end_) {
      p_ = end_;
      return false;
    }
    if (*q == '?') {
      const char* e = Find(q, end_, "?>", 2);
      p_ = e == end_ ? end_ : e + 2;
      continue;
    }
    if (*q == '!') {
      if (end_ - q >= 3 && q[1] == '-' && q[2] == '-') {
        const char* e = Find(q + 3, end_, "-->", 3);
        p_ = e == end_ ? end_ : e + 3;
        continue;
      }
      if (end_ - q >= 8 && std::memcmp(q, "![CDATA[", 8) == 0) {
        const char* b = q + 8;
        const char* e = Find(b, end_, "]]>", 3);
        t.kind = kText;
        t.text = std::string_view(b, static_cast<size_t>(e - b));
        t.cdata = true;
        p_ = e == end_ ? end_ : e + 3;
        return true;
      }
      // A document type declaration: up to its '>', past an internal subset in brackets.
      const char* e = q;
      while (e < end_ && *e != '>' && *e != '[') ++e;
      if (e < end_ && *e == '[') {
        e = Find(e, end_, "]", 1);
        while (e < end_ && *e != '>') ++e;
      }
      p_ = e == end_ ? end_ : e + 1;
      continue;
    }
    const bool close = *q == '/';
    if (close) ++q;
    const char* nameBegin = q;
    while (q < end_ && !IsBlank(*q) && *q != '>' && *q != '/') ++q;
    const std::string_view name(nameBegin, static_cast<size_t>(q - nameBegin));
    // Up to the '>' that ends the tag; a quoted value may hold '>'.
    const char* attrsBegin = q;
    while (q < end_ && *q != '>') {
      if (*q == '"' || *q == '\'') {
        const void* c = std::memchr(q + 1, *q, static_cast<size_t>(end_ - q - 1));
        q = c ? static_cast<const char*>(c) + 1 : end_;
        continue;
      }
      ++q;
    }
    if (q >= end_) {
      p_ = end_;
      return false;
    }
    const char* attrsEnd = q;
    p_ = q + 1;
    if (name.empty()) continue;  // "<>" or "< x": no tag
    t.name = name;
    if (close) {
      t.kind = kEnd;
      return true;
    }
    t.kind = kStart;
    t.empty = attrsEnd > attrsBegin && attrsEnd[-1] == '/';
    if (t.empty) --attrsEnd;
    t.attrs = std::string_view(attrsBegin, static_cast<size_t>(attrsEnd - attrsBegin));
    return true;
  }
  return false;
}

void AppendXMLText(std::u16string& out, std::string_view raw, bool cdata) {
  if (raw.empty()) return;
  if (cdata || raw.find('&') == std::string_view::npos) {
    AppendUtf8ToUtf16(out, raw);
    return;
  }
  std::u16string piece;
  AppendUtf8ToUtf16(piece, raw);
  ReplaceHTMLChars(piece);
  out += piece;
}

}  // namespace vextrel
