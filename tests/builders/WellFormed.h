// Checks of cut output: HTML whose elements are all closed in order and that ends with the
// epilogue, RTF whose groups balance and that ends with its closing brace.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vextrel::builders {

// Empty when html is well formed, else what is wrong.
inline std::string HtmlProblem(std::u16string_view html) {
  static const std::u16string_view kVoid[] = {u"br", u"meta", u"hr", u"img"};
  std::vector<std::u16string> open;
  for (size_t i = html.find(u'<'); i != std::u16string_view::npos; i = html.find(u'<', i + 1)) {
    const size_t end = html.find(u'>', i);
    if (end == std::u16string_view::npos) return "a tag is not ended";
    const bool closing = html.substr(i + 1, 1) == u"/";
    const size_t nameAt = i + (closing ? 2 : 1);
    size_t nameEnd = nameAt;
    while (nameEnd < end && html[nameEnd] != u' ' && html[nameEnd] != u'\r' && html[nameEnd] != u'\n') ++nameEnd;
    const std::u16string name(html.substr(nameAt, nameEnd - nameAt));
    bool isVoid = false;
    for (auto v : kVoid) isVoid = isVoid || name == v;
    if (isVoid) continue;
    if (!closing) {
      open.push_back(name);
    } else if (open.empty() || open.back() != name) {
      return "an end tag that closes nothing open: " + std::string(name.begin(), name.end());
    } else {
      open.pop_back();
    }
  }
  if (!open.empty()) return "an element left open: " + std::string(open.back().begin(), open.back().end());
  const std::u16string_view tail = u"</body>\r\n</html>";
  const size_t at = html.rfind(tail);
  if (at == std::u16string_view::npos || html.substr(at + tail.size()).find_first_not_of(u"\r\n") != std::u16string_view::npos)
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
  const size_t last = rtf.find_last_not_of(u"\r\n");
  if (last == std::u16string_view::npos || rtf[last] != u'}') return "no closing brace at the end";
  return "";
}

}  // namespace vextrel::builders
