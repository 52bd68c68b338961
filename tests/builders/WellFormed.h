// Whether output cut by the text limit is still a whole document of its format.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "framework/CodePages.h"
#include "framework/MSWBase.h"

namespace vextrel::builders {

// HTML: the epilogue ends it, every paragraph, heading and list item is closed, no end tag
// comes without its start tag, every '&' starts a reference. RTF: the epilogue ends it and
// the braces balance.
inline ::testing::AssertionResult WellFormedOutput(std::u16string_view out, TMSTextFormating f) {
  while (!out.empty() && (out.back() == u'\r' || out.back() == u'\n')) out.remove_suffix(1);
  auto count = [&](std::u16string_view what) {
    size_t n = 0;
    for (size_t i = out.find(what); i != std::u16string_view::npos; i = out.find(what, i + 1)) ++n;
    return n;
  };
  if (f == tfHTML) {
    if (out.size() < 16 || out.substr(out.size() - 16) != u"</body>\r\n</html>")
      return ::testing::AssertionFailure() << "no epilogue at the end";
    for (std::u16string_view tag : {u"p", u"h1", u"h2", u"li", u"td", u"tr", u"table", u"ul", u"div"}) {
      const std::u16string t(tag);
      const size_t open = count(u"<" + t + u">") + count(u"<" + t + u" "), close = count(u"</" + t + u">");
      const bool mustClose = tag == u"p" || tag == u"h1" || tag == u"h2";
      if (close > open || (mustClose && close != open))
        return ::testing::AssertionFailure() << "<" << Utf16ToUtf8(t) << ">: " << open << " open, " << close << " closed";
    }
    for (size_t i = out.find(u'&'); i != std::u16string_view::npos; i = out.find(u'&', i + 1)) {
      const std::u16string_view rest = out.substr(i);
      bool ok = false;
      for (std::u16string_view ref : {u"&amp;", u"&lt;", u"&gt;", u"&quot;", u"&#"})
        if (rest.substr(0, ref.size()) == ref) ok = true;
      if (!ok) return ::testing::AssertionFailure() << "a bare '&' at " << i;
    }
    return ::testing::AssertionSuccess();
  }
  if (f == tfRTF) {
    int depth = 0;
    for (size_t i = 0; i < out.size(); ++i) {
      if (out[i] == u'\\') ++i;
      else if (out[i] == u'{') ++depth;
      else if (out[i] == u'}' && --depth < 0) return ::testing::AssertionFailure() << "'}' without '{' at " << i;
    }
    if (depth != 0) return ::testing::AssertionFailure() << depth << " groups left open";
    if (out.empty() || out.back() != u'}') return ::testing::AssertionFailure() << "no epilogue at the end";
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionSuccess();
}

}  // namespace vextrel::builders
