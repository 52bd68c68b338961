/*
 * Builds small .pptx packages in memory and compares the text OpenDocument gives for them, plain
 * and as HTML. Shape and P write the slide XML, Sample arranges it into a deck of two slides,
 * BuildPresentation packs it, and Text opens the bytes and joins the lines. The first two tests
 * share Sample, so a change to it has to be carried into the expected strings of both. The last
 * test feeds in damaged decks.
 */
#include <gtest/gtest.h>

#include <string>

#include "builders/OfficeWriter.h"
#include "formats/Document.h"
#include "framework/CodePages.h"
#include "framework/Exceptions.h"

namespace vextrel {
namespace {

using builders::BuildPresentation;
using builders::PresentationSpec;

std::string Utf8(const TWideStrings& list) { return Utf16ToUtf8(list.GetTextStr()); }

std::string Text(const std::string& bytes, TMSTextFormating format = tfPlainText) {
  OpenOptions o;
  o.format = format;
  // The opened document is a temporary that lives until this expression ends, so its text is
  // copied into a string before the document goes.
  return Utf8(OpenDocument(bytes.data(), bytes.size(), "deck.pptx", o)->Text());
}

// Both arguments go into the XML as they are, so the caller has to escape them, as in "First &amp;
// title". An empty placeholder writes no p:ph, which leaves an ordinary text box.
std::string Shape(const std::string& placeholder, const std::string& paragraphs) {
  return "<p:sp><p:nvSpPr><p:cNvPr id=\"2\" name=\"s\"/><p:cNvSpPr/><p:nvPr>" +
         (placeholder.empty() ? std::string() : "<p:ph type=\"" + placeholder + "\"/>") +
         "</p:nvPr></p:nvSpPr><p:spPr/><p:txBody><a:bodyPr/>" + paragraphs + "</p:txBody></p:sp>";
}

std::string P(const std::string& text) {
  return "<a:p><a:r><a:rPr lang=\"en\"/><a:t>" + text + "</a:t></a:r></a:p>";
}

PresentationSpec Sample() {
  PresentationSpec s;
  PresentationSpec::Slide one;
  // a:br starts a new line, while the empty a:p adds none. The slidenum field is dropped and the
  // other one stays, so "page ", 7 and "kept" read "page kept". The hMerge cell is empty but holds
  // its column, hence two tabs between r1c1 and r1c3. The diagram and chart are only references;
  // rIdD and rIdH must match the ids in related.
  one.shapes =
      Shape("title", P("First &amp; title")) + "<p:grpSp><p:nvGrpSpPr/><p:grpSpPr/>" +
      Shape("", P("in group")) + "<p:grpSp>" + Shape("", P("deeper")) + "</p:grpSp></p:grpSp>" +
      Shape("body",
            "<a:p><a:r><a:t>line</a:t></a:r><a:br/><a:r><a:t>break</a:t></a:r></a:p><a:p/>"
            "<a:p><a:r><a:t>page </a:t></a:r><a:fld id=\"{1}\" type=\"slidenum\"><a:t>7</a:t></a:fld>"
            "<a:fld id=\"{2}\" type=\"other\"><a:t>kept</a:t></a:fld></a:p>") +
      "<p:graphicFrame><p:nvGraphicFramePr/><a:graphic><a:graphicData uri=\"t\"><a:tbl><a:tr><a:tc><a:txBody>" +
      P("r1c1") + "</a:txBody></a:tc><a:tc hMerge=\"1\"><a:txBody><a:p/></a:txBody></a:tc><a:tc><a:txBody>" +
      P("r1c3") + P("second") + "</a:txBody></a:tc></a:tr><a:tr><a:tc><a:txBody>" + P("r2c1") +
      "</a:txBody></a:tc></a:tr></a:tbl></a:graphicData></a:graphic></p:graphicFrame>"
      "<p:graphicFrame><a:graphic><a:graphicData uri=\"d\"><dgm:relIds xmlns:dgm=\"g\" r:dm=\"rIdD\" r:lo=\"x\"/>"
      "</a:graphicData></a:graphic></p:graphicFrame>"
      "<p:graphicFrame><a:graphic><a:graphicData uri=\"c\"><c:chart xmlns:c=\"c\" r:id=\"rIdH\"/>"
      "</a:graphicData></a:graphic></p:graphicFrame>";
  // Only the body text is expected from the notes; the slide image and slide number placeholders
  // add nothing.
  one.notes = Shape("sldImg", "") + Shape("body", P("speaker note")) + Shape("sldNum", P("1"));
  one.comments = "<p:cm authorId=\"0\" idx=\"1\"><p:pos x=\"1\" y=\"1\"/><p:text>a comment</p:text></p:cm>";
  // The parTrans point holds text too, "no", which must not come out; only "smart" does.
  one.related = {
      {"rIdD", "diagramData", "ppt/diagrams/data1.xml",
       "<dgm:dataModel xmlns:dgm=\"g\" xmlns:a=\"a\"><dgm:ptLst><dgm:pt modelId=\"0\" type=\"doc\"/>"
       "<dgm:pt modelId=\"1\"><dgm:t><a:bodyPr/><a:p><a:r><a:t>smart</a:t></a:r></a:p></dgm:t></dgm:pt>"
       "<dgm:pt modelId=\"2\" type=\"parTrans\"><dgm:t><a:p><a:r><a:t>no</a:t></a:r></a:p></dgm:t></dgm:pt>"
       "</dgm:ptLst></dgm:dataModel>"},
      {"rIdH", "chart", "ppt/charts/chart1.xml",
       "<c:chartSpace xmlns:c=\"c\" xmlns:a=\"a\"><c:chart><c:title><c:tx><c:rich><a:p><a:r><a:t>Sales</a:t>"
       "</a:r></a:p></c:rich></c:tx></c:title></c:chart></c:chartSpace>"},
      // The layout's prompt text is the layout's, not the slide's.
      {"rIdL", "slideLayout", "ppt/slideLayouts/slideLayout1.xml",
       "<p:sldLayout xmlns:p=\"p\" xmlns:a=\"a\"><p:cSld><p:spTree><p:sp><p:txBody><a:p><a:r><a:t>Click to add "
       "title</a:t></a:r></a:p></p:txBody></p:sp></p:spTree></p:cSld></p:sldLayout>"}};
  PresentationSpec::Slide two;
  two.shapes = Shape("ctrTitle", P("Second"));
  // Hidden slides are still read: "Second" is in the expected text.
  two.hidden = "1";
  s.slides = {one, two};
  s.order = {1, 0};  // the slide list, not the part names, gives the order
  return s;
}

TEST(Presentation, SlidesShapesNotesAndComments) {
  EXPECT_EQ(Text(BuildPresentation(Sample())),
            "Second\r\n"
            "First & title\r\nin group\r\ndeeper\r\nline\r\nbreak\r\npage kept\r\n"
            "r1c1\t\tr1c3\r\nsecond\r\nr2c1\r\nsmart\r\nSales\r\n"
            "speaker note\r\n"
            "a comment\r\n");
}

TEST(Presentation, HtmlSectionsAndHeadings) {
  const std::string html = Text(BuildPresentation(Sample()), tfHTML);
  EXPECT_NE(html.find("<div class=\"slide\">\r\n<h2>Second</h2>\r\n</div>\r\n<div class=\"slide\">\r\n"
                      "<h2>First &amp; title</h2>\r\n<p>in group</p>"),
            std::string::npos)
      << html;
  // A second paragraph in a cell becomes a line break, and the merged cell stays as an empty one,
  // which keeps the columns aligned.
  EXPECT_NE(html.find("<table border=\"1\">\r\n<tr><td>r1c1</td><td></td><td>r1c3<br>second</td></tr>"),
            std::string::npos);
  EXPECT_NE(html.find("<div class=\"notes\">\r\n<p>speaker note</p>\r\n</div>\r\n</div>"), std::string::npos);
}

TEST(Presentation, DamageCostsOnlyWhatItDamages) {
  // Groups nested past any sensible depth, a relationship to a part the package lacks, a
  // slide list naming a slide twice.
  PresentationSpec s;
  PresentationSpec::Slide deep;
  std::string nested = Shape("", P("top"));
  for (int i = 0; i < 500; ++i) nested = "<p:grpSp>" + nested + "</p:grpSp>";
  // The 500 groups go deeper than the reader follows, so "top" is lost, yet the shapes on either
  // side still come out. rIdX has no entry in related, so the diagram adds nothing.
  deep.shapes = Shape("", P("first")) + nested +
                "<p:graphicFrame><a:graphic><a:graphicData><dgm:relIds xmlns:dgm=\"g\" r:dm=\"rIdX\"/>"
                "</a:graphicData></a:graphic></p:graphicFrame>" +
                Shape("", P("after"));
  s.slides = {deep};
  s.order = {0, 0};
  EXPECT_EQ(Text(BuildPresentation(s)), "first\r\nafter\r\n");
  // No slide can be read: the presentation fails.
  builders::OfficePackage p;
  p.Part(
      "ppt/presentation.xml",
      "<p:presentation xmlns:p=\"p\" xmlns:r=\"r\"><p:sldIdLst><p:sldId id=\"256\" r:id=\"rId2\"/></p:sldIdLst>"
      "</p:presentation>",
      "application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml");
  p.Rel("", "rId1", "officeDocument", "ppt/presentation.xml");
  // No part is added for this target, so the only slide in the list cannot be read and no text is
  // left to return.
  p.Rel("ppt/presentation.xml", "rId2", "slide", "slides/gone.xml");
  const std::string bytes = p.Finish();
  try {
    Text(bytes);
    ADD_FAILURE() << "read";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Kind(), TErrorKind::Damaged);
  }
}

}  // namespace
}  // namespace vextrel
