#include <gtest/gtest.h>

#include <string>

#include "framework/MSWBase.h"
#include "framework/TextSink.h"

namespace vextrel {
namespace {

// A document base with nothing to read: its writer is what is tested.
class BareDocument : public TMSWBaseDocument {};

std::u16string Body(TWideStrings& list) {
  std::u16string all = list.GetTextStr();
  return all;
}

TEST(TextWriter, ParagraphsInEachFormat) {
  struct Case {
    TMSTextFormating format;
    std::u16string item;
  };
  const Case cases[] = {
      {tfPlainText, u"a<b>&{c}\\\td"},
      {tfHTML, u"<p>a&lt;b&gt;&amp;{c}\\&#9;d</p>"},
      {tfRTF, u"a<b>&\\{c\\}\\\\\\tab d\\par "},
  };
  for (const Case& c : cases) {
    BareDocument doc;
    doc.SetTextFormating(c.format);
    TWideStrings list;
    TTextWriter w(doc, list);
    w.BeginParagraph();
    w.Text(u"a<b>&{c}\\");
    w.Tab();
    w.Text(u"d");
    w.EndParagraph();
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Item(0), c.item) << c.format;
  }
}

TEST(TextWriter, ControlCharactersNeverReachTheOutput) {
  BareDocument doc;
  doc.SetTextFormating(tfHTML);
  TWideStrings list;
  TTextWriter w(doc, list);
  w.BeginParagraph();
  w.Text(std::u16string(u"a\x01" u"b\x0B" u"c\x1F" u"d\x00" u"e", 9));
  w.EndParagraph();
  EXPECT_EQ(list.Item(0), u"<p>ab<br>cde</p>");
}

// The limit counts document text only: the prologue, the tags and the epilogue are always
// written whole, and a cut paragraph is closed.
TEST(TextWriter, LimitCountsTextAndKeepsMarkupWhole) {
  BareDocument doc;
  doc.SetTextFormating(tfHTML);
  doc.SetMaxTextLength(7);
  TWideStrings list;
  TTextWriter w(doc, list);
  w.BeginDocument();
  w.BeginParagraph({1});
  w.Text(u"Title");
  w.EndParagraph();
  w.BeginParagraph();
  w.Text(u"a&b&c");
  EXPECT_TRUE(w.Full());
  w.Text(u"dropped");
  w.EndDocument();
  EXPECT_TRUE(doc.TextTruncated());
  const std::u16string out = Body(list);
  EXPECT_EQ(out.substr(0, 6), u"<html>");
  EXPECT_NE(out.find(u"<h1>Title</h1>\r\n<p>a&amp;</p>\r\n\r\n</body>\r\n</html>"), std::u16string::npos) ;
  EXPECT_EQ(out.find(u"dropped"), std::u16string::npos);
}

TEST(TextWriter, HeldEpilogueFollowsWhatIsWrittenAfterTheBody) {
  BareDocument doc;
  doc.SetTextFormating(tfRTF);
  TWideStrings list;
  TTextWriter w(doc, list);
  w.SetHoldEpilogue(true);
  w.BeginDocument();
  w.BeginParagraph();
  w.Text(u"body");
  w.EndDocument();
  EXPECT_TRUE(w.EpilogueHeld());
  w.BeginParagraph();
  w.Text(u"note");
  w.EndParagraph();
  w.WriteEpilogue();
  ASSERT_EQ(list.Count(), 4);
  EXPECT_EQ(list.Item(1), u"body\\par ");
  EXPECT_EQ(list.Item(2), u"note\\par ");
  EXPECT_EQ(list.Item(3), u"\r\n}");
}

}  // namespace
}  // namespace vextrel
