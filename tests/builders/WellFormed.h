// Whether output cut by the text limit is still a whole document of its format.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "framework/CodePages.h"
#include "framework/MSWBase.h"

namespace vextrel::builders {

// HTML: the epilogue ends it, every paragraph, heading and list item is closed, no end tag
// comes without its start tag, every '&' starts a reference. RTF: the epilogue ends it and
// the braces balance.
inline ::testing::AssertionResult WellFormedOutput(std::u16string_view out, TMSTextFormating f) {
  while (!out.empty() && (out.back() == u'\r' || out.back() == u'\n')) out.remove_suffix(1);
  // Counts by moving on one unit after each hit.
  auto count = [&](std::u16string_view what) {
    size_t n = 0;
    for (size_t i = out.find(what); i != std::u16string_view::npos; i = out.find(what, i + 1)) ++n;
    return n;
  };
  if (f == tfHTML) {
    // 16 is the length of the epilogue: two tags of 7 units and the line break between them. The
    // size test keeps the subtraction from wrapping round.
    if (out.size() < 16 || out.substr(out.size() - 16) != u"</body>\r\n</html>")
      return ::testing::AssertionFailure() << "no epilogue at the end";
    for (std::u16string_view tag : {u"p", u"h1", u"h2", u"li", u"td", u"tr", u"table", u"ul", u"div"}) {
      const std::u16string t(tag);
      // A start tag is matched with '>' or a space after its name, so that "<t" of one element is
      // not taken for another: "<table>" does not count as "<t>".
      const size_t open = count(u"<" + t + u">") + count(u"<" + t + u" "), close = count(u"</" + t + u">");
      const bool mustClose = tag == u"p" || tag == u"h1" || tag == u"h2";
      // Too many end tags fail for every listed element, but a missing one fails just for p, h1
      // and h2. This compares totals and not nesting, which HtmlProblem checks with a stack.
      if (close > open || (mustClose && close != open))
        return ::testing::AssertionFailure()
               << "<" << Utf16ToUtf8(t) << ">: " << open << " open, " << close << " closed";
    }
    for (size_t i = out.find(u'&'); i != std::u16string_view::npos; i = out.find(u'&', i + 1)) {
      const std::u16string_view rest = out.substr(i);
      bool ok = false;
      // "&#" is enough for a numeric reference; its digits and semicolon are not looked at.
      for (std::u16string_view ref : {u"&amp;", u"&lt;", u"&gt;", u"&quot;", u"&#"})
        if (rest.substr(0, ref.size()) == ref) ok = true;
      if (!ok) return ::testing::AssertionFailure() << "a bare '&' at " << i;
    }
    return ::testing::AssertionSuccess();
  }
  if (f == tfRTF) {
    int depth = 0;
    for (size_t i = 0; i < out.size(); ++i) {
      // Skipping the unit after a backslash leaves "\{" and "\}" out of the count, and takes "\\"
      // as a pair so that a brace after it still counts.
      if (out[i] == u'\\') ++i;
      else if (out[i] == u'{') ++depth;
      else if (out[i] == u'}' && --depth < 0)
        return ::testing::AssertionFailure() << "'}' without '{' at " << i;
    }
    if (depth != 0) return ::testing::AssertionFailure() << depth << " groups left open";
    if (out.empty() || out.back() != u'}') return ::testing::AssertionFailure() << "no epilogue at the end";
    return ::testing::AssertionSuccess();
  }
  // The other formats have no structure to check here and pass with any content.
  return ::testing::AssertionSuccess();
}

// Empty when html is well formed, else what is wrong.
inline std::string HtmlProblem(std::u16string_view html) {
  // These elements have no end tag, so they must not go on the stack of open ones.
  static const std::u16string_view kVoid[] = {u"br", u"meta", u"hr", u"img"};
  std::vector<std::u16string> open;
  for (size_t i = html.find(u'<'); i != std::u16string_view::npos; i = html.find(u'<', i + 1)) {
    const size_t end = html.find(u'>', i);
    if (end == std::u16string_view::npos) return "a tag is not ended";
    const bool closing = html.substr(i + 1, 1) == u"/";
    const size_t nameAt = i + (closing ? 2 : 1);
    size_t nameEnd = nameAt;
    // Attributes may start after a space or a line break; without either, the name runs up to '>'.
    while (nameEnd < end && html[nameEnd] != u' ' && html[nameEnd] != u'\r' && html[nameEnd] != u'\n')
      ++nameEnd;
    const std::u16string name(html.substr(nameAt, nameEnd - nameAt));
    bool isVoid = false;
    for (auto v : kVoid) isVoid = isVoid || name == v;
    if (isVoid) continue;
    if (!closing) {
      // The stack makes the order matter: in "<ul><li></ul>" the top is li when the end tag of ul
      // arrives, and that is reported.
      open.push_back(name);
    } else if (open.empty() || open.back() != name) {
      return "an end tag that closes nothing open: " + std::string(name.begin(), name.end());
    } else {
      open.pop_back();
    }
  }
  if (!open.empty()) return "an element left open: " + std::string(open.back().begin(), open.back().end());
  const std::u16string_view tail = u"</body>\r\n</html>";
  // The last epilogue counts, and nothing but line breaks may follow it.
  const size_t at = html.rfind(tail);
  if (at == std::u16string_view::npos ||
      html.substr(at + tail.size()).find_first_not_of(u"\r\n") != std::u16string_view::npos)
    return "no epilogue at the end";
  return "";
}

// Empty when rtf is well formed, else what is wrong.
inline std::string RtfProblem(std::u16string_view rtf) {
  int depth = 0;
  for (size_t i = 0; i < rtf.size(); ++i) {
    if (rtf[i] == u'\\') {
      ++i;  // an escaped character or the first letter of a control word
    } else if (rtf[i] == u'{') {
      ++depth;
    } else if (rtf[i] == u'}' && --depth < 0) {
      return "a closing brace too many";
    }
  }
  if (depth != 0) return "a group left open";
  // Trailing line breaks are passed over. Empty input has balanced braces and is caught here, as
  // no last character is found.
  const size_t last = rtf.find_last_not_of(u"\r\n");
  if (last == std::u16string_view::npos || rtf[last] != u'}') return "no closing brace at the end";
  return "";
}

}  // namespace vextrel::builders
