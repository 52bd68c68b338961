/*
 * Builds Windows Write files in memory with MakeWri, loads them through TWRIFile and compares the
 * plain text, RTF or HTML that comes out. A document is a list of paragraphs holding runs, and
 * WriOptions supplies the fonts and the file variant. Tests of damaged files patch offsets and
 * page numbers in a finished file, so they depend on its 128-byte page layout. SetAnsiCodePage
 * acts beyond a single document and has to be undone, while the OEM code page is set on the
 * document itself.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "builders/Bytes.h"
#include "builders/OutputBody.h"
#include "builders/WellFormed.h"
#include "builders/WriWriter.h"
#include "formats/Detect.h"
#include "framework/CodePages.h"
#include "legacy/MSWRI.h"

using namespace vextrel;
using namespace vextrel::builders;

namespace {

std::u16string Read(const std::string& bytes, TMSTextFormating f = tfPlainText, TWRIFile* into = nullptr) {
  TWRIFile local;
  TWRIFile& doc = into ? *into : local;
  doc.SetTextFormating(f);
  TMemoryStream s(bytes);
  doc.LoadFromStream(s);
  EXPECT_EQ(doc.DocumentText().Count(), 1);
  return OutputBody(doc);
}

// Besides returning the message, checks that a failed load leaves no text behind. An empty result
// means that the load succeeded.
std::string ErrorOf(const std::string& bytes) {
  TWRIFile doc;
  TMemoryStream s(bytes);
  try {
    doc.LoadFromStream(s);
  } catch (const Exception& e) {
    EXPECT_EQ(doc.DocumentText().Count(), 0);
    return e.what();
  }
  return "";
}

WriRun TextRun(std::string text) {
  WriRun r;
  r.text = std::move(text);
  return r;
}

// A run's font is a position in this list counted from 0, not the number beside the name: font 1
// selects Arial, whose number is 2. The quotes in the third name have to be escaped inside an HTML
// attribute.
const WriOptions kFonts = [] {
  WriOptions o;
  o.fonts = {{1, "Times New Roman"}, {2, "Arial"}, {3, "Courier \"New\""}};
  return o;
}();

}  // namespace

TEST(Write, CharacterPropertiesInTheThreeFormats) {
  WriParagraph p;
  WriRun r = TextRun("plain ");
  r.defaults = true;
  p.runs.push_back(r);
  r = TextRun("bold");
  r.bold = true;
  r.font = 1;
  p.runs.push_back(r);
  r = TextRun(" it<a&b>");
  r.italic = r.underline = true;
  r.size = 32;
  r.font = 70;  // past the font list: its last font
  p.runs.push_back(r);
  // The form feed comes out as a bare line feed in all three formats.
  r = TextRun("up\x0C");
  // 0x80 gives superscript and 0x7F below gives subscript. The two values are neighbours, so the
  // pair fixes where one turns into the other. RTF shows neither.
  r.position = 0x80;
  p.runs.push_back(r);
  r = TextRun("down caf\xE9 {x}\r\n");
  r.position = 0x7F;
  // A size of 0 is still written to RTF as \fs0, while HTML leaves the size attribute out.
  r.size = 0;
  p.runs.push_back(r);
  const std::string doc = MakeWri({p}, kFonts);

  EXPECT_EQ(Read(doc), u"plain bold it<a&b>up\ndown caf\u00E9 {x}\r\n");
  EXPECT_EQ(Read(doc, tfRTF),
            u"\\par \\pard\\f0\\fs24 \\fs24 plain \\pard\\f1\\fs24 \\fs24 \\b bold\\b0 "
            u"\\pard\\f2\\fs32 \\fs32 \\i \\ul  it<a&b>\\i0 \\ul0 \\pard\\f0\\fs24 \\fs24 up\n"
            u"\\pard\\f0\\fs0 down caf\u00E9 \\{x\\}\r\n\r\n");
  EXPECT_EQ(Read(doc, tfHTML),
            u"<p><font face=\"Times New Roman\" size=\"-1\">plain </font>"
            u"<font face=\"Arial\" size=\"-1\"><b>bold</b></font>"
            u"<font face=\"Courier &quot;New&quot;\" size=\"4\"><i><u> it&lt;a&amp;b&gt;</i></u></font>"
            u"<font face=\"Times New Roman\" size=\"-1\"><sup>up\n</sup></font>"
            u"<font face=\"Times New Roman\"><sub>down caf\u00E9 {x}\r\n</sub></font></p>");
}

TEST(Write, HeadersFootersAndPicturesAreEmptyParagraphs) {
  WriParagraph header = WriPlain("Header\r\n"), footer = WriPlain("Footer\r\n");
  header.rhc = 0x02;
  footer.rhc = 0x04;
  // The length is given because the second byte is zero. This paragraph and the text one below
  // carry the same flag 0x10, so only their contents can tell the reader which is the picture.
  WriParagraph picture = WriPlain(std::string("\x08\0\x40\x01\x40\x01", 6) + "\x01\x02\r\n");
  picture.rhc = 0x10;
  // Early files flag text paragraphs as pictures as well: those hold text, not a picture.
  WriParagraph text = WriPlain("\t\tdrawn box\r\n");
  text.rhc = 0x10;
  const std::string doc = MakeWri({header, WriPlain("body\r\n"), footer, picture, text}, kFonts);
  EXPECT_EQ(Read(doc), u"body\r\n\t\tdrawn box\r\n");
  const std::u16string run = u"<font face=\"Times New Roman\" size=\"-1\">";
  EXPECT_EQ(Read(doc, tfHTML), u"<p></p><p>" + run + u"body\r\n</font></p><p></p><p></p><p>" + run +
                                   u"\t\tdrawn box\r\n</font></p>");
  const std::u16string rtf = Read(doc, tfRTF);
  // The header paragraph leaves just its paragraph mark, a space and a line break, 7 characters,
  // and none of its text.
  EXPECT_EQ(rtf.substr(0, 7), u"\\par \r\n");
  EXPECT_NE(rtf.find(u"body\r\n\r\n\\par \r\n\\par \r\n\\par "), std::u16string::npos);
}

TEST(Write, FontTable) {
  WriOptions o;
  for (int i = 0; i < 12; ++i)
    o.fonts.push_back({uint8_t(i), "Font number " + std::to_string(i) + " with a long name"});
  WriRun r = TextRun("x");
  r.font = 11;
  WriParagraph p;
  p.runs.push_back(r);
  TWRIFile doc;
  // The table runs over several pages (entries marked 0xFFFF continue on the next page).
  EXPECT_EQ(Read(MakeWri({p}, o), tfHTML, &doc),
            u"<p><font face=\"Font number 11 with a long name\" size=\"-1\">x</font></p>");
  ASSERT_EQ(doc.Fonts().Count(), 12);
  EXPECT_EQ(doc.Fonts().Items(11).Family, 11);
  // Loading again gives the same list.
  Read(MakeWri({p}, o), tfHTML, &doc);
  EXPECT_EQ(doc.Fonts().Count(), 12);

  // An entry of size 0 ends the table.
  std::string cut = MakeWri({p}, o);
  // The word at offset 28 is a page number, and pages are 128 bytes long.
  const size_t table = GetU16LE(reinterpret_cast<const uint8_t*>(cut.data()) + 28) * 128u;
  // Skips the table's leading word, the first entry's size word and the entry itself. With a size
  // of 32, the second entry's size word would be at table + 36.
  const size_t second = table + 2 + 2 + GetU16LE(reinterpret_cast<const uint8_t*>(cut.data()) + table + 2);
  vextrel::testing::Put16(cut, second, 0);
  Read(cut, tfPlainText, &doc);
  EXPECT_EQ(doc.Fonts().Count(), 1);

  // No fonts: RTF names font 0, HTML no face.
  WriOptions none;
  none.fontTable = false;
  EXPECT_EQ(Read(MakeWri({p}, none), tfHTML, &doc), u"<p><font size=\"-1\">x</font></p>");
  EXPECT_EQ(doc.Fonts().Count(), 0);
  EXPECT_EQ(Read(MakeWri({p}, none), tfRTF), u"\\par \\pard\\f0\\fs24 \\fs24 x\r\n");
}

TEST(Write, WithoutTextNothingIsRead) {
  TWRIFile doc;
  // Without text the font list stays empty too, unlike in the WordPerfect reader, which still
  // reads its fonts.
  doc.SetParseItems(TKxWParseItems{wpiSummaryInformation});
  TMemoryStream s(MakeWri({WriPlain("text\r\n")}, kFonts));
  doc.LoadFromStream(s);
  EXPECT_EQ(doc.DocumentText().Count(), 0);
  EXPECT_EQ(doc.Fonts().Count(), 0);
}

TEST(Write, CodePages) {
  const std::string later = MakeWri({WriPlain("caf\xE9 \xB3\r\n")}, kFonts);
  EXPECT_EQ(Read(later), u"caf\u00E9 \u00B3\r\n");
  ASSERT_TRUE(SetAnsiCodePage(1251));
  const std::u16string cyrillic = Read(later);
  // Set back before the comparison, so that a failure does not leave 1251 in force for other
  // tests.
  SetAnsiCodePage(1252);
  EXPECT_EQ(cyrillic, u"caf\u0439 \u0456\r\n");

  // Files from before Write 3.0 hold DOS text.
  WriOptions early = kFonts;
  // The options still carry kFonts, yet a file of this kind yields no fonts when it is loaded.
  early.write3 = false;
  const std::string old = MakeWri({WriPlain("caf\x82 \xB3\xC4\r\n")}, early);
  TWRIFile doc;
  EXPECT_EQ(Read(old, tfPlainText, &doc), u"caf\u00E9 \u2502\u2500\r\n");
  EXPECT_EQ(doc.Fonts().Count(), 0);
  // Zero makes the reader fall back to the ANSI code page: 0x82 turns from U+00E9 into U+201A, its
  // meaning in 1252.
  doc.SetOemCodePage(0);
  EXPECT_EQ(Read(old, tfPlainText, &doc), u"caf\u201A \u00B3\u00C4\r\n");
}

TEST(Write, BrokenDocuments) {
  const std::string good = MakeWri({WriPlain("one\r\n"), WriPlain("two\r\n")}, kFonts);
  const uint8_t* g = reinterpret_cast<const uint8_t*>(good.data());
  const uint32_t fcMac = GetU32LE(g + 14);
  // Character pages begin at the first page boundary at or after the end of the text: an fcMac of
  // 138 gives 265 / 128 = 2, so offset 256. The paragraph pages are found by a page number
  // instead.
  const size_t chp = (fcMac + 127) / 128 * 128, pap = GetU16LE(g + 18) * 128u;
  std::string badChp = good, badPap = good, shortText = good, noPages = good;
  vextrel::testing::Put32(badChp, chp, 129);
  vextrel::testing::Put32(badPap, pap, 0);
  // Ends the file two bytes into the text, which begins at offset 128; the next cut keeps the text
  // but removes the paragraph pages.
  shortText.resize(130);
  noPages.resize(pap);
  EXPECT_EQ(ErrorOf(badChp), "fcFirst wrong");
  EXPECT_EQ(ErrorOf(badPap), "fcFirst wrong");
  EXPECT_EQ(ErrorOf(shortText), "Stream read error");
  EXPECT_EQ(ErrorOf(noPages), "Stream read error");
  EXPECT_EQ(ErrorOf(good.substr(0, 50)), "Stream read error");

  // A text length below zero is no text.
  std::string negative = good;
  // An end of 20 lies before the text's start at 128. The character page is then looked for at (20
  // + 127) / 128 * 128 = 128, so a valid first offset has to be planted there or the load would
  // fail for another reason.
  vextrel::testing::Put32(negative, 14, 20);
  vextrel::testing::Put32(negative, 128, 128);  // the first character page now begins in the text
  EXPECT_EQ(ErrorOf(negative), "");
  // A text length far beyond the file is refused before anything is allocated.
  std::string huge = good;
  vextrel::testing::Put32(huge, 14, 0xFFFFFFF0u);
  EXPECT_EQ(ErrorOf(huge), "Stream read error");
}

TEST(Write, OverlappingRunsGiveEachCharacterOnce) {
  // Run limits that go back describe characters again; each comes out once, at its first run.
  WriParagraph p;
  p.runs = {TextRun("abcdefghijkl"), TextRun("mn"), TextRun("opqrstuvwxyz\r\n")};
  std::string doc = MakeWri({p});
  const uint32_t fcMac = GetU32LE(reinterpret_cast<const uint8_t*>(doc.data()) + 14);
  const size_t chp = (fcMac + 127) / 128 * 128;
  // A page opens with a 4-byte offset followed by 6-byte entries, so this is the second entry's
  // limit. It drops from 142 to 130, and the third run now reaches back over "c" to "l", which the
  // first run has already given; "mn" has to come from the third.
  vextrel::testing::Put32(doc, chp + 4 + 6, 130);  // the second run ends before it starts
  EXPECT_EQ(Read(doc), u"abcdefghijklmnopqrstuvwxyz\r\n");
}

// A vertical tab is Write's line break inside a paragraph: it becomes the format's line break
// and never reaches the output as a control character.
TEST(Write, VerticalTabIsALineBreak) {
  // The literal is split because "b" and "c" are hex digits and would extend the escapes. The 0x01
  // is dropped from the output.
  WriParagraph p = WriPlain(
      "a\x0B"
      "b\x01"
      "c\r\n");
  const std::string doc = MakeWri({p}, kFonts);
  EXPECT_EQ(Read(doc), u"a\r\nbc\r\n");
  EXPECT_NE(Read(doc, tfHTML).find(u">a<br>bc\r\n</font></p>"), std::u16string::npos);
  EXPECT_NE(Read(doc, tfRTF).find(u" a\\line bc\r\n\r\n"), std::u16string::npos);
}

// With a limit, the text stops inside a run or paragraph, and what is open there is closed.
TEST(Write, LimitGivesWellFormedHtmlAndRtf) {
  std::vector<WriParagraph> ps;
  for (int i = 0; i < 4; ++i) {
    WriParagraph p;
    WriRun r = TextRun("plain <" + std::to_string(i) + "> ");
    p.runs.push_back(r);
    r = TextRun("bold\x0Bline");
    r.bold = true;
    r.font = 1;
    p.runs.push_back(r);
    r = TextRun(" up\r\n");
    r.position = 0x80;
    p.runs.push_back(r);
    ps.push_back(p);
  }
  const std::string doc = MakeWri(ps, kFonts);
  for (int n = 1; n <= 120; ++n) {
    for (TMSTextFormating f : {tfHTML, tfRTF}) {
      TWRIFile w;
      w.SetTextFormating(f);
      w.SetMaxTextLength(n);
      TMemoryStream s(doc);
      w.LoadFromStream(s);
      ASSERT_EQ(w.DocumentText().Count(), 1);
      const std::u16string out = w.DocumentText().GetTextStr();
      EXPECT_EQ(f == tfHTML ? HtmlProblem(out) : RtfProblem(out), "") << n << " " << f;
      // A paragraph has 10 + 9 + 5 = 24 characters, four of them 96. The vertical tab and the
      // closing CR LF count here, and a limit equal to the length already reports truncation.
      EXPECT_EQ(w.TextTruncated(), n <= 96) << n;  // 96 characters of text
    }
  }
}

TEST(Write, ManyParagraphsAndRunsAcrossPages) {
  std::vector<WriParagraph> ps;
  std::u16string expected;
  for (int i = 0; i < 300; ++i) {
    WriParagraph p;
    for (int k = 0; k < 3; ++k) {
      WriRun r = TextRun("p" + std::to_string(i) + "r" + std::to_string(k) + (k == 2 ? "\r\n" : " "));
      // Bold on the middle run makes neighbours within a paragraph differ, so the 900 runs need
      // far more property entries than one page can hold.
      r.bold = k == 1;
      p.runs.push_back(r);
      expected += U16(r.text);
    }
    ps.push_back(p);
  }
  const std::string doc = MakeWri(ps, kFonts);
  EXPECT_EQ(Read(doc), expected);
  TWRIFile limited;
  limited.SetMaxTextLength(50);
  TMemoryStream s(doc);
  limited.LoadFromStream(s);
  EXPECT_TRUE(limited.TextTruncated());
  // The limit counts the document's characters; the one item ends in its line break.
  EXPECT_EQ(limited.DocumentText().GetTextStr(), expected.substr(0, 50) + u"\r\n\r\n");
  EXPECT_EQ(vextrel::DetectByContent(reinterpret_cast<const uint8_t*>(doc.data()), doc.size()), "wri");
}

TEST(Write, CorpusDocuments) {
  const std::string dir = std::string(VEXTREL_CORPUS_DIR) + "/wri/";
  std::ifstream f(dir + "poi-MSWriteOld.wri", std::ios::binary);
  if (!f) GTEST_SKIP() << "no corpus";
  TWRIFile doc;
  doc.LoadFromFile(dir + "poi-MSWriteOld.wri");
  std::u16string t = doc.DocumentText().GetTextStr();
  EXPECT_NE(t.find(u"Subscriber Authentication Key"), std::u16string::npos);
  EXPECT_NE(t.find(u"\u2502    MS     \u2502"), std::u16string::npos);  // a drawn figure
  // Loads a second file into the same document, so its text has to replace the first one's.
  doc.LoadFromFile(dir + "tika-testMSWriteFile.wri");
  t = doc.DocumentText().GetTextStr();
  EXPECT_NE(t.find(u"Document register"), std::u16string::npos);
}
