/*
 * Builds WordPerfect documents in memory, loads them through TWordPerfectFile and compares what
 * comes out as plain text, RTF or HTML. WpdWriter collects text and functions, Build puts them
 * behind a header shaped by WpdOptions, and Read or ErrorOf runs the load and returns the body or
 * the exception's message. Documents of version 5.x come from Wp5 instead, which puts a 16-byte
 * header before raw bytes. Tests that look at fonts, packets or warnings pass in their own
 * document and examine it after the load. The ANSI code page lives outside the documents, so the
 * test that changes it has to set it back.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <functional>

#include "builders/OutputBody.h"
#include "builders/WellFormed.h"
#include "builders/WpdWriter.h"
#include "formats/Detect.h"
#include "framework/CodePages.h"
#include "legacy/MSWPD.h"

using namespace vextrel;
using namespace vextrel::builders;

namespace {

// Loads into the caller's document when into is given, so that its fonts, packets or warnings can
// be examined afterwards, and otherwise into a local one that is gone on return. A load that
// succeeds must leave exactly one text item, even when the text is empty. An exception is not
// caught here and ends the calling test.
std::u16string Read(const std::string& bytes, TMSTextFormating f = tfPlainText,
                    TWordPerfectFile* into = nullptr) {
  TWordPerfectFile local;
  TWordPerfectFile& doc = into ? *into : local;
  doc.SetTextFormating(f);
  TMemoryStream s(bytes);
  doc.LoadFromStream(s);
  EXPECT_EQ(doc.DocumentText().Count(), 1);
  return OutputBody(doc);
}

// Returns the exception's message, or an empty string when the load succeeds. kind is written only
// on failure, so a caller that wants to notice a missing exception through it has to preset it.
std::string ErrorOf(const std::string& bytes, TWordPerfectFile& doc, TErrorKind* kind = nullptr) {
  TMemoryStream s(bytes);
  try {
    doc.LoadFromStream(s);
  } catch (const Exception& e) {
    if (kind) *kind = e.Kind();
    return e.what();
  }
  return "";
}

}  // namespace

TEST(WordPerfect, FunctionGroupsInTheThreeFormats) {
  // Some expected strings hold converted numbers. Font sizes 600 and 800 become \fs24 and \fs32, a
  // division by 25. Margins of 2400 and 1300 become \fi2 and \ri1, which fits a whole-number
  // division by 1200 that drops the fraction; the third margin call in that case gives no output.
  struct Case {
    const char* name;
    // A 0x20 sent through Byte leaves nothing in the output, while the space in Text("a b") does
    // come out, so a case that needs a visible space has to use Text.
    std::function<void(WpdWriter&)> make;
    std::u16string plain, rtf, html;
  } cases[] = {
      {"text and soft space", [](WpdWriter& w) { w.Text("a b"); }, u"a b", u"a b", u"a b"},
      {"hyphen, hard space, 0x20",
       [](WpdWriter& w) { w.Text("x").Byte(0x84).Byte(0x81).Byte(0x20).Text("y"); }, u"x-\u00A0y",
       u"x-\u00A0y", u"x-\u00A0y"},
      {"hard returns", [](WpdWriter& w) { w.Text("a").Byte(0xCC).Text("b").Byte(0x87).Byte(0xC7); },
       u"a\r\nb\r\n\r\n", u"a\r\n\\par b\r\n\\par \r\n\\par ", u"a<p></p>\r\nb<p></p>\r\n<p></p>\r\n"},
      {"soft returns", [](WpdWriter& w) { w.Text("a").Byte(0xCF).Text("b").Byte(0xCD); }, u"a\r\nb\r\n",
       u"a\r\n\\line b\r\n\\line ", u"a<br>\r\nb<br>\r\n"},
      {"end-of-line subgroups",
       [](WpdWriter& w) {
         // Seven subgroups give six pieces of output, five breaks and one space, so one of them
         // adds nothing. RTF tells line, paragraph and page breaks apart; HTML uses the br element
         // for a page as well as for a line.
         w.EndOfLine(1).EndOfLine(4).EndOfLine(7).EndOfLine(10).EndOfLine(9).EndOfLine(28).EndOfLine(18);
       },
       u"\r\n\r\n \r\n\r\n\r\n", u"\r\n\\line \r\n\\par  \r\n\\page \r\n\\page \r\n\\par ",
       u"<br>\r\n<p></p>\r\n <br>\r\n<br>\r\n<p></p>\r\n"},
      {"margins", [](WpdWriter& w) { w.Margin(0, 2400).Margin(1, 1300).Margin(2, 9999); }, u"",
       u"\\pard\\fi2 \\pard\\ri1 ", u""},
      {"justification", [](WpdWriter& w) { w.Justification(3).Text("r").Justification(1); }, u"\r\nr\r\n",
       u"\\pard\\qr \r\nr\\pard\\qj \r\n", u"<div align=\"right\"><br>\r\nr</div><center><br>\r\n</center>"},
      {"font changes", [](WpdWriter& w) { w.FontChange(2, 600).Text("a").FontChange(0, 800); }, u"a",
       u"\\pard\\f2\\fs24 a\\pard\\f0\\fs32 ", u"<font size=\"-1\">a</font><font size=\"4\"></font>"},
      {"breaks 0xDB 0xDC",
       [](WpdWriter& w) { w.Function(0xDB, 0, std::string(1, '\0')).Function(0xDC, 3, "\0ab"); }, u"\r\n\r\n",
       u"\r\n\r\n", u"<br>\r\n<br>\r\n"},
      {"tabs", [](WpdWriter& w) { w.Tab(0).Tab(18).Tab(3).Tab(8).Text("c").Tab(16); }, u"\t\t\tc\t",
       u"\\pard\\tab \\pard\\tab \\pard\\qc c\\pard\\qr ", u"\t\tc"},
      {"attributes",
       [](WpdWriter& w) {
         // Codes 5 and 6 become superscript and subscript in HTML but leave no trace in RTF, and
         // code 3 has no counterpart in either, so its text comes out bare.
         for (uint8_t a : {5, 6, 8, 12, 13, 14, 3}) w.Attribute(a, true).Text("x").Attribute(a, false);
       },
       u"xxxxxxx", u"xx\\i x\\i0 \\b x\\b0 \\strike x\\strike0 \\ul x\\ul0 x",
       u"<sup>x</sup><sub>x</sub><i>x</i><b>x</b><s>x</s><u>x</u>x"},
      {"escaping", [](WpdWriter& w) { w.Text("<&>{\\}").Extended(0, '&'); }, u"<&>{\\}&", u"<&>\\{\\\\\\}&",
       u"&lt;&amp;&gt;{\\}&amp;"},
      {"hidden region",
       [](WpdWriter& w) {
         // Hiding drops the text, the 0x80 and the soft return 0xCF, but the hard return 0xCC and
         // the 0xDB break still come out. That accounts for the first two line breaks after "a" in
         // the expected strings.
         w.Text("a").Hidden(true).Text("gone").Byte(0x80).Byte(0xCF).Byte(0xCC).Function(
             0xDB, 0, std::string(1, '\0'));
         // A font change takes effect even while hidden, so "b" comes out in the new font. The
         // justification leaves its line break without an alignment element, and the extended
         // character, the tab and the attribute leave nothing, so no bold is open when the text
         // resumes.
         w.FontChange(1, 600)
             .Justification(2)
             .Extended(4, 0x1C)
             .Tab(0)
             .Attribute(12, true)
             .Hidden(false)
             .Text("b");
       },
       u"a\r\n\r\n\r\nb", u"a\r\n\\par \r\n\\pard\\f1\\fs24 \r\nb",
       u"a<p></p>\r\n<br>\r\n<font size=\"-1\"><br>\r\nb</font>"},
      {"functions skipped whole",
       [](WpdWriter& w) {
         w.Function(0xD1, 0, "\0text").Function(0xDE, 0, "\0text").Function(0xE3, 0, "\0text");
         // 0xDF has its content checked: two bytes of 1 pass here, while two zero bytes are
         // refused as a wrong numPIDs in RefusedAndBrokenDocuments.
         w.Function(0xEF, 1, "\0text").Function(0xDD, 0, "\0text").Function(0xDF, 0, "\1\1");
         // Fixed-length functions repeat their first byte as their last. These take 3, 4 and 8
         // bytes in all, and the letters between the two marks must not leak into the text.
         w.Raw("\xF4x\xF4\xF6xy\xF6\xFDxyzuvw\xFD").Text("k");
       },
       u"k", u"k", u"k"},
      {"undefined or unclosed fixed-length functions",
       [](WpdWriter& w) {
         // The fourth byte after this 0xF6 should be another 0xF6 at the end of a 4-byte function,
         // but it is "z". The reader then drops the first byte alone and "xyz" comes out as text.
         // The second literal is split because "ab" would otherwise be read as part of the hex
         // escape.
         w.Raw("\xF6xyz").Raw(
             "\xFF"
             "ab");
       },
       u"xyzab", u"xyzab", u"xyzab"},
      {"international codes", [](WpdWriter& w) { w.Byte(0x01).Byte(0x10).Byte(0x17).Byte(0x18).Byte(0x1F); },
       u"\u00C5\u00E9\u00F5\u00D5\u00DF", u"\u00C5\u00E9\u00F5\u00D5\u00DF",
       u"\u00C5\u00E9\u00F5\u00D5\u00DF"},
  };
  for (const auto& c : cases) {
    WpdWriter w;
    c.make(w);
    // One build serves three loads, each into a new document, so a difference between the results
    // can come only from the chosen format.
    const std::string bytes = w.Build();
    EXPECT_EQ(Read(bytes, tfPlainText), c.plain) << c.name;
    EXPECT_EQ(Read(bytes, tfRTF), c.rtf) << c.name;
    EXPECT_EQ(Read(bytes, tfHTML), c.html) << c.name;
  }
}

TEST(WordPerfect, ExtendedCharactersOfEverySet) {
  struct Case {
    uint8_t set, number;
    // A string and not a single character, because one code may need two UTF-16 units: set 1
    // number 156 gives U+02BC followed by N, and U+1D122 is a surrogate pair.
    std::u16string text;
  } cases[] = {
      {0, 'A', u"A"},
      {1, 0x34, u"\u00CF"},
      {1, 0x35, u"\u00EF"},
      {1, 156, u"\u02BCN"},  // no precomposed form
      {2, 0, u"\u02B9"},
      {3, 0, u"\u2591"},
      {4, 0x1C, u"\u2019"},
      {4, 0x1D, u"\u2018"},
      {4, 0x1F, u"\u201D"},
      {4, 0x20, u"\u201C"},
      {4, 0x21, u"\u2013"},
      {4, 0x22, u"\u2014"},
      {4, 0x38, u"\u2026"},
      {4, 0x48, u"\u20AC"},
      {5, 0, u"\u2661"},
      {6, 0, u"\u2212"},
      {8, 0, u"\u0391"},
      {8, 1, u"\u03B1"},
      {9, 0, u"\u05D0"},
      {10, 0, u"\u0410"},
      {10, 1, u"\u0430"},
      {4, 101, u"\U0001D122"},
      // Not defined: the replacement character, never nothing.
      {0, 0x7F, u"\uFFFD"},
      {4, 200, u"\uFFFD"},
      {15, 0, u"\uFFFD"},
      {255, 255, u"\uFFFD"},
  };
  for (const auto& c : cases) {
    WpdWriter w;
    // The brackets show that the character came out in its place and that the reader went on at
    // the right byte after it.
    w.Text("[").Extended(c.set, c.number).Text("]");
    // The casts make a failure print numbers; a uint8_t would be streamed as a character.
    EXPECT_EQ(Read(w.Build()), u"[" + c.text + u"]") << int(c.set) << "," << int(c.number);
  }
}

// Alignment elements are HTML ("left" and "right" are divisions) and each is closed: by the
// next justification or at the end of the document; a centred or right tab only notes the
// alignment, so the justification after it closes nothing.
TEST(WordPerfect, HtmlJustificationClosesThePreviousElement) {
  WpdWriter w;
  w.Justification(2).Justification(0);
  EXPECT_EQ(Read(w.Build(), tfHTML), u"<center><br>\r\n</center><div align=\"left\"><br>\r\n</div>");
  WpdWriter t;
  t.Tab(8).Text("c").Justification(2).Text("d");
  EXPECT_EQ(Read(t.Build(), tfHTML), u"c<center><br>\r\nd</center>");
}

TEST(WordPerfect, HeaderLengthsAndIndex) {
  WpdWriter w;
  // The packet of type 0x10 sits between the two font packets so that a font's place in the font
  // list differs from its place in the index.
  w.FontPacket("Courier").Packet(0x10, "xxxx").FontPacket("Times").Text("text");
  {
    TWordPerfectFile doc;
    EXPECT_EQ(Read(w.Build(), tfPlainText, &doc), u"text");
    ASSERT_EQ(doc.Packets().Count(), 3);
    EXPECT_EQ(doc.Packets().Items(0).Index, 1);
    EXPECT_EQ(doc.Packets().Items(0).PacketType, 0x55);
    EXPECT_TRUE(doc.Packets().Items(0).FlagBit0);
    EXPECT_FALSE(doc.Packets().Items(1).FlagBit0);
    EXPECT_EQ(doc.Packets().Items(1).PacketType, 0x10);
    ASSERT_EQ(doc.Fonts().Count(), 2);
    EXPECT_EQ(doc.Fonts().Items(0).Name, "Courier");
    EXPECT_EQ(doc.Fonts().Items(1).Name, "Times");
    // Index is the packet's number counted from 1, not the position in Fonts(): Times is the
    // second font but the third packet.
    EXPECT_EQ(doc.Fonts().Items(1).Index, 3);
    // This word and the byte below are expected to carry their own position, 4 in 0x104 and 11 in
    // 11, which helps to expose a read that has slipped by a field.
    EXPECT_EQ(doc.Fonts().Items(1).Words[4], 0x104);
    EXPECT_EQ(doc.Fonts().Items(1).Bytes[11], 11);
    EXPECT_FALSE(doc.IsPasswordProtected());
  }
  WpdOptions o;
  // A stated length of zero is no error: the load succeeds with one empty text item, which Read
  // checks.
  o.fileLength = 0;
  EXPECT_EQ(Read(w.Build(o)), u"");
  o.fileLength = 1u << 30;  // beyond the end: read to the end
  EXPECT_EQ(Read(w.Build(o)), u"text");
  WpdWriter bare;
  bare.Text("x");
  TWordPerfectFile doc;
  EXPECT_EQ(Read(bare.Build(), tfPlainText, &doc), u"x");  // an index of the header alone
  EXPECT_EQ(doc.Packets().Count(), 0);
  // Without this reset the huge fileLength set above would carry over into the next build.
  o = WpdOptions();
  o.index = false;
  EXPECT_EQ(Read(bare.Build(o)), u"x");
}

TEST(WordPerfect, WithoutTextTheHeaderAndIndexAreStillRead) {
  WpdWriter w;
  w.FontPacket("Arial").Text("text");
  TWordPerfectFile doc;
  // Leaving text out of the requested items gives no text item at all, unlike an empty document,
  // which gives one.
  doc.SetParseItems(TKxWParseItems{wpiSummaryInformation});
  TMemoryStream s(w.Build());
  doc.LoadFromStream(s);
  EXPECT_EQ(doc.DocumentText().Count(), 0);
  EXPECT_EQ(doc.Fonts().Count(), 1);
  // The version is checked whether or not text was asked for, since doc was last set to summary
  // information alone.
  WpdOptions o;
  o.majorVersion = 1;
  EXPECT_EQ(ErrorOf(w.Build(o), doc), "File stream is not valid WordPerfect 6/7/8/9 document.");
}

TEST(WordPerfect, RefusedAndBrokenDocuments) {
  const std::string pw = "Could not read the password protected file";
  const std::string notWp = "File stream is not valid WordPerfect 6/7/8/9 document.";
  WpdWriter good;
  good.Text("fine");
  struct Case {
    const char* name;
    std::string bytes;
    std::string message;
  };
  std::vector<Case> cases;
  {
    WpdOptions o;
    o.encryption = 0x1234;
    cases.push_back({"password", good.Build(o), pw});
    o.signature = false;  // the password test comes first
    cases.push_back({"password, no signature", good.Build(o), pw});
  }
  {
    WpdOptions o;
    o.signature = false;
    cases.push_back({"signature", good.Build(o), notWp});
    // Starting from fresh options brings the signature back, so that the version is the one thing
    // wrong in the next two builds.
    o = WpdOptions();
    o.majorVersion = 1;
    cases.push_back({"version 1", good.Build(o), notWp});
    // Refusal does not follow a simple lower limit: version 1 is refused here, while version 0 is
    // accepted as WordPerfect 5.x in the tests built on Wp5.
    o.majorVersion = 3;
    cases.push_back({"version 3", good.Build(o), notWp});
  }
  {
    WpdWriter w;
    // The function opened by 0xF0 should end in another 0xF0, but its fourth byte is 0. The length
    // is given because a string built from the literal alone would stop before that zero byte.
    w.Text("a").Raw(std::string("\xF0\x41\x01\x00", 4));
    cases.push_back(
        {"open extended character", w.Build(), "Incorrect character instead WP_TOP_EXTENDED_CHARACTER"});
    WpdWriter h;
    h.Hidden(true).Raw(std::string("\xF0\x41\x01\x00", 4));  // checked while skipping too
    cases.push_back({"open extended character, hidden", h.Build(),
                     "Incorrect character instead WP_TOP_EXTENDED_CHARACTER"});
    WpdWriter d;
    d.Text("a").Function(0xDF, 0, std::string(2, '\0'));
    cases.push_back({"numPIDs", d.Build(), "Incorrect value for numPIDs"});
    WpdWriter t;
    t.Text("a").Raw("\xD3\x05\x10");  // cut inside its size word
    cases.push_back({"function cut short", t.Build(), "Stream read error"});
    WpdWriter j;
    j.Text("a").Raw(std::string("\xD3\x05\x08\x00\x00", 5));  // value byte past the end
    cases.push_back({"justification past the end", j.Build(), "Stream read error"});
    // Cut after 7 bytes, the header fails as a short read although its signature is intact.
    cases.push_back({"short header", std::string("\xFFWPC\x10\0\0", 7), "Stream read error"});
    std::string cut = good.Build();
    // The count is stored low byte first, so 09 goes to offset 26 and 01 to offset 27.
    cut[26] = '\x09';  // 0x0109 index blocks, far past the end
    cut[27] = '\x01';
    cases.push_back({"index past the end", cut, "Stream read error"});
  }
  for (const auto& c : cases) {
    TWordPerfectFile doc;
    // Preset to a kind that none of the cases expects, so a load that raises nothing fails the
    // kind check as well.
    TErrorKind kind = TErrorKind::Cancelled;
    EXPECT_EQ(ErrorOf(c.bytes, doc, &kind), c.message) << c.name;
    // Text read before the fault must not survive it; several cases put "a" ahead of the broken
    // function.
    EXPECT_EQ(doc.DocumentText().Count(), 0) << c.name;
    EXPECT_EQ(doc.IsPasswordProtected(), c.message == pw) << c.name;
    EXPECT_EQ(kind, c.message == pw ? TErrorKind::Password : TErrorKind::Damaged) << c.name;
  }
}

// A WordPerfect 5.x document: the 16-byte header (major version 0, the text at offset 16)
// and the text's bytes.
std::string Wp5(const std::string& text, uint16_t encryption = 0) {
  // The literal contains zero bytes, so its length of 12 has to be given. Two bytes of encryption
  // and two zeros bring the header to 16, the text offset stored at byte 4.
  std::string h("\xFFWPC\x10\0\0\0\x01\x0A\0\x01", 12);
  // The key is stored low byte first: 0x1234 becomes 34 12.
  h += static_cast<char>(encryption & 0xFF);
  h += static_cast<char>(encryption >> 8);
  h += std::string(2, '\0');
  return h + text;
}

TEST(WordPerfect, Version5Text) {
  struct Case {
    const char* what;
    // Texts with zero bytes are built with an explicit length, which must change together with the
    // literal. The tab case has 32 bytes: 9 for the first function, 1 for "a", 11 for the 0xC2
    // function, 1 for "b", 9 for the centring and 1 for "c".
    std::string text;
    // In the 5.x text a soft return, 0x0D, becomes a space, so "two" and "three" stay on one line,
    // whereas the 0xCF soft return of the later format gives a line break. The centring code and
    // the final 0xAB add nothing.
    std::u16string expected;
  } cases[] = {
      {"hard and soft returns", "One two\x0Dthree.\x0ANext\x0C", u"One two three.\r\nNext\r\n"},
      {"tab, indent, centre",
       std::string("\xC1\0\0\0\0\0\0\0\xC1"
                   "a\xC2\0\0\0\0\0\0\0\0\0\xC2"
                   "b\xC1\xE0\0\0\0\0\0\0\xC1"
                   "c",
                   32),
       u"\ta\tbc"},
      {"extended characters, hard space and hyphens",
       std::string("caf\xC0\x29\x01\xC0 \xA0x\xA9y\xAAz\xAB", 15), u"caf\u00E9 \u00A0x-y-z"},
      {"attributes and a format function skipped whole",
       std::string("\xC3\x0C\xC3"
                   "bold\xC4\x0C\xC4"
                   " \xD0\x01\x04\0\x04\0\x01\xD0"
                   "after",
                   24),
       u"bold after"},
      {"a function that does not close is one byte", std::string("a\xC5zz", 4), u"azz"},
  };
  for (const Case& c : cases) {
    TWordPerfectFile doc;
    EXPECT_EQ(Read(Wp5(c.text), tfPlainText, &doc), c.expected) << c.what;
    // This holds for the unclosed 0xC5 too: dropping its single byte raises no warning, unlike the
    // variable-length functions further down.
    EXPECT_TRUE(doc.Warnings().empty()) << c.what;
  }
  // Attribute 12 is bold here as in the later format. The literals are split before "b" because it
  // is a hex digit and would extend the escape.
  EXPECT_NE(Read(Wp5(std::string("\xC3\x0C\xC3"
                                 "b\xC4\x0C\xC4",
                                 7)),
                 tfHTML)
                .find(u"<b>b</b>"),
            std::u16string::npos);
  // A variable-length function of length 0 ends the text, one that does not close where its
  // length says is passed over: each with a warning.
  TWordPerfectFile doc;
  EXPECT_EQ(Read(Wp5(std::string("a\xD1\0\0\0b", 6)), tfPlainText, &doc), u"a");
  ASSERT_EQ(doc.Warnings().size(), 1u);
  EXPECT_EQ(doc.Warnings()[0].kind, TWarningKind::Incomplete);
  Read(Wp5(std::string("a\xD1\0\x02\0xxb", 7)), tfPlainText, &doc);
  // One warning again, although the same document already had one from the load before: each of
  // these loads starts its own list.
  ASSERT_EQ(doc.Warnings().size(), 1u);
  EXPECT_EQ(doc.Warnings()[0].kind, TWarningKind::Skipped);
  // Encrypted: refused as WordPerfect 6 files are; cut inside a function: an error.
  EXPECT_EQ(ErrorOf(Wp5("x", 0x1234), doc), "Could not read the password protected file");
  EXPECT_EQ(ErrorOf(Wp5("a\xD1\0"), doc), "Stream read error");
  // The two Wp5 calls make separate strings of equal length, and both live until the end of the
  // full expression, so the pointer stays valid during the call.
  EXPECT_EQ(DetectByContent(reinterpret_cast<const uint8_t*>(Wp5("x").data()), Wp5("x").size()), "wpd");
}

TEST(WordPerfect, EndlessFunctionsEndTheText) {
  WpdWriter w;
  // The size word after the subgroup is 0, so skipping by it would never leave this function.
  // Reading stops here, keeps "before" and reports a warning in place of an exception.
  w.Text("before").Raw(std::string("\xD4\x1A\x00\x00", 4)).Text("after");
  EXPECT_EQ(Read(w.Build()), u"before");
  TWordPerfectFile doc;
  EXPECT_EQ(ErrorOf(w.Build(), doc), "");
  ASSERT_EQ(doc.Warnings().size(), 1u);
  EXPECT_EQ(doc.Warnings()[0].kind, TWarningKind::Incomplete);
  EXPECT_NE(doc.Warnings()[0].message.find("the text stops there"), std::string::npos);
  WpdWriter tiny;  // a size of 1 moves one byte on: the rest comes out as bytes
  // Once 0xE5 is passed, the remaining three bytes are read as text: 0x41 is "A", 0x01 is the
  // international code for U+00C5 and 0x00 gives nothing.
  tiny.Raw(std::string("\xE5\x41\x01\x00", 4)).Text("z");
  EXPECT_EQ(Read(tiny.Build()), u"A\u00C5z");
}

TEST(WordPerfect, PerfectOfficeContainer) {
  WpdWriter w;
  w.Text("inside").Byte(0xCC);
  const std::string cfb = MakePerfectOfficeContainer(w.Build());
  EXPECT_EQ(Read(cfb), u"inside\r\n");
  EXPECT_EQ(vextrel::DetectByContent(reinterpret_cast<const uint8_t*>(cfb.data()), cfb.size()), "wpd");
  const std::string plain = w.Build();
  EXPECT_EQ(vextrel::DetectByContent(reinterpret_cast<const uint8_t*>(plain.data()), plain.size()), "wpd");

  const std::string path = ::testing::TempDir() + "vextrel_wpd_container.wpd";
  { std::ofstream(path, std::ios::binary) << cfb; }
  // The temporary stream above is destroyed at the end of its statement, which flushes and closes
  // the file before this load opens it.
  TWordPerfectFile doc;
  doc.LoadFromFile(path);
  // The second line break belongs to the text item itself; OutputBody leaves it out, which is why
  // Read gave one break for the same bytes.
  EXPECT_EQ(doc.DocumentText().GetTextStr(), u"inside\r\n\r\n");
  // A container without the stream is no document that was read.
  { std::ofstream(path, std::ios::binary) << MakePerfectOfficeContainer(w.Build(), "Other"); }
  EXPECT_THROW(doc.LoadFromFile(path), Exception);
  TMemoryStream s(MakePerfectOfficeContainer(w.Build(), "perfectoffice_main"));  // names are exact
  EXPECT_THROW(doc.LoadFromStream(s), Exception);
  // The text of the first, successful load is gone as well: a refused load leaves the document
  // empty.
  EXPECT_EQ(doc.DocumentText().Count(), 0);
  ::unlink(path.c_str());
}

TEST(WordPerfect, TextLimitEndsTheWork) {
  WpdWriter w;
  // Each round adds 6 characters, so 12000 are on offer against a limit of 100.
  for (int i = 0; i < 2000; ++i) w.Text("word ").Extended(1, 0x35);
  w.Raw(std::string("\xF0\x41\x01\x00", 4));  // broken at the end: never reached
  TWordPerfectFile doc;
  doc.SetMaxTextLength(100);
  TMemoryStream s(w.Build());
  doc.LoadFromStream(s);
  EXPECT_TRUE(doc.TextTruncated());
  // 100 characters of text; the one item ends in its line break.
  EXPECT_EQ(doc.DocumentText().GetTextStr().size(), 100u + 4u);
}

// Cut anywhere, the HTML and RTF output stays well formed: the alignment, font and attribute
// elements open at the cut are closed before the epilogue.
TEST(WordPerfect, LimitGivesWellFormedHtmlAndRtf) {
  WpdWriter w;
  w.Justification(2).Text("Title <1>").Byte(0xCC).Justification(0).FontChange(1, 600);
  w.Text("plain ").Attribute(12, true).Text("bold").Attribute(14, true).Text("both").Attribute(14, false);
  w.Attribute(12, false).Byte(0xCF).Justification(3).Attribute(5, true).Text("up").Attribute(5, false).Byte(
      0xCC);
  const std::string bytes = w.Build();
  // Limits from 1 to 40 cut at each text character in turn and then go past the end, so documents
  // that were not cut are checked too.
  for (int n = 1; n <= 40; ++n) {
    for (TMSTextFormating f : {tfHTML, tfRTF}) {
      TWordPerfectFile doc;
      doc.SetTextFormating(f);
      doc.SetMaxTextLength(n);
      TMemoryStream s(bytes);
      doc.LoadFromStream(s);
      ASSERT_EQ(doc.DocumentText().Count(), 1);
      const std::u16string out = doc.DocumentText().GetTextStr();
      EXPECT_EQ(f == tfHTML ? HtmlProblem(out) : RtfProblem(out), "") << n << " " << f;
      // The 25 are 9 for "Title <1>", 6 for "plain ", 4 for "bold", 4 for "both" and 2 for "up";
      // returns are not counted. A limit of exactly 25 already reports truncation.
      EXPECT_EQ(doc.TextTruncated(), n <= 25) << n;  // 25 characters of text
    }
  }
}

TEST(WordPerfect, AnsiCodePageDoesNotChangeTheCharacters) {
  WpdWriter w;
  w.Byte(0x10).Extended(1, 0x35);
  ASSERT_TRUE(SetAnsiCodePage(1251));
  const std::u16string t = Read(w.Build());
  // Restored before the comparison so that a failed check cannot leave code page 1251 to the tests
  // that run later.
  SetAnsiCodePage(1252);
  EXPECT_EQ(t, u"\u00E9\u00EF");
}

TEST(WordPerfect, CorpusDocuments) {
  const std::string dir = std::string(VEXTREL_CORPUS_DIR) + "/wpd/";
  // Opened just to see whether the file is there; without it the test is skipped and does not
  // fail.
  std::ifstream f(dir + "tika-testWordPerfect.wpd", std::ios::binary);
  if (!f) GTEST_SKIP() << "no corpus";
  TWordPerfectFile doc;
  doc.LoadFromFile(dir + "tika-testWordPerfect.wpd");
  const std::u16string t = doc.DocumentText().GetTextStr();
  EXPECT_NE(t.find(u"APPENDIX \u2018A\u2019"), std::u16string::npos);
  EXPECT_NE(t.find(u"test test1-2."), std::u16string::npos);
  EXPECT_EQ(t.find(u"deleted"), std::u16string::npos);  // inside a hidden region
  EXPECT_GE(doc.Fonts().Count(), 1);
  // WordPerfect 5.1.
  doc.LoadFromFile(dir + "tika-testWordPerfect_5_1.wp");
  const std::u16string t5 = doc.DocumentText().GetTextStr();
  EXPECT_NE(t5.find(u"REPORT TITLE:  Western Gulf of Alaska Petroleum Development Scenarios"),
            std::u16string::npos);
  EXPECT_NE(t5.find(u"(TAPS) created excess capacity"), std::u16string::npos);
  EXPECT_TRUE(doc.Warnings().empty());
}
