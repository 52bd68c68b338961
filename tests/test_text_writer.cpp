#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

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
  w.Text(
      std::u16string(u"a\x01"
                     u"b\x0B"
                     u"c\x1F"
                     u"d\x00"
                     u"e",
                     9));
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
  TParagraphStyle heading;
  heading.heading = 1;
  w.BeginParagraph(heading);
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
  EXPECT_NE(out.find(u"<h1>Title</h1>\r\n<p>a&amp;</p>\r\n\r\n</body>\r\n</html>"), std::u16string::npos);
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

namespace vextrel {
namespace {

// The writer says where its framing is, with and without a limit, so that hosts never guess.
TEST(TextWriter, FrameOfTheItems) {
  for (int limit : {0, 100}) {
    BareDocument doc;
    doc.SetTextFormating(tfHTML);
    doc.SetMaxTextLength(limit);
    TTextWriter w(doc, doc.DocumentText());
    w.BeginDocument();
    w.BeginParagraph();
    w.Text(u"one");
    w.EndParagraph();
    w.EndDocument();
    const TTextWriter::TFrame& f = w.Frame();
    const TWideStrings& list = doc.DocumentText();
    if (!limit) {
      EXPECT_EQ(f.prologue, 0);
      EXPECT_EQ(f.epilogue, 2);
      EXPECT_EQ(list.Item(1), u"<p>one</p>");
    } else {
      ASSERT_TRUE(f.joined);
      EXPECT_EQ(list.Item(0).substr(f.bodyBegin, f.bodyEnd - f.bodyBegin), u"<p>one</p>");
    }
  }
}

TEST(TextWriter, OutputTakesTheItemsInsteadOfTheList) {
  BareDocument doc;
  std::vector<std::pair<std::u16string, TItemKind>> got;
  doc.SetTextOutput([&](const std::u16string& item, TItemKind kind) { got.emplace_back(item, kind); });
  TTextWriter& w = doc.BodyWriter();
  w.BeginDocument();
  w.BeginParagraph();
  w.Text(u"x");
  w.EndDocument();
  EXPECT_EQ(doc.DocumentText().Count(), 0);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].second, TItemKind::Prologue);
  EXPECT_EQ(got[1].first, u"x");
  EXPECT_EQ(got[2].second, TItemKind::Epilogue);
}

}  // namespace
}  // namespace vextrel
