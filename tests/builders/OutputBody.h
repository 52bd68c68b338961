// The text a reader wrote between the prologue and the epilogue of its output format.
#pragma once

#include <string>

#include "framework/MSWBase.h"

namespace vextrel::builders {

// The joined DocumentText of a reader that adds one piece (prologue, body, epilogue), with
// the prologue, the epilogue and the list's last line break taken off; the whole text
// when they are not where they belong.
inline std::u16string OutputBody(std::u16string s, TMSTextFormating f) {
  if (s.size() >= 2 && s.compare(s.size() - 2, 2, u"\r\n") == 0) s.resize(s.size() - 2);
  const std::u16string start = f == tfRTF ? u"}}\r\n" : f == tfHTML ? u"<body bgcolor=\"#FFFFFF\">\r\n" : u"";
  const std::u16string finish = f == tfRTF ? u"\r\n}" : f == tfHTML ? u"\r\n</body>\r\n</html>" : u"";
  const size_t at = start.empty() ? 0 : s.find(start);
  if (at == std::u16string::npos || s.size() < at + start.size() + finish.size() ||
      s.compare(s.size() - finish.size(), finish.size(), finish) != 0)
    return u"<unexpected output>" + s;
  return s.substr(at + start.size(), s.size() - finish.size() - at - start.size());
}

}  // namespace vextrel::builders
