#include <gtest/gtest.h>

#include <string>

#include "framework/MSWBase.h"
#include "framework/TextSink.h"

namespace vextrel {
namespace {

class BareDocument : public TMSWBaseDocument {};

// A document given as one item: prologue, body and epilogue in it, the frame saying where
// the body is; spans still open when the limit cuts the text are closed before the epilogue.
TEST(TextWriterSpans, SingleItemWithSpansCutByTheLimit) {
  for (int limit : {0, 4}) {
    BareDocument doc;
    doc.SetTextFormating(tfHTML);
    doc.SetMaxTextLength(limit);
    TTextWriter w(doc, doc.DocumentText());
    w.SetSingleItem(true);
    w.BeginDocument();
    w.OpenSpan(TMarkup::WpJustifyCenter, TMarkup::WpCenterEnd);
    w.OpenSpan(TMarkup::WpFont, TMarkup::WpFontEnd, {u"1", u"24", u"+1\"<"});
    w.Text(
        u"a<b\x01"
        u"c");
    w.CloseSpan(TMarkup::WpFontEnd);
    w.Text(u"de");
    w.EndDocument();
    ASSERT_EQ(doc.DocumentText().Count(), 1);
    const std::u16string& item = doc.DocumentText().Item(0);
    const TTextWriter::TFrame& f = w.Frame();
    EXPECT_TRUE(f.single);
    EXPECT_EQ(f.prologue, 0);
    EXPECT_EQ(f.epilogue, 0);
    const std::u16string body = item.substr(f.bodyBegin, f.bodyEnd - f.bodyBegin);
    if (!limit) {
      EXPECT_EQ(body, u"<center><font size=\"+1&quot;&lt;\">a&lt;bc</font>de</center>");
    } else {
      EXPECT_EQ(body, u"<center><font size=\"+1&quot;&lt;\">a&lt;b</font></center>");
      EXPECT_TRUE(doc.TextTruncated());
    }
    EXPECT_NE(item.find(u"</center>\r\n</body>\r\n</html>"), std::u16string::npos);
  }
}

// Spans ended out of order end nested: the spans opened after them are ended and opened
// again, but for those whose end writes nothing in the format (RTF alignment and font).
TEST(TextWriterSpans, NestedEnds) {
  for (TMSTextFormating format : {tfHTML, tfRTF}) {
    BareDocument doc;
    doc.SetTextFormating(format);
    TWideStrings list;
    TTextWriter w(doc, list);
    w.OpenSpan(TMarkup::WpJustifyCenter, TMarkup::WpCenterEnd);
    w.OpenSpan(TMarkup::WpFont, TMarkup::WpFontEnd, {u"2", u"20", u"-1"});
    w.OpenSpan(TMarkup::LegacyBold, TMarkup::LegacyBoldEnd);
    w.Text(u"x");
    w.CloseSpanNested(TMarkup::WpCenterEnd);
    w.Text(u"y");
    w.CloseSpanNested(TMarkup::LegacyBoldEnd);
    w.EndItem();
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Item(0),
              format == tfHTML
                  ? u"<center><font size=\"-1\"><b>x</b></font></center><font size=\"-1\"><b>y</b>"
                  : u"\\pard\\qc \\pard\\f2\\fs20 \\b x\\b0 \\b y\\b0 ")
        << format;
  }
}

}  // namespace
}  // namespace vextrel
