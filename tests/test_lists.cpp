// List labels of Word XML and OpenDocument text, and the number formats behind them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "builders/ZipWriter.h"
#include "framework/CodePages.h"
#include "framework/KxWLists.h"
#include "packages/MSWOO.h"
#include "word/MSWordX.h"

using namespace vextrel;
using vextrel::builders::ZipWriter;

namespace {

using V = std::vector<std::string>;

V Texts(const TWideStrings& list) {
  V out;
  for (int i = 0; i < list.Count(); ++i)
    if (!list.Item(i).empty()) out.push_back(Utf16ToUtf8(list.Item(i)));
  return out;
}

// --- Word XML ---------------------------------------------------------------------------

const char* kW = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";

std::string Lvl(int ilvl, const char* fmt, const char* text, int start = 1, const std::string& more = "") {
  return "<w:lvl w:ilvl=\"" + std::to_string(ilvl) + "\"><w:start w:val=\"" + std::to_string(start) +
         "\"/><w:numFmt w:val=\"" + fmt + "\"/><w:lvlText w:val=\"" + text + "\"/>" + more + "</w:lvl>";
}

std::string NumP(const std::string& text, int numId, int ilvl = -1, const std::string& style = "") {
  std::string ppr = "<w:pPr>";
  if (!style.empty()) ppr += "<w:pStyle w:val=\"" + style + "\"/>";
  if (numId >= 0) {
    ppr += "<w:numPr>";
    if (ilvl >= 0) ppr += "<w:ilvl w:val=\"" + std::to_string(ilvl) + "\"/>";
    ppr += "<w:numId w:val=\"" + std::to_string(numId) + "\"/></w:numPr>";
  }
  ppr += "</w:pPr>";
  return "<w:p>" + ppr + "<w:r><w:t>" + text + "</w:t></w:r></w:p>";
}

V ReadDocx(const std::string& numbering, const std::string& body, TMSTextFormating tf = tfPlainText,
           const std::string& styles = "") {
  ZipWriter w;
  w.Add("[Content_Types].xml", "<Types/>");
  w.Add("word/document.xml",
        std::string("<w:document ") + kW + "><w:body>" + body + "</w:body></w:document>");
  if (!numbering.empty())
    w.Add("word/numbering.xml", std::string("<w:numbering ") + kW + ">" + numbering + "</w:numbering>");
  if (!styles.empty())
    w.Add("word/styles.xml", std::string("<w:styles ") + kW + ">" + styles + "</w:styles>");
  std::string bytes = w.Finish();
  TMSWordXDocument doc;
  doc.SetTextFormating(tf);
  doc.SetParseItems({wpiText});
  auto s = TMemoryStream::View(bytes.data(), bytes.size());
  doc.LoadFromStream(*s);
  V out = Texts(doc.DocumentText());
  if (tf != tfPlainText && out.size() >= 2) out = V(out.begin() + 1, out.end() - 1);
  return out;
}

const std::string kOutline =
    "<w:abstractNum w:abstractNumId=\"0\">" + Lvl(0, "decimal", "%1.") + Lvl(1, "decimal", "%1.%2.") +
    Lvl(2, "decimal", "%1.%2.%3.") +
    "</w:abstractNum>"
    "<w:abstractNum w:abstractNumId=\"1\">" +
    Lvl(0, "lowerLetter", "%1)") + Lvl(1, "upperRoman", "%2.") + Lvl(2, "lowerRoman", "(%3)") +
    "</w:abstractNum>"
    "<w:abstractNum w:abstractNumId=\"2\">" +
    Lvl(0, "bullet", "\xEF\x82\xB7") + Lvl(1, "bullet", "o") +
    "</w:abstractNum>"
    "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num>"
    "<w:num w:numId=\"2\"><w:abstractNumId w:val=\"1\"/></w:num>"
    "<w:num w:numId=\"3\"><w:abstractNumId w:val=\"2\"/></w:num>"
    "<w:num w:numId=\"4\"><w:abstractNumId w:val=\"0\"/></w:num>"
    "<w:num w:numId=\"5\"><w:abstractNumId w:val=\"0\"/>"
    "<w:lvlOverride w:ilvl=\"0\"><w:startOverride w:val=\"7\"/></w:lvlOverride></w:num>";

}  // namespace

TEST(ListLabels, NumberFormats) {
  struct {
    int64_t n;
    TListNumberFormat f;
    const char* text;
  } cases[] = {
      {3, TListNumberFormat::Decimal, "3"},
      {7, TListNumberFormat::DecimalZero, "07"},
      {28, TListNumberFormat::LowerLetter, "bb"},
      {1, TListNumberFormat::UpperLetter, "A"},
      {1994, TListNumberFormat::UpperRoman, "MCMXCIV"},
      {4, TListNumberFormat::LowerRoman, "iv"},
      {12, TListNumberFormat::Ordinal, "12th"},
      {22, TListNumberFormat::Ordinal, "22nd"},
      {21, TListNumberFormat::CardinalText, "Twenty-one"},
      {3, TListNumberFormat::OrdinalText, "Third"},
      {5, TListNumberFormat::Bullet, ""},
      {5, TListNumberFormat::None, ""},
      {4000, TListNumberFormat::UpperRoman, "4000"},
      {0, TListNumberFormat::LowerLetter, "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf16ToUtf8(FormatListNumber(c.n, c.f)), c.text) << c.text;
  // Counters far beyond any real list still give a short label.
  EXPECT_LE(FormatListNumber(INT64_MAX, TListNumberFormat::LowerLetter).size(), 64u);
  EXPECT_EQ(Utf16ToUtf8(BulletText(u"\uF0B7")), "\xE2\x80\xA2");
  EXPECT_EQ(Utf16ToUtf8(BulletText(u"\uF0A7")), "\xE2\x96\xAA");
  EXPECT_EQ(Utf16ToUtf8(BulletText(u"o")), "o");
}

TEST(ListLabels, WordXmlOutlinesLettersBulletsAndRestarts) {
  const std::string body =
      NumP("Scope", 1, 0) + NumP("Terms", 1, 1) + NumP("Deep", 1, 2) + NumP("More", 1, 1) +
      NumP("Next", 1, 0) + NumP("Sub", 1, 1) + NumP("a", 2, 0) + NumP("b", 2, 1) + NumP("c", 2, 2) +
      NumP("d", 2, 0) + NumP("dot", 3, 0) + NumP("circle", 3, 1) +
      // Another instance of the first definition continues it...
      NumP("Third", 4, 0) +
      // ...one with a start override starts again from its value.
      NumP("Seventh", 5, 0) + NumP("Seventh one", 5, 1) + NumP("plain", -1) + NumP("none", 0, 0);
  EXPECT_EQ(ReadDocx(kOutline, body),
            (V{"1.\tScope", "1.1.\tTerms", "1.1.1.\tDeep", "1.2.\tMore", "2.\tNext", "2.1.\tSub", "a)\ta",
               "I.\tb", "(i)\tc", "b)\td", "\xE2\x80\xA2\tdot", "o\tcircle", "3.\tThird", "7.\tSeventh",
               "7.1.\tSeventh one", "plain", "none"}));
  // Labels are text of the output format: escaped, followed by the format's tab.
  EXPECT_EQ(ReadDocx(kOutline, NumP("x", 1, 0), tfHTML), (V{"<p>1.&#9;x</p>"}));
  EXPECT_EQ(ReadDocx(kOutline, NumP("x", 1, 0), tfRTF), (V{"1.\\tab x\\par "}));
}

TEST(ListLabels, WordXmlStylesLegalNumbersAndSuffixes) {
  const std::string numbering =
      "<w:abstractNum w:abstractNumId=\"0\">" +
      Lvl(0, "upperRoman", "%1.", 1, "<w:pStyle w:val=\"Heading1\"/>") +
      Lvl(1, "decimal", "%1.%2", 3, "<w:pStyle w:val=\"Heading2\"/><w:isLgl/><w:suff w:val=\"space\"/>") +
      "</w:abstractNum><w:num w:numId=\"9\"><w:abstractNumId w:val=\"0\"/></w:num>";
  const std::string styles =
      "<w:style w:styleId=\"Heading1\"><w:pPr><w:numPr><w:numId w:val=\"9\"/></w:numPr></w:pPr></w:style>"
      "<w:style w:styleId=\"Heading2\"><w:basedOn w:val=\"Heading1\"/></w:style>"
      "<w:style w:styleId=\"Mine\"><w:basedOn w:val=\"Heading2\"/></w:style>";
  // The level comes from the level bound to the style; legal numbering writes the upper
  // level in digits; "space" follows the label with a blank.
  EXPECT_EQ(ReadDocx(numbering,
                     NumP("Intro", -1, -1, "Heading1") + NumP("Scope", -1, -1, "Heading2") +
                         NumP("Terms", -1, -1, "Heading2") + NumP("Body", -1, -1, "Heading1"),
                     tfPlainText, styles),
            (V{"I.\tIntro", "1.3 Scope", "1.4 Terms", "II.\tBody"}));
}

TEST(ListLabels, WordXmlBrokenDefinitionsGiveTextWithoutLabels) {
  const std::string numbering =
      "<w:abstractNum w:abstractNumId=\"0\">" + Lvl(0, "decimal", "%1.%5.%9%") +
      Lvl(8, "weird", "%9:", 2000000000) +
      "</w:abstractNum>"
      "<w:abstractNum w:abstractNumId=\"1\"><w:numStyleLink w:val=\"Loop\"/></w:abstractNum>"
      "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num>"
      "<w:num w:numId=\"2\"><w:abstractNumId w:val=\"7\"/></w:num>"
      "<w:num w:numId=\"3\"><w:abstractNumId w:val=\"1\"/></w:num>";
  const std::string styles =
      "<w:style w:styleId=\"Loop\"><w:basedOn w:val=\"Loop\"/><w:pPr><w:numPr><w:numId w:val=\"3\"/></w:numPr>"
      "</w:pPr></w:style>";
  EXPECT_EQ(ReadDocx(numbering,
                     NumP("a", 1, 0) + NumP("b", 1, 12) + NumP("c", 2, 0) + NumP("d", 3, 0) +
                         NumP("e", -1, -1, "Loop") + NumP("f", 99, 0),
                     tfPlainText, styles),
            (V{"1..%\ta", "1000000000:\tb", "c", "d", "e", "f"}));
}

// --- OpenDocument -------------------------------------------------------------------------

namespace {

std::string OdtPackage(const std::string& autoStyles, const std::string& body,
                       const std::string& stylesXml = "") {
  ZipWriter w;
  w.Add("mimetype", "application/vnd.oasis.opendocument.text");
  w.Add("content.xml",
        "<office:document-content xmlns:office=\"o\" xmlns:text=\"t\" xmlns:style=\"s\">"
        "<office:automatic-styles>" +
            autoStyles + "</office:automatic-styles><office:body><office:text>" + body +
            "</office:text></office:body></office:document-content>");
  if (!stylesXml.empty())
    w.Add("styles.xml",
          "<office:document-styles xmlns:office=\"o\" xmlns:text=\"t\" xmlns:style=\"s\">"
          "<office:styles>" +
              stylesXml + "</office:styles></office:document-styles>");
  return w.Finish();
}

V ReadOdt(const std::string& autoStyles, const std::string& body, const std::string& stylesXml = "",
          TMSTextFormating tf = tfPlainText) {
  std::string bytes = OdtPackage(autoStyles, body, stylesXml);
  TOpenOfficeTextDocument doc;
  doc.SetTextFormating(tf);
  doc.SetParseItems({wpiText});
  auto s = TMemoryStream::View(bytes.data(), bytes.size());
  doc.LoadFromStream(*s);
  return Texts(doc.DocumentText());
}

std::string Num(int level, const char* fmt, const char* suffix = ".", const std::string& more = "") {
  return "<text:list-level-style-number text:level=\"" + std::to_string(level) + "\" style:num-format=\"" +
         fmt + "\" style:num-suffix=\"" + suffix + "\"" + more + "/>";
}

std::string Item(const std::string& text, const std::string& attrs = "") {
  return "<text:list-item" + attrs + "><text:p>" + text + "</text:p></text:list-item>";
}

const std::string kOdtStyles =
    "<text:list-style style:name=\"L1\">" + Num(1, "1") + Num(2, "1", ".", " text:display-levels=\"2\"") +
    Num(3, "i", ")", " style:num-prefix=\"(\"") +
    "</text:list-style>"
    "<text:list-style style:name=\"L2\"><text:list-level-style-bullet text:level=\"1\" "
    "text:bullet-char=\"\xE2\x80\xA2\"/><text:list-level-style-number text:level=\"2\" style:num-format=\"A\" "
    "style:num-suffix=\")\"/></text:list-style>";

}  // namespace

TEST(ListLabels, OpenDocumentListsNestingAndContinuation) {
  const std::string body =
      "<text:list text:style-name=\"L1\" xml:id=\"list1\">" + Item("one") +
      "<text:list-item><text:p>two</text:p><text:p>second paragraph</text:p><text:list>" + Item("two.one") +
      "<text:list-item><text:p>two.two</text:p><text:list>" + Item("deep") + Item("deeper") +
      "</text:list></text:list-item></text:list></text:list-item>" + Item("five", " text:start-value=\"5\"") +
      "<text:list-header><text:p>header</text:p></text:list-header></text:list>"
      "<text:p>between</text:p>"
      "<text:list text:style-name=\"L1\">" +
      Item("fresh") +
      "</text:list>"
      "<text:list text:style-name=\"L1\" text:continue-list=\"list1\">" +
      Item("six") +
      "</text:list>"
      "<text:list text:style-name=\"L2\">" +
      Item("dot") + "<text:list-item><text:list>" + Item("A one") +
      "</text:list></text:list-item></text:list>";
  EXPECT_EQ(ReadOdt(kOdtStyles, body),
            (V{"1.\tone", "2.\ttwo", "second paragraph", "2.1.\ttwo.one", "2.2.\ttwo.two", "(i)\tdeep",
               "(ii)\tdeeper", "5.\tfive", "header", "between", "1.\tfresh", "6.\tsix", "\xE2\x80\xA2\tdot",
               "A)\tA one"}));
  // Named list styles of styles.xml count as well; HTML keeps its list markup.
  V html = ReadOdt("", "<text:list text:style-name=\"L1\">" + Item("x&amp;y") + "</text:list>", kOdtStyles,
                   tfHTML);
  bool found = false;
  for (const auto& s : html) found |= s == "<p>1.&#9;x&amp;y</p>";
  EXPECT_TRUE(found);
}

TEST(ListLabels, OpenDocumentOutlineHeadingsAndRenderedNumbers) {
  const std::string outline =
      "<text:outline-style style:name=\"Outline\">"
      "<text:outline-level-style text:level=\"1\" style:num-format=\"1\" style:num-suffix=\".\"/>"
      "<text:outline-level-style text:level=\"2\" style:num-format=\"1\" text:display-levels=\"2\"/>"
      "<text:outline-level-style text:level=\"3\" style:num-format=\"\"/></text:outline-style>";
  EXPECT_EQ(
      ReadOdt("",
              "<text:h text:outline-level=\"1\">Scope</text:h><text:h text:outline-level=\"2\">Terms</text:h>"
              "<text:h text:outline-level=\"3\">Unnumbered</text:h>"
              "<text:h text:outline-level=\"2\">Defs</text:h><text:h text:outline-level=\"1\">Use</text:h>"
              "<text:h text:outline-level=\"1\"><text:number>9.</text:number>Rendered</text:h>",
              outline),
      (V{"1.\tScope", "1.1\tTerms", "Unnumbered", "1.2\tDefs", "2.\tUse", "9.Rendered"}));
  // Lists whose styles are missing or broken give their text.
  EXPECT_EQ(ReadOdt("<text:list-style style:name=\"B\"><text:list-level-style-number text:level=\"99\"/>"
                    "</text:list-style>",
                    "<text:list text:style-name=\"nope\">" + Item("a") +
                        "</text:list><text:list text:style-name=\"B\">" +
                        Item("b", " text:start-value=\"-4\"") + "</text:list>"),
            (V{"a", "b"}));
}

// --- Word binary ---------------------------------------------------------------------------

#include "builders/WordDocBuilder.h"
#include "word/MSWord.h"

namespace {

using vextrel::testing::Word97Doc;

std::vector<std::string> ReadDoc(Word97Doc& d, TMSTextFormating tf = tfPlainText) {
  std::string bytes = d.Compound();
  TMSWordDocument doc;
  doc.SetTextFormating(tf);
  doc.SetParseItems({wpiText});
  auto s = TMemoryStream::View(bytes.data(), bytes.size());
  doc.LoadFromStream(*s);
  std::string all = Utf16ToUtf8(doc.DocumentText().GetTextStr());
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < all.size()) {
    size_t e = all.find("\r\n", at);
    if (e == std::string::npos) e = all.size();
    if (e > at) lines.push_back(all.substr(at, e - at));
    at = e + 2;
  }
  return lines;
}

// Number texts hold the level numbers as units 0..8, so they are taken whole, NULs included.
template <size_t N>
Word97Doc::ListLevel DocLevel(uint8_t nfc, const char16_t (&text)[N], int32_t start = 1) {
  Word97Doc::ListLevel l;
  l.nfc = nfc;
  l.text = std::u16string(text, N - 1);
  l.start = start;
  return l;
}

}  // namespace

TEST(ListLabels, WordBinaryListsOverridesAndStyles) {
  Word97Doc d;
  d.text = u"Scope\rTerms\rDeep\rNext\rplain\ra\rb\rdot\rSeven\rHeading\r";
  Word97Doc::List outline;
  outline.lsid = 100;
  outline.levels = {DocLevel(0, u"\u0000."), DocLevel(0, u"\u0000.\u0001."), DocLevel(2, u"(\u0002)")};
  Word97Doc::List letters;
  letters.lsid = 200;
  letters.levels = {DocLevel(4, u"\u0000)"), DocLevel(1, u"\u0001.")};
  Word97Doc::List bullets;
  bullets.lsid = 300;
  bullets.simple = true;
  bullets.levels = {DocLevel(23, u"\uF0B7")};
  d.lists = {outline, letters, bullets};
  d.overrides = {{100, {}}, {200, {}}, {300, {}}, {100, {{0, 7}}}};
  d.paraLists = {{1, 0}, {1, 1}, {1, 2}, {1, 0}, {0, 0, false},
                 {2, 0}, {2, 1}, {3, 0}, {4, 0}, {0, 0, false}};
  // The last paragraph takes its list from its style.
  d.paraStyles = {0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  d.styleLists = {{0, 0, false}, {1, 1}};
  EXPECT_EQ(ReadDoc(d),
            (std::vector<std::string>{"1.\tScope", "1.1.\tTerms", "(i)\tDeep", "2.\tNext", "plain", "a)\ta",
                                      "I.\tb", "\xE2\x80\xA2\tdot", "7.\tSeven", "7.1.\tHeading"}));
  std::vector<std::string> html = ReadDoc(d, tfHTML);
  bool found = false;
  for (const auto& l : html) found |= l.find("1.1.&#9;Terms") != std::string::npos;
  EXPECT_TRUE(found);
}

TEST(ListLabels, WordBinaryDamagedListTablesKeepTheText) {
  Word97Doc d;
  d.text = u"one\rtwo\r";
  Word97Doc::List l;
  l.lsid = 1;
  l.levels = {DocLevel(0, u"\u0000.\u0005.\u0008", 2000000000)};
  d.lists = {l};
  // Overrides naming lists that do not exist, ilfo beyond the table, absurd levels.
  d.overrides = {{1, {{12, 5}}}, {99, {}}};
  d.paraLists = {{1, 0}, {2, 0}};
  EXPECT_EQ(ReadDoc(d), (std::vector<std::string>{"1000000000..\tone", "two"}));
  // A level beyond the ninth is the ninth, which this list leaves without a number text.
  d.paraLists = {{1, 30}, {1, 0}};
  EXPECT_EQ(ReadDoc(d), (std::vector<std::string>{"one", "1000000000..\ttwo"}));
  d.paraLists = {{7, 0}, {0xF801, 0}};
  EXPECT_EQ(ReadDoc(d), (std::vector<std::string>{"one", "two"}));
  // Cut list tables: the text stays.
  d.Build();
  Word97Doc cut = d;
  cut.lists[0].levels[0].text = std::u16string(1, u'\0');
  EXPECT_EQ(ReadDoc(cut).size(), 2u);
}

// --- Every story once ---------------------------------------------------------------------

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

std::string RunCli(const std::string& args, const std::string& file, const std::string& bytes) {
  const std::string path = "/tmp/vextrel-stories-" + std::to_string(::getpid()) + "-" + file;
  {
    std::ofstream f(path, std::ios::binary);
    f << bytes;
  }
  const std::string out = path + ".out";
  std::system((std::string("'") + VEXTREL_CLI_PATH + "' " + args + " '" + path + "' >'" + out + "'").c_str());
  std::ifstream in(out, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::remove(path.c_str());
  std::remove(out.c_str());
  return ss.str();
}

}  // namespace

TEST(WordStories, BodyThenNotesCommentsThenEachHeaderOnce) {
  ZipWriter w;
  w.Add("[Content_Types].xml", "<Types/>");
  auto part = [](const char* root, const std::string& inner) {
    return std::string("<w:") + root + " " + kW + ">" + inner + "</w:" + root + ">";
  };
  auto p = [](const std::string& t) { return "<w:p><w:r><w:t>" + t + "</w:t></w:r></w:p>"; };
  w.Add("word/document.xml", part("document", "<w:body>" + p("Body text") + "</w:body>"));
  w.Add("word/footnotes.xml",
        part("footnotes", "<w:footnote w:id=\"1\">" + p("A footnote") + "</w:footnote>"));
  w.Add("word/comments.xml", part("comments", "<w:comment w:id=\"0\">" + p("A comment") + "</w:comment>"));
  w.Add("word/header1.xml", part("hdr", p("Running head")));
  w.Add("word/header2.xml", part("hdr", p("Running head")));
  w.Add("word/footer1.xml", part("ftr", p("Page foot")));
  const std::string docx = w.Finish();
  EXPECT_EQ(RunCli("", "s.docx", docx), "Body text\nA footnote\nA comment\nRunning head\nPage foot\n");
  const std::string html = RunCli("-f html", "s.docx", docx);
  EXPECT_NE(html.find("<p>Body text</p>\r\n<p>A footnote</p>\r\n<p>A comment</p>\r\n<p>Running head</p>\r\n"
                      "<p>Page foot</p>\r\n\r\n</body>\r\n</html>"),
            std::string::npos);
  // JSON: the body in "text", the rest only in the lists.
  const std::string json = RunCli("--json", "s.docx", docx);
  EXPECT_NE(json.find("\"text\": \"Body text\\n\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"annotations\": \"A comment\\n\""), std::string::npos) << json;

  // The binary reader: notes and comments leave the body for their lists.
  Word97Doc d;
  d.text = u"Main\rNext\x0Csection\r";
  d.footnotes = u"Note\r";
  d.headers = u"Head\rHead\r";
  d.annotations = u"Said\r";
  const std::string doc = d.Compound();
  // Each story of a binary document ends with its paragraph mark: a blank line between them.
  EXPECT_EQ(RunCli("", "s.doc", doc), "Main\nNext\nsection\n\nNote\n\nSaid\n\nHead\n");
  const std::string djson = RunCli("--json", "s.doc", doc);
  EXPECT_NE(djson.find("\"text\": \"Main\\nNext\\nsection\\n\\n\", "), std::string::npos) << djson;
}
