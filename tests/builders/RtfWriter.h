// Builds RTF documents in memory for tests: a font table with charsets, an \info group,
// text written as RTF escapes (\'hh for the document code page, \uN? beyond it) and the
// usual paragraph and destination groups.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vextrel::builders {

class RtfWriter {
 public:
  // ansicpg 0 leaves \ansicpg out.
  explicit RtfWriter(int ansicpg = 1252) : ansicpg_(ansicpg) {}

  // Font n with \fcharsetN (the table is written before the body), named "FontN" unless
  // a name is given.
  RtfWriter& Font(int n, int charset, std::string_view name = {});
  // An \info property: Info("title", "Report") or Info("creatim", "\\yr2009\\mo3\\dy5").
  RtfWriter& Info(std::string_view word, std::string_view value);
  // Document text from UTF-8: \ { } escaped, non-ASCII as \uN?.
  RtfWriter& Text(std::string_view utf8);
  RtfWriter& Bytes(std::string_view bytes);  // each byte as \'hh
  RtfWriter& Raw(std::string_view rtf);      // control words and groups as they stand
  RtfWriter& Par() { return Raw("\\par\n"); }
  // {\WORD text\par}, e.g. Group("footnote", "Note")
  RtfWriter& Group(std::string_view destination, std::string_view utf8);

  // The whole document, closed.
  std::string Finish() const;

 private:
  int ansicpg_;
  struct FontEntry {
    int n, charset;
    std::string name;
  };
  std::vector<FontEntry> fonts_;
  std::string info_, body_;
};

}  // namespace vextrel::builders
