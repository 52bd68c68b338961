#include <gtest/gtest.h>

#include <string>

#include "framework/KxWOfficeText.h"
#include "framework/MSWBase.h"

namespace vextrel {
namespace {

class BareDocument : public TMSWBaseDocument {};

std::u16string WriteSheet(TMSTextFormating format, int64_t limit = 0) {
  BareDocument doc;
  TWideStrings list;
  TTextWriter w(doc, list, format, limit);
  TSheetWriter sheet(w);
  sheet.BeginSheet(u"Q<1>");
  sheet.Cell(1, u"a&b");
  sheet.Cell(3, u"c");
  sheet.Cell(4, u"");  // an empty trailing cell
  sheet.EndRow();
  sheet.Cell(2, u"");  // a row of empty cells is none
  sheet.EndRow();
  sheet.Cell(0, u"two\nlines");
  sheet.EndRow();
  sheet.EndSheet();
  return list.GetTextStr();
}

TEST(SheetWriter, RowsCellsAndTheTableInEachFormat) {
  EXPECT_EQ(WriteSheet(tfPlainText), u"Q<1>\r\n\ta&b\t\tc\r\ntwo\r\nlines\r\n");
  EXPECT_EQ(
      WriteSheet(tfHTML),
      u"<h2>Q&lt;1&gt;</h2>\r\n<table border=\"1\">\r\n<tr><td></td><td>a&amp;b</td><td></td><td>c</td></tr>\r\n"
      u"<tr><td>two<br>lines</td></tr>\r\n</table>\r\n");
  EXPECT_EQ(WriteSheet(tfRTF), u"Q<1>\\par \r\n\\tab a&b\\tab \\tab c\\par \r\ntwo\\line lines\\par \r\n");
}

TEST(SheetWriter, CutByTheLimitStaysWellFormed) {
  const std::u16string html = WriteSheet(tfHTML, 6);
  EXPECT_NE(html.find(u"<td></td><td>a&amp;</td></tr>"), std::u16string::npos)
      << std::string(html.begin(), html.end());
  EXPECT_NE(html.find(u"</table>"), std::u16string::npos);
  EXPECT_EQ(html.find(u"two"), std::u16string::npos);
}

std::u16string WriteSlides(TMSTextFormating format) {
  BareDocument doc;
  TWideStrings list;
  TTextWriter w(doc, list, format, 0);
  TSlideWriter slide(w);
  slide.BeginSlide();
  w.BeginParagraph(TSlideWriter::TitleStyle());
  w.Text(u"Title");
  w.EndParagraph();
  w.BeginParagraph();
  w.Text(u"Body");
  w.EndParagraph();
  slide.BeginNotes();
  w.BeginParagraph();
  w.Text(u"Note");
  slide.EndSlide();  // ends the open paragraph and the notes too
  return list.GetTextStr();
}

TEST(SlideWriter, SectionsTitlesAndNotes) {
  EXPECT_EQ(WriteSlides(tfPlainText), u"Title\r\nBody\r\nNote\r\n");
  EXPECT_EQ(
      WriteSlides(tfHTML),
      u"<div class=\"slide\">\r\n<h2>Title</h2>\r\n<p>Body</p>\r\n<div class=\"notes\">\r\n<p>Note</p>\r\n"
      u"</div>\r\n</div>\r\n");
  EXPECT_EQ(WriteSlides(tfRTF), u"Title\\par \r\nBody\\par \r\nNote\\par \r\n");
}

}  // namespace
}  // namespace vextrel
