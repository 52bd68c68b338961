#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <tuple>

#include <sys/wait.h>
#include <unistd.h>

#include "builders/PdfWriter.h"
#include "builders/WellFormed.h"
#include "framework/CodePages.h"
#include "framework/KxWUtils.h"
#include "pdf/KxWPDF.h"

using namespace vextrel;
using vextrel::testing::Deflate;
using vextrel::testing::PdfDocBuilder;
using vextrel::testing::PdfWriter;

namespace {

std::string U8(const std::u16string& s) { return Utf16ToUtf8(s); }

struct Read {
  std::unique_ptr<TMemoryStream> stream;
  TKxPDFReader doc;
  explicit Read(const std::string& bytes, const std::string& password = "",
                TMSTextFormating fmt = tfPlainText, int threads = 1) {
    stream = std::make_unique<TMemoryStream>(bytes);
    doc.SetPassword(password);
    doc.SetTextFormating(fmt);
    doc.SetThreads(threads);
    doc.SetKeepPageItems(true);
    doc.LoadFromStream(*stream);
  }
  // Text of page i (from 0): the items between prologue and epilogue, without the form
  // feed before every page but the first.
  std::string Page(int i) const {
    std::string s = U8(doc.DocumentText().Item(i + 1));
    if (i > 0 && !s.empty() && s[0] == '\f') s.erase(0, 1);
    return s;
  }
};

// Content parsed with the layout alone, with the document's font.
struct Layout {
  TKxPDFFile file;
  TKxPDFFonts fonts;
  TKxPDFResources res;
  TKxPDFPages pages;
  Layout() {
    std::string widths;
    for (int c = 32; c <= 255; ++c) widths += c == 32 ? "250 " : "500 ";
    res.Fonts.emplace("F1", fonts.GetFont(file, 0,
                                          "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica "
                                          "/Encoding /WinAnsiEncoding /FirstChar 32 /LastChar 255 /Widths [" +
                                              widths + "] >>",
                                          "/F1"));
  }
  TKxPDFPage& Parse(const std::string& content, int rotate = 0) {
    return *pages.ParseContents(content, "[0 0 612 792]", &res, rotate);
  }
};

// A file of the given objects and streams (with the catalog 1 and the font 3 of
// PdfDocBuilder); the page tree is the caller's object 2.
struct Manual {
  std::vector<std::pair<int, std::string>> objects;
  std::vector<std::tuple<int, std::string, std::string>> streams;
  std::string Build() const {
    PdfWriter w;
    w.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    w.Object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    for (const auto& o : objects) w.Object(o.first, o.second);
    for (const auto& [n, d, data] : streams) w.Stream(n, d, data);
    w.EndRevision(PdfWriter::kTable, "/Root 1 0 R");
    return w.Bytes();
  }
};

const char* kFont = "/Resources << /Font << /F1 3 0 R >> >>";

}  // namespace

// ---- content and layout ----------------------------------------------------------------

TEST(PDFLayout, ItemsLinesAndPositions) {
  Layout l;
  TKxPDFPage& p = l.Parse("BT /F1 12 Tf 72 700 Td (Hello) Tj 0 -14 Td (World) Tj ET");
  ASSERT_EQ(p.Items.Count(), 2);
  auto* a = static_cast<TKxPDFItemText*>(p.Items.GetItem(0));
  auto* b = static_cast<TKxPDFItemText*>(p.Items.GetItem(1));
  EXPECT_FALSE(a->IsContinueBlock);
  EXPECT_TRUE(b->IsContinueBlock);
  EXPECT_DOUBLE_EQ(b->Top - a->Top, 14);
  EXPECT_DOUBLE_EQ(a->Left, 72);
  EXPECT_EQ(a->FontSize, 12);
  EXPECT_EQ(a->FontName, "/f1");
  EXPECT_EQ(U8(p.GetPlainText()), "Hello\r\nWorld");
  EXPECT_EQ(U8(l.Parse("BT /F1 12 Tf 72.5 700 Td (A) Tj (B) Tj ET").GetPlainText()), "AB");
  EXPECT_DOUBLE_EQ(l.pages.GetPage(1)->Items.GetItem(0)->Left, 72.5);
  // Character spacing wider than a word gap separates the letters.
  EXPECT_EQ(U8(l.Parse("BT /F1 12 Tf 2 Tc (Hi) Tj ET").GetPlainText()), "H i");
  // Text shown with ' and no ET still counts.
  EXPECT_EQ(U8(l.Parse("BT /F1 12 Tf 14 TL (A) '").GetPlainText()), "A");
  EXPECT_EQ(l.Parse("").Items.Count(), 0);
}

TEST(PDFLayout, WordSpacesFromDisplacementsAndGaps) {
  struct Case {
    const char* content;
    const char* text;
  } cases[] = {
      {"BT /F1 10 Tf [(Hel) -20 (lo)] TJ ET", "Hello"},             // kerning
      {"BT /F1 10 Tf [(Hel) -300 (lo)] TJ ET", "Hel lo"},           // a word gap
      {"BT /F1 10 Tf [(Hel) 200 (lo)] TJ ET", "Hello"},             // moved back: no space
      {"BT /F1 10 Tf 0 0 Td (ab) Tj 10 0 Td (cd) Tj ET", "abcd"},   // adjacent Tj
      {"BT /F1 10 Tf 0 0 Td (ab) Tj 14 0 Td (cd) Tj ET", "ab cd"},  // a gap between Tj
      {"BT /F1 10 Tf 0 0 Td (ab ) Tj ( cd) Tj ET", "ab cd"},        // spaces not doubled
      {"BT /F1 10 Tf 5 Tw (a b) Tj ET", "a b"},
      {"BT /F1 10 Tf 10 0 0 10 0 0 Tm (x) Tj ET BT /F1 10 Tf 1 0 0 1 75 0 Tm (y) Tj ET", "x y"},
      {"BT /F1 10 Tf 100 Tz (ab) Tj 50 Tz (cd) Tj ET", "abcd"},
      // A spacing accent drawn over the letter before it becomes its combining mark.
      {"BT /F1 10 Tf (prot) Tj (e) Tj 20 0 Td (\\264) Tj (g) Tj ET", "prote\xCC\x81g"},
      {"BT /F1 10 Tf (e) Tj (\\264) Tj ET", "e\xC2\xB4"},  // beside it: kept as it is
  };
  for (const Case& c : cases) {
    Layout l;
    EXPECT_EQ(U8(l.Parse(c.content).GetPlainText()), c.text) << c.content;
  }
}

TEST(PDFLayout, LinesFromTransformedPositions) {
  struct Case {
    const char* content;
    const char* text;
  } cases[] = {
      // TD moves (and sets the leading for T*).
      {"BT /F1 10 Tf 0 700 Td (a) Tj 0 -12 TD (b) Tj T* (c) Tj ET", "a\r\nb\r\nc"},
      // ' and " move to the next line first.
      {"BT /F1 10 Tf 12 TL 0 700 Td (a) Tj (b) ' 1 0 (c) \" ET", "a\r\nb\r\nc"},
      // The CTM alone puts the second text object on another line.
      {"q 1 0 0 1 0 700 cm BT /F1 10 Tf (a) Tj ET Q q 1 0 0 1 0 680 cm BT /F1 10 Tf (b) Tj ET Q", "a\r\nb"},
      // Q restores the matrix: both on one line.
      {"q 1 0 0 1 0 -50 cm Q BT /F1 10 Tf 0 700 Td (a) Tj ET BT /F1 10 Tf 12 700 Td (b) Tj ET", "a b"},
      // Text rotated by 90 degrees still reads as one line, then the next line.
      {"BT /F1 10 Tf 0 1 -1 0 100 100 Tm (ab) Tj (cd) Tj 0 -12 Td (ef) Tj ET", "abcd\r\nef"},
      // Superscript by text rise stays on the line.
      {"BT /F1 10 Tf 0 700 Td (x) Tj 3 Ts (2) Tj 0 Ts ( y) Tj ET", "x2 y"},
      // Unbalanced Q and a deep q stack are harmless.
      {"Q Q BT /F1 10 Tf (a) Tj ET", "a"},
  };
  for (const Case& c : cases) {
    Layout l;
    EXPECT_EQ(U8(l.Parse(c.content).GetPlainText()), c.text) << c.content;
  }
  std::string deep;
  for (int i = 0; i < 5000; ++i) deep += "q ";
  Layout l;
  EXPECT_EQ(U8(l.Parse(deep + "BT /F1 10 Tf (a) Tj ET").GetPlainText()), "a");
}

TEST(PDFLayout, RotatedPage) {
  Layout l;
  TKxPDFPage& p = l.Parse("BT /F1 10 Tf 100 700 Td (ab) Tj 0 -12 Td (cd) Tj ET", 90);
  EXPECT_EQ(p.Width, 792);
  EXPECT_EQ(p.Height, 612);
  EXPECT_EQ(p.Rotate, 90);
  EXPECT_EQ(U8(p.GetPlainText()), "ab\r\ncd");
}

TEST(PDFLayout, Tokenizer) {
  struct Case {
    const char* content;
    const char* text;
  } cases[] = {
      {"BT /F1 10 Tf (a\\) \\(b\\) (c) d) Tj ET", "a) (b) (c) d"},
      {"BT /F1 10 Tf (\\101\\102C\\\nD) Tj ET", "ABCD"},
      {"BT /F1 10 Tf <48 65 6c6C 6>Tj ET", "Hell`"},
      {"BT /F1 10 Tf % comment (x) Tj\n(y) Tj ET", "y"},
      {"/Span << /MCID 3 /Lang (en>) >> BDC BT /F1 10 Tf (ok) Tj ET EMC", "ok"},
      {"BT /F1 10 Tf [(a) [(nested)] (b)] TJ ET", "anestedb"},
      {"BT /F#31 10 Tf (n) Tj ET", "n"},
      // An inline image whose data holds what looks like operators and strings.
      {"BI /W 4 /H 1 /BPC 8 /CS /G ID (ET)\nEI BT /F1 10 Tf (after) Tj ET", "after"},
      {"BI /W 9 /H 9 /F /Fl ID x(ET) EIx\n EI BT /F1 10 Tf (img) Tj ET", "img"},
      // Stray delimiters and unknown operators are passed over.
      {") > } { ]] xyz 1 2 3 BT /F1 10 Tf (z) Tj ET", "z"},
  };
  for (const Case& c : cases) {
    Layout l;
    EXPECT_EQ(U8(l.Parse(c.content).GetPlainText()), c.text) << c.content;
  }
}

TEST(PDFLayout, ActualTextGivenOnce) {
  Layout l;
  TKxPDFParser props("<< /ActualText <FEFF0066006C> >>");
  props.Parse(l.res.Properties["P0"]);
  EXPECT_EQ(U8(l.Parse("BT /F1 10 Tf (a) Tj /Span << /ActualText (fi) >> BDC (XY) Tj EMC (b) Tj ET")
                   .GetPlainText()),
            "afib");
  EXPECT_EQ(U8(l.Parse("BT /F1 10 Tf /Span /P0 BDC (XY) Tj EMC ET").GetPlainText()), "fl");
  // A span without glyphs still gives its text.
  EXPECT_EQ(U8(l.Parse("BT /F1 10 Tf (a) Tj /Span << /ActualText (-) >> BDC EMC ET").GetPlainText()), "a-");
}

TEST(PDFReader, StringsOfAnEncryptedFileDecryptedWhereverTheyAre) {
  // Marked-content properties, annotation contents and field values are strings of objects
  // (direct or indirect), each encrypted with the key of the object that holds it.
  PdfDocBuilder b;
  b.user = "";
  b.owner = "owner";
  b.resources = "<< /Font << /F1 3 0 R >> /Properties << /P0 100 0 R >> >>";
  b.Add("BT /F1 12 Tf 72 700 Td /Span /P0 BDC (XY) Tj EMC ET", "/Annots [101 0 R]");
  b.write = [](PdfWriter& w) {
    w.Object(100, "<< /ActualText " + w.String(100, "actual") + " >>");
    w.Object(101, "<< /Type /Annot /Subtype /Text /Rect [0 0 10 10] /Contents 102 0 R >>");
    w.Object(102, w.String(102, "a note"));
  };
  Read r(b.Build());
  EXPECT_EQ(r.Page(0), "actual");
  ASSERT_EQ(r.doc.Annotations().Count(), 1);
  EXPECT_EQ(U8(r.doc.Annotations().Item(0)), "a note");
}

TEST(PDFLayout, SortItemsCopesWithItsComparison) {
  TKxPDFItems items;
  // Items near the tolerances, where the comparison is not an order.
  for (int i = 0; i < 200; ++i) {
    TKxPDFItem* it = items.AddItem(itText);
    it->Left = (i * 37) % 50;
    it->Top = (i * 13) % 12;
  }
  items.SortItems();
  EXPECT_EQ(items.Count(), 200);
  TKxPDFItems rows;
  for (double top : {30.0, 10.0, 20.0}) rows.AddItem(itText)->Top = top;
  rows.SortItems();
  EXPECT_EQ(rows.GetItem(0)->Top, 10);
  EXPECT_EQ(rows.GetItem(2)->Top, 30);
  EXPECT_EQ(rows.GetItem(5), nullptr);
}

// ---- the reader ------------------------------------------------------------------------

TEST(PDFReader, PagesInOrderOneItemEach) {
  PdfDocBuilder b;
  b.Add("BT /F1 12 Tf 72 700 Td (one) Tj ET");
  b.Add("BT /F1 12 Tf 72 700 Td (two) Tj ET");
  b.Add("BT /F1 12 Tf 72 700 Td (three) Tj ET");
  for (int threads : {1, 3}) {
    Read r(b.Build(), "", tfPlainText, threads);
    ASSERT_EQ(r.doc.DocumentText().Count(), 5);
    EXPECT_EQ(r.Page(0), "one");
    EXPECT_EQ(r.Page(2), "three");
    EXPECT_EQ(U8(r.doc.DocumentText().Item(2)), "\ftwo");
    EXPECT_EQ(r.doc.Pages().Count(), 3);
    EXPECT_EQ(r.doc.SummaryInformation().PageCount, 3);
  }
}

TEST(PDFReader, ContentsArraysAndInheritance) {
  Manual m;
  m.objects = {
      {2, "<< /Type /Pages /Kids [10 0 R 12 0 R 50 0 R] /Count 3 /Rotate 90 /MediaBox [0 0 612 792] >>"},
      // A direct array of two streams; a token split between them.
      {10, std::string("<< /Type /Page /Parent 2 0 R ") + kFont + " /Contents [100 0 R 101 0 R] >>"},
      // Indirect resources, /Contents an indirect array.
      {12, "<< /Type /Page /Parent 2 0 R /Resources 104 0 R /Contents 102 0 R >>"},
      {102, "[103 0 R]"},
      {104, "<< /Font << /F1 3 0 R >> >>"},
      // Resources and media box inherited from an intermediate node.
      {50, std::string("<< /Type /Pages /Parent 2 0 R /Kids [51 0 R] /Count 1 ") + kFont +
               " /MediaBox [0 0 200 300] >>"},
      {51, "<< /Type /Page /Parent 50 0 R /Contents 105 0 R >>"}};
  m.streams = {{100, "", "BT /F1 10 Tf 0 700 Td (first"},
               {101, "", " ) Tj (half) Tj ET"},
               {103, "", "BT /F1 10 Tf (indirect) Tj ET"},
               {105, "", "BT /F1 10 Tf (inherited) Tj ET"}};
  Read r(m.Build());
  ASSERT_EQ(r.doc.Pages().Count(), 3);
  EXPECT_EQ(r.Page(0), "first half");
  EXPECT_EQ(r.Page(1), "indirect");
  EXPECT_EQ(r.Page(2), "inherited");
  EXPECT_EQ(r.doc.Pages().GetPage(0)->Rotate, 90);
  EXPECT_EQ(r.doc.Pages().GetPage(2)->Height, 200);  // 200 x 300, rotated
  // The streams of a list of references as one more page.
  TKxPDFPage* extra = r.doc.ReadPageContents("[100 0 R 101 0 R]", "0 0 612 792");
  EXPECT_EQ(r.doc.Pages().Count(), 4);
  EXPECT_EQ(extra->Items.Count(), 0);  // no resources given: no font
  TKxPDFResources res;
  res.Fonts.emplace("F1", r.doc.Fonts().GetFont(r.doc.File(), 3, "", "/F1"));
  EXPECT_EQ(U8(r.doc.ReadPageContents("103 0 R", "", &res)->GetPlainText()), "indirect");
}

TEST(PDFReader, PageTreeCyclesAndHugeCounts) {
  Manual m;
  // The root lists a node that lists the root again, itself and a page twice; /Count in the
  // millions with two pages behind it.
  m.objects = {{2, "<< /Type /Pages /Kids [10 0 R 60 0 R 12 0 R 10 0 R] /Count 9000000 >>"},
               {60, "<< /Type /Pages /Parent 2 0 R /Kids [2 0 R 60 0 R 10 0 R] /Count 4000000 >>"},
               {10, std::string("<< /Type /Page ") + kFont + " /Contents 11 0 R >>"},
               {12, std::string("<< /Type /Page ") + kFont + " /Contents 13 0 R >>"}};
  m.streams = {{11, "", "BT /F1 10 Tf (p1) Tj ET"}, {13, "", "BT /F1 10 Tf (p2) Tj ET"}};
  Read r(m.Build());
  ASSERT_EQ(r.doc.Pages().Count(), 2);
  EXPECT_EQ(r.Page(0), "p1");
  EXPECT_EQ(r.Page(1), "p2");
  EXPECT_EQ(r.doc.SummaryInformation().PageCount, 2);
}

TEST(PDFReader, InheritedValuesOutliveThePagesThatShareTheirObjects) {
  Manual m;
  // The root's resources are a stream that is also the first page's content, and its media
  // box is an object the first page names as its content too: what the second page inherits
  // stays readable after the first page is done with.
  m.objects = {{2, "<< /Type /Pages /Kids [10 0 R 12 0 R] /Count 2 /Resources 11 0 R /MediaBox 14 0 R >>"},
               {10, "<< /Type /Page /Parent 2 0 R /Contents [11 0 R 14 0 R] >>"},
               {12, "<< /Type /Page /Parent 2 0 R /Contents 13 0 R >>"},
               {14, "[0 0 300 400]"}};
  m.streams = {{11, "/Font << /F1 3 0 R >>", "BT /F1 10 Tf 20 300 Td (first) Tj ET"},
               {13, "", "BT /F1 10 Tf 20 300 Td (second) Tj ET"}};
  Read r(m.Build());
  ASSERT_EQ(r.doc.Pages().Count(), 2);
  EXPECT_EQ(r.Page(0), "first");
  EXPECT_EQ(r.Page(1), "second");
  EXPECT_DOUBLE_EQ(r.doc.Pages().GetPage(1)->Height, 400);
}

TEST(PDFReader, FormsInPlaceWithTheirResources) {
  PdfDocBuilder b;
  b.resources = "<< /Font << /F1 3 0 R >> /XObject << /Fm 70 0 R /Self 72 0 R /Img 73 0 R >> >>";
  b.Add("BT /F1 10 Tf 0 700 Td (before) Tj ET /Fm Do /Self Do /Img Do BT /F1 10 Tf 0 600 Td (after) Tj ET");
  b.streams.push_back({70,
                       "/Type /XObject /Subtype /Form /BBox [0 0 500 500] /Matrix [1 0 0 1 0 650] "
                       "/Resources << /Font << /G 3 0 R >> /XObject << /In 71 0 R >> >>",
                       "BT /G 10 Tf (form) Tj ET /In Do"});
  b.streams.push_back({71, "/Subtype /Form /Matrix [1 0 0 1 100 0] /Resources << /Font << /F1 3 0 R >> >>",
                       "BT /F1 10 Tf (inner) Tj ET"});
  // A form that draws itself, and an image (not a form).
  b.streams.push_back({72,
                       "/Subtype /Form /Resources << /Font << /F1 3 0 R >> /XObject << /Self 72 0 R >> >>",
                       "BT /F1 10 Tf 0 400 Td (self) Tj ET /Self Do"});
  b.streams.push_back({73, "/Subtype /Image /Width 1 /Height 1", "x"});
  Read r(b.Build());
  EXPECT_EQ(r.Page(0), "before\r\nform inner\r\nself\r\nafter");
}

TEST(PDFReader, DamagedPageKeepsTheRest) {
  // Page 2: a Flate stream cut short after its first text.
  std::string noise;
  for (uint32_t v = 1; noise.size() < 5000;) {
    v = v * 1103515245u + 12345u;
    noise += char('a' + (v >> 16) % 26);
  }
  std::string z = Deflate("BT /F1 10 Tf (partial) Tj ET " + noise + " BT /F1 10 Tf 0 -50 Td (lost) Tj ET");
  z = z.substr(0, z.size() / 2);
  Manual m;
  m.objects = {{2, "<< /Type /Pages /Kids [10 0 R 12 0 R 14 0 R] /Count 3 >>"},
               {10, std::string("<< /Type /Page ") + kFont + " /Contents 11 0 R >>"},
               {12, std::string("<< /Type /Page ") + kFont + " /Contents 13 0 R >>"},
               {14, std::string("<< /Type /Page ") + kFont + " /Contents 15 0 R >>"}};
  m.streams = {{11, "", "BT /F1 10 Tf (good1) Tj ET"},
               {13, "/Filter /FlateDecode", z},
               {15, "/Filter /FlateDecode", Deflate("BT /F1 10 Tf (good3) Tj ET")}};
  for (int threads : {1, 2}) {
    Read r(m.Build(), "", tfPlainText, threads);
    ASSERT_EQ(r.doc.Pages().Count(), 3);
    EXPECT_EQ(r.Page(0), "good1");
    EXPECT_EQ(r.Page(1), "partial");
    EXPECT_EQ(r.Page(2), "good3");
    ASSERT_EQ(r.doc.DamagedPages().size(), 1u);
    EXPECT_EQ(r.doc.DamagedPages()[0], 2);
    EXPECT_TRUE(r.doc.Pages().GetPage(1)->Damaged);
    ASSERT_EQ(r.doc.Warnings().size(), 1u);
    EXPECT_EQ(r.doc.Warnings()[0].kind, TWarningKind::Incomplete);
    EXPECT_EQ(r.doc.Warnings()[0].message.rfind("page 2: ", 0), 0u) << r.doc.Warnings()[0].message;
  }
}

TEST(PDFLayout, LigaturesAndHyphenatedWordsAsSearched) {
  Layout l;
  l.res.Fonts.emplace("F2", l.fonts.GetFont(l.file, 0,
                                            "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica "
                                            "/Encoding << /Differences [1 /fi /ffl /ff] >> >>",
                                            "/F2"));
  const std::string lig = "BT /F2 10 Tf (mis\\001ts, e\\002uent, di\\003erent) Tj ET";
  const std::string line2 = "0 -12 Td";
  struct Case {
    std::string content;
    const char* joined;  // default settings
    const char* kept;    // both settings off
  } cases[] = {
      {lig, "misfits, effluent, different",
       "mis\xEF\xAC\x81ts, e\xEF\xAC\x84uent, di\xEF\xAC\x80"
       "erent"},
      {"BT /F1 10 Tf 0 700 Td (an impor-) Tj " + line2 + " (tance to all) Tj ET", "an importance to all",
       "an impor-\r\ntance to all"},
      // The second hyphen of WinAnsi, and a word that goes on with a letter beyond ASCII.
      {"BT /F1 10 Tf 0 700 Td (Stra\\255) Tj " + line2 + " (\\337e) Tj ET",
       "Stra\xC3\x9F"
       "e",
       "Stra-\r\n\xC3\x9F"
       "e"},
      // A compound with a capital, a number range, a dash between words: kept.
      {"BT /F1 10 Tf 0 700 Td (Anglo-) Tj " + line2 + " (Saxon) Tj ET", "Anglo-\r\nSaxon", "Anglo-\r\nSaxon"},
      {"BT /F1 10 Tf 0 700 Td (pages 10-) Tj " + line2 + " (12) Tj ET", "pages 10-\r\n12", "pages 10-\r\n12"},
      {"BT /F1 10 Tf 0 700 Td (so -) Tj " + line2 + " (and) Tj ET", "so -\r\nand", "so -\r\nand"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(U8(l.Parse(c.content).GetPlainText()), c.joined) << c.content;
    TKxPDFPage off;
    off.Options.Ligatures = off.Options.JoinHyphens = false;
    TKxPDFPages::ParseInto(off, c.content, "[0 0 612 792]", &l.res, 0, 1 << 20);
    EXPECT_EQ(U8(off.GetPlainText()), c.kept) << c.content;
  }
}

TEST(PDFLayout, GlyphsDrawnAgainComeOutOnce) {
  Layout l;
  std::string bold = "BT /F1 10 Tf";  // each glyph twice, the second 0.3 points to the right
  for (int i = 0; i < 4; ++i) {
    const std::string x = std::to_string(100 + 5 * i);
    bold +=
        " 1 0 0 1 " + x + " 700 Tm (" + "bold"[i] + ") Tj 1 0 0 1 " + x + ".3 700 Tm (" + "bold"[i] + ") Tj";
  }
  bold += " ET";
  std::string stamp;  // a line drawn five times, as incremental saves leave a stamp
  for (int i = 0; i < 5; ++i) stamp += "BT /F1 10 Tf 100 600 Td (DRAFT copy) Tj ET ";
  struct Case {
    std::string content;
    const char* text;
  } cases[] = {
      {bold, "bold"},
      {stamp + "BT /F1 10 Tf 100 580 Td (after) Tj ET", "DRAFT copy\r\nafter"},
      // The whole line again, a little to the right and up: one line.
      {"BT /F1 10 Tf 100 700 Td (Heading) Tj ET BT /F1 10 Tf 100.4 700.2 Td (Heading) Tj ET", "Heading"},
      // Different text over the same place, and the same text a glyph's width away, stay.
      {"BT /F1 10 Tf 100 700 Td (AB) Tj ET BT /F1 10 Tf 100 700 Td (CD) Tj ET", "AB\r\nCD"},
      {"BT /F1 10 Tf 100 700 Td (aa) Tj ET BT /F1 10 Tf 100 690 Td (aa) Tj ET", "aa\r\naa"},
      {"BT /F1 10 Tf 100 700 Td (a) Tj 3 0 Td (a) Tj ET", "aa"},
      // The same text at another size is another glyph.
      {"BT /F1 10 Tf 100 700 Td (x) Tj ET BT /F1 20 Tf 100 700 Td (x) Tj ET", "xx"},
  };
  for (const Case& c : cases) EXPECT_EQ(U8(l.Parse(c.content).GetPlainText()), c.text) << c.content;
  // Many glyphs at one point: the same one once, different ones each (linear either way).
  std::string same = "BT /F1 10 Tf", many = same;
  for (int i = 0; i < 200000; ++i) {
    same += " 1 0 0 1 100 700 Tm (z) Tj";
    many += " 1 0 0 1 100 700 Tm (" + std::string(1, char('a' + i % 26)) + ") Tj";
  }
  const std::string one = U8(l.Parse(same + " ET").GetPlainText());
  EXPECT_EQ(one.size(), 1u);
  const std::string each = U8(l.Parse(many + " ET").GetPlainText());
  EXPECT_EQ(std::count(each.begin(), each.end(), 'a'), 1);
  EXPECT_EQ(std::count(each.begin(), each.end(), 'z'), 1);
  EXPECT_LT(each.size(), 60u);
  TKxPDFPage off;
  off.Options.DropRepeats = false;
  TKxPDFPages::ParseInto(off, stamp, "[0 0 612 792]", &l.res, 0, 1 << 20);
  EXPECT_EQ(U8(off.GetPlainText()), "DRAFT copy\r\nDRAFT copy\r\nDRAFT copy\r\nDRAFT copy\r\nDRAFT copy");
}

TEST(PDFLayout, PhysicalLayoutKeepsColumnsAndCells) {
  Layout l;
  // Two columns drawn one after the other, a table row of cells apart (spaces in one string
  // and moves), and a heading two lines above.
  const std::string content =
      "BT /F1 10 Tf 72 720 Td (Title) Tj ET "
      "BT /F1 10 Tf 72 690 Td (Left one) Tj 0 -12 Td (Left two) Tj ET "
      "BT /F1 10 Tf 320 690 Td (Right one) Tj 0 -12 Td (Right two) Tj ET "
      "BT /F1 10 Tf 72 600 Td (Name) Tj 150 0 Td (Qty) Tj (          Price) Tj ET";
  TKxPDFPage page;
  page.Options.Layout = true;
  TKxPDFPages::ParseInto(page, content, "[0 0 612 792]", &l.res, 0, 1 << 20);
  std::vector<std::string> lines;
  std::string text = U8(page.GetPlainText());
  for (size_t at = 0;;) {
    const size_t nl = text.find("\r\n", at);
    lines.push_back(text.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
    if (nl == std::string::npos) break;
    at = nl + 2;
  }
  ASSERT_EQ(lines.size(), 6u) << text;
  EXPECT_EQ(lines[0], "Title");
  EXPECT_EQ(lines[1], "");  // the gap above the columns
  EXPECT_EQ(lines[2].substr(0, 9), "Left one ");
  const size_t right = lines[2].find("Right one");
  ASSERT_NE(right, std::string::npos);
  EXPECT_GT(right, 40u);
  EXPECT_EQ(lines[3].find("Right two"), right);  // the column stays in place
  EXPECT_EQ(lines[4], "");
  const size_t qty = lines[5].find("Qty"), price = lines[5].find("Price");
  EXPECT_EQ(lines[5].substr(0, 5), "Name ");
  EXPECT_GT(qty, 20u);
  EXPECT_GT(price, qty + 5);
  // Without the setting the columns read one after the other.
  EXPECT_EQ(U8(l.Parse(content).GetPlainText()),
            "Title\r\nLeft one\r\nLeft two\r\nRight one\r\nRight two\r\nName Qty Price");
}

TEST(PDFLayout, ContentReadInWindows) {
  // The interpreter reads content a window at a time: tokens, comments and inline images
  // across window ends, and tokens longer than a window.
  Layout l;
  const size_t window = TKxPDFContentParser::kChunk + TKxPDFContentParser::kMargin;
  std::string c = "BT /F1 10 Tf 0 700 Td (start) Tj";
  c.append(window - 12 - c.size(), ' ');
  c += "% (hidden) Tj comment across the end of the first window\n(a) Tj";
  std::string image(3 << 20, 'E');
  for (size_t k = 0; k < image.size(); k += 1000) image.replace(k, 4, " EI ");
  c += " BI /W 1024 /H 3072 /BPC 8 /CS /G ID " + image + " EI";
  c += " (" + std::string(3 << 20, 'L') + ") Tj";
  for (int i = 0; i < 150000; ++i) c += " [(w) -20 (" + std::to_string(i % 10) + ")] TJ";
  c += " (end) Tj ET";
  const std::string text = U8(l.Parse(c).GetPlainText());
  ASSERT_GT(text.size(), size_t(3 << 20));
  EXPECT_EQ(text.substr(0, 7), "startaL") << text.substr(0, 40);
  EXPECT_EQ(text.find("hidden"), std::string::npos);
  EXPECT_EQ(text.find('E'), std::string::npos);
  EXPECT_TRUE(text.substr(6, 3 << 20) == std::string(3 << 20, 'L'));
  EXPECT_EQ(text.size(), 6 + size_t(3 << 20) + 300000 + 3);
  EXPECT_EQ(text.substr(text.size() - 5), "w9end") << text.substr(text.size() - 40);
  EXPECT_FALSE(l.pages.GetPage(0)->Damaged);
}

TEST(PDFReader, ContentInflatingPastTheCeilingEndsThePage) {
  // Inflated twice, the second content stream grows to far more than the ceiling: the page
  // keeps its text so far, marked damaged.
  const std::string inner = Deflate("BT /F1 10 Tf 0 700 Td (before) Tj ET\n" + std::string(24 << 20, ' ') +
                                    "BT /F1 10 Tf (after) Tj ET");
  Manual m;
  m.objects = {{2, "<< /Type /Pages /Kids [10 0 R 12 0 R] /Count 2 >>"},
               {10, std::string("<< /Type /Page ") + kFont + " /Contents [11 0 R 13 0 R] >>"},
               {12, std::string("<< /Type /Page ") + kFont + " /Contents 15 0 R >>"}};
  m.streams = {{11, "", "BT /F1 10 Tf 0 720 Td (first) Tj ET"},
               {13, "/Filter [/FlateDecode /FlateDecode]", Deflate(inner)},
               {15, "", "BT /F1 10 Tf (next) Tj ET"}};
  const std::string bytes = m.Build();
  EXPECT_LT(bytes.size(), 40000u);
  for (int threads : {1, 2}) {
    TMemoryStream stream(bytes);
    TKxPDFReader doc;
    doc.SetThreads(threads);
    doc.SetMaxDecompressedSize(8 << 20);
    doc.LoadFromStream(stream);
    ASSERT_EQ(doc.DocumentText().Count(), 4);
    EXPECT_EQ(U8(doc.DocumentText().Item(1)), "first\r\nbefore");
    ASSERT_FALSE(doc.DamagedPages().empty());
    EXPECT_EQ(doc.DamagedPages()[0], 1);
  }
}

// A reader whose decryption of one page's content raises, as running out of memory, a limit
// or a cancel would on a page's worker; and that holds back the page before it, so that on
// several threads the pages after it are read first.
class FailingPageReader : public TKxPDFReader {
 public:
  int failPage = -1;  // from 0
  TErrorKind kind = TErrorKind::Limit;
  bool badAlloc = false;
  int slowPage = -1;
  std::string DecryptData(const TKxPDFStreamData& S) override {
    const int page = (S.ObjNo - 11) / 2;  // the builder's page i has its content in 11 + 2i
    if (page == slowPage) std::this_thread::sleep_for(std::chrono::milliseconds(30));
    if (page == failPage) {
      if (badAlloc) throw std::bad_alloc();
      throw Exception("page stopped", kind);
    }
    return TKxPDFReader::DecryptData(S);
  }
};

TEST(PDFReader, ThreadsGiveWhatOneThreadGivesAtTheCeilingAndOnAFailure) {
  // 40 pages, each a line of text then a comment (about 2 KB decoded), encrypted so that
  // every content stream goes through DecryptData on the page's worker.
  PdfDocBuilder b;
  b.owner = "owner";
  std::vector<uint64_t> before(1, 0);  // decoded bytes of the pages before page i
  for (int i = 0; i < 40; ++i) {
    const std::string content = "BT /F1 12 Tf 72 700 Td (page " + std::to_string(i) + ") Tj ET\n%" +
                                std::string(2000 + 37 * i, 'x') + "\n";
    b.Add(content);
    before.push_back(before.back() + content.size());
  }
  const std::string bytes = b.Build();
  struct Outcome {
    std::vector<std::string> items;
    std::vector<TWarning> warnings;
    std::vector<int> damaged;
    std::string error;
    TErrorKind kind = TErrorKind::Damaged;
  };
  auto read = [&](int threads, uint64_t ceiling, int failPage, TErrorKind kind, bool badAlloc) {
    TMemoryStream stream(bytes);
    FailingPageReader doc;
    doc.SetThreads(threads);
    doc.SetMaxDecompressedSize(ceiling);
    doc.failPage = failPage;
    doc.kind = kind;
    doc.badAlloc = badAlloc;
    // On several threads the page before the ceiling's (or the failure's) is read last.
    if (threads > 1) doc.slowPage = failPage >= 0 ? failPage - 1 : 19;
    Outcome o;
    try {
      doc.LoadFromStream(stream);
    } catch (const std::exception& e) {
      o.error = e.what();
      o.kind = ErrorKindOf(e);
    }
    for (int i = 0; i < doc.DocumentText().Count(); ++i) o.items.push_back(U8(doc.DocumentText().Item(i)));
    o.warnings = doc.Warnings();
    o.damaged = doc.DamagedPages();
    return o;
  };
  const uint64_t all = uint64_t(1) << 30;
  struct Case {
    const char* name;
    uint64_t ceiling;
    int failPage;
    TErrorKind kind;
    bool badAlloc;
    // On one thread:
    size_t pagesGiven;
    bool raises;
    int firstDamaged;  // page number (from 1); 0: none
    bool cutText;      // the first damaged page has the text before the cut
  } cases[] = {
      {"ceiling inside page 20", before[20] + 1000, -1, TErrorKind::Limit, false, 40, false, 21, true},
      {"ceiling at the end of page 19", before[20], -1, TErrorKind::Limit, false, 40, false, 21, false},
      {"ceiling inside page 0", 1000, -1, TErrorKind::Limit, false, 40, false, 1, true},
      {"page 30 raises a limit", all, 30, TErrorKind::Limit, false, 30, true, 0, false},
      {"page 30 runs out of memory", all, 30, TErrorKind::Limit, true, 30, true, 0, false},
      {"page 0 raises", all, 0, TErrorKind::Unreadable, false, 0, true, 0, false},
      // Past the ceiling a page's content is not read at all.
      {"ceiling inside page 20, page 30 would raise", before[20] + 1000, 30, TErrorKind::Limit, false, 40,
       false, 21, true},
      {"ceiling inside page 20, page 20 raises", before[20] + 1000, 20, TErrorKind::Limit, false, 20, true, 0,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome one = read(1, c.ceiling, c.failPage, c.kind, c.badAlloc);
    // One thread: the pages before the failure, the ceiling's page cut and those after it
    // empty, each flagged.
    ASSERT_EQ(one.items.size(), c.pagesGiven + (c.raises ? 1 : 2));  // prologue (and epilogue)
    EXPECT_EQ(one.kind, c.raises ? c.kind : TErrorKind::Damaged);
    EXPECT_EQ(one.error.empty(), !c.raises);
    if (c.firstDamaged) {
      ASSERT_FALSE(one.damaged.empty());
      EXPECT_EQ(one.damaged[0], c.firstDamaged);
      EXPECT_EQ(one.damaged.size(), c.pagesGiven - size_t(c.firstDamaged) + 1);
      const std::string cut = "page " + std::to_string(c.firstDamaged - 1);
      EXPECT_EQ(one.items[size_t(c.firstDamaged)].find(cut) != std::string::npos, c.cutText);
    } else {
      EXPECT_TRUE(one.damaged.empty());
    }
    for (int threads : {2, 4, 8}) {
      SCOPED_TRACE(threads);
      const Outcome many = read(threads, c.ceiling, c.failPage, c.kind, c.badAlloc);
      EXPECT_EQ(many.items, one.items);
      EXPECT_EQ(many.warnings, one.warnings);
      EXPECT_EQ(many.damaged, one.damaged);
      EXPECT_EQ(many.error, one.error);
      EXPECT_EQ(many.kind, one.kind);
    }
  }
  // A cancel stops at once: on several threads the text is the pages of a prefix.
  const Outcome one = read(1, all, 30, TErrorKind::Cancelled, false);
  for (int threads : {1, 4}) {
    const Outcome many = read(threads, all, 30, TErrorKind::Cancelled, false);
    EXPECT_EQ(many.kind, TErrorKind::Cancelled);
    ASSERT_LE(many.items.size(), one.items.size());
    EXPECT_TRUE(std::equal(many.items.begin(), many.items.end(), one.items.begin()));
  }
}

TEST(PDFReader, UnmappedGlyphsGiveNoTextAndAreCounted) {
  PdfDocBuilder b;
  b.resources = "<< /Font << /F1 3 0 R /T3 100 0 R >> >>";
  b.objects.push_back({100,
                       "<< /Type /Font /Subtype /Type3 /FontMatrix [0.001 0 0 0.001 0 0] /CharProcs << >> "
                       "/Encoding << /Differences [1 /H /q17 /i /question] >> /FirstChar 1 /LastChar 4 "
                       "/Widths [500 500 500 500] >>"});
  b.Add("BT /T3 12 Tf 0 700 Td (\\001\\002\\003\\002) Tj /F1 12 Tf 0 -20 Td (ok) Tj ET");
  Read r(b.Build());
  EXPECT_EQ(r.Page(0), "Hi\r\nok");
  EXPECT_EQ(r.doc.UnmappedGlyphs(), 2u);
  EXPECT_EQ(r.doc.SummaryInformation().UnmappedGlyphs, 2);
}

TEST(PDFReader, FormFieldsAndAnnotations) {
  // A filled form: a text field shown by its widget's appearance, a free-text annotation, a
  // note, a check box and a choice; a hidden annotation and a pop-up show nothing.
  PdfDocBuilder b;
  b.objects = {
      {1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [20 0 R 23 0 R 24 0 R] >> >>"},
      {20, "<< /T (name) /Kids [21 0 R 22 0 R] >>"},
      {21,
       "<< /Parent 20 0 R /T (first) /FT /Tx /V (Jane) /Subtype /Widget /Rect [100 600 200 620] "
       "/AP << /N 30 0 R >> >>"},
      {22, "<< /Parent 20 0 R /T (last) /FT /Tx /V <FEFF0044006F0065> >>"},
      {23,
       "<< /T (agree) /FT /Btn /V /Yes /AS /Yes /Subtype /Widget /Rect [100 500 110 510] "
       "/AP << /N << /Yes 32 0 R /Off 33 0 R >> >> >>"},
      {24, "<< /T (country) /FT /Ch /V (DE) /Opt [[(FR) (France)] [(DE) (Germany)]] >>"},
      {25, "<< /Type /Annot /Subtype /FreeText /Rect [300 400 400 420] /AP << /N 31 0 R >> >>"},
      {26, "<< /Type /Annot /Subtype /Text /Rect [0 0 10 10] /Contents (Check the figures) /Popup 27 0 R >>"},
      {27, "<< /Type /Annot /Subtype /Popup /Rect [0 0 100 100] /Parent 26 0 R >>"},
      {28, "<< /Type /Annot /Subtype /FreeText /F 2 /Rect [300 300 400 320] /AP << /N 31 0 R >> >>"}};
  b.streams = {
      {30, "/BBox [0 0 100 20] /Resources << /Font << /F1 3 0 R >> >>", "BT /F1 10 Tf 2 5 Td (Jane) Tj ET"},
      {31, "/Subtype /Form /BBox [0 0 100 20] /Resources << /Font << /F1 3 0 R >> >>",
       "BT /F1 10 Tf 2 5 Td (Reviewed) Tj ET"},
      {32, "/BBox [0 0 10 10] /Resources << /Font << /F1 3 0 R >> >>", "BT /F1 8 Tf 1 1 Td (X) Tj ET"},
      {33, "/BBox [0 0 10 10]", ""}};
  b.Add("BT /F1 12 Tf 100 700 Td (Application) Tj ET", "/Annots [21 0 R 23 0 R 25 0 R 26 0 R 27 0 R 28 0 R]");
  Read r(b.Build());
  EXPECT_EQ(r.Page(0), "Application\r\nJane\r\nX\r\nReviewed");
  ASSERT_EQ(r.doc.Fields().Count(), 4);
  EXPECT_EQ(U8(r.doc.Fields().Item(0)), "name.first: Jane");
  EXPECT_EQ(U8(r.doc.Fields().Item(1)), "name.last: Doe");
  EXPECT_EQ(U8(r.doc.Fields().Item(2)), "agree: Yes");
  EXPECT_EQ(U8(r.doc.Fields().Item(3)), "country: Germany");
  ASSERT_EQ(r.doc.Annotations().Count(), 1);
  EXPECT_EQ(U8(r.doc.Annotations().Item(0)), "Check the figures");
}

TEST(PDFReader, XfaFormDataWhenThePagesShowNone) {
  const std::string datasets =
      "<xfa:datasets xmlns:xfa=\"http://www.xfa.org/schema/xfa-data/1.0/\"><xfa:data><form>"
      "<name>Jane &amp; John</name><city><![CDATA[Berlin]]></city><empty/><zip>10115</zip>"
      "</form></xfa:data></xfa:datasets>";
  for (bool placeholder : {false, true}) {
    PdfDocBuilder b;
    b.objects = {
        {1,
         "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [] /XFA [(template) 20 0 R (datasets) 21 0 R] >>" +
             std::string(placeholder ? " /NeedsRendering true" : "") + " >>"}};
    b.streams = {{20, "", "<template><field name=\"name\"/></template>"},
                 {21, "/Filter /FlateDecode", Deflate(datasets)}};
    b.Add(placeholder ? "BT /F1 12 Tf 100 700 Td (Please wait...) Tj ET" : "");
    Read r(b.Build());
    ASSERT_EQ(r.doc.DocumentText().Count(), 4);
    EXPECT_EQ(r.Page(1), "Jane & John\r\nBerlin\r\n10115");
  }
  EXPECT_EQ(U8(XFADatasetsText(
                "<a>x</a><xfa:datasets><d>one</d><e>t&#x77;o &#0; &bogus;</e></xfa:datasets><f>no</f>")),
            "one\r\ntwo \xEF\xBF\xBD &bogus;");
}

TEST(PDFReader, InfoProperties) {
  PdfDocBuilder b;
  b.Add("BT /F1 10 Tf (x) Tj ET");
  // UTF-16 with a surrogate pair; PDFDocEncoding; an indirect string; dates.
  b.info =
      "/Title <FEFF0041D83DDE00004200E9> /Author (Ren\\351 \\205) /Subject 90 0 R "
      "/Keywords (k1) /Producer (P) /CreationDate (D:20071231235958+01'00') /ModDate (D:2008)";
  b.objects.push_back({90, "(indirect subject)"});
  Read r(b.Build());
  const auto& s = r.doc.SummaryInformation();
  EXPECT_EQ(s.Title,
            "A\xF0\x9F\x98\x80"
            "B\xC3\xA9");
  EXPECT_EQ(s.Author, "Ren\xC3\xA9 \xE2\x80\x93");
  EXPECT_EQ(s.Subject, "indirect subject");
  EXPECT_EQ(s.Keywords, "k1");
  EXPECT_EQ(s.AppName, "P");
  EXPECT_DOUBLE_EQ(s.Created, EncodeDateTime(2007, 12, 31, 23, 59, 58));
  EXPECT_DOUBLE_EQ(s.LastSaved, EncodeDateTime(2008, 1, 1));
  EXPECT_EQ(s.CreatedZone, 60);
  EXPECT_EQ(s.LastSavedZone, kNoZone);
  EXPECT_EQ(TKxPDFReader::PDFDateToDateTime(""), 0);
  EXPECT_EQ(TKxPDFReader::PDFDateToDateTime("D:2007133"), 0);
  EXPECT_EQ(TKxPDFReader::PDFDateToDateTime("garbage"), 0);
}

TEST(PDFReader, EncryptedWithPasswords) {
  PdfDocBuilder b;
  b.user = "user";
  b.owner = "owner";
  b.title = "Secret title";
  b.Add("BT /F1 10 Tf (hidden text) Tj ET");
  const std::string pdf = b.Build();
  for (const char* pw : {"user", "owner"}) {
    Read r(pdf, pw);
    EXPECT_EQ(r.Page(0), "hidden text") << pw;
    EXPECT_EQ(r.doc.SummaryInformation().Title, "Secret title") << pw;
  }
  try {
    Read r(pdf, "wrong");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Password is not valid");
  }
  // RC4 40-bit, empty user password: opens without one.
  PdfDocBuilder b40 = b;
  b40.user.clear();
  b40.keyBits = 40;
  b40.revision = 2;
  Read r(b40.Build());
  EXPECT_EQ(r.Page(0), "hidden text");
}

TEST(PDFReader, ParseItemsLimitsAndFormats) {
  PdfDocBuilder b;
  b.info = "/Title (t)";
  b.Add("BT /F1 10 Tf 0 700 Td (a<b & {c}\\\\) Tj 0 -20 Td (line2) Tj ET");
  b.Add("BT /F1 10 Tf (second page) Tj ET");
  {
    auto s = std::make_unique<TMemoryStream>(b.Build());
    TKxPDFReader doc;
    doc.SetParseItems(TKxWParseItems{wpiSummaryInformation});
    doc.LoadFromStream(*s);
    EXPECT_EQ(doc.DocumentText().Count(), 0);
    EXPECT_EQ(doc.SummaryInformation().Title, "t");
    EXPECT_EQ(doc.SummaryInformation().PageCount, 2);
  }
  {
    auto s = std::make_unique<TMemoryStream>(b.Build());
    TKxPDFReader doc;
    doc.SetMaxTextLength(5);
    doc.LoadFromStream(*s);
    EXPECT_EQ(doc.Pages().Count(), 1);  // the walk stops once the limit is reached
  }
  Read html(b.Build(), "", tfHTML);
  EXPECT_EQ(html.Page(0), "a&lt;b &amp; {c}\\<br>\r\nline2");
  Read rtf(b.Build(), "", tfRTF);
  EXPECT_EQ(rtf.Page(0), "a<b & \\{c\\}\\\\\\par\r\nline2");
}

// Without a limit every page is one item between the prologue and the epilogue; with one,
// HTML and RTF cut anywhere keep their epilogue, and the limit counts the pages' characters,
// not their line breaks.
TEST(PDFReader, LimitGivesWellFormedHtmlAndRtf) {
  PdfDocBuilder b;
  b.Add("BT /F1 10 Tf 0 700 Td (a<b & {c}) Tj 0 -20 Td (line2) Tj ET");
  b.Add("BT /F1 10 Tf (second page) Tj ET");
  const std::string pdf = b.Build();
  for (int threads : {1, 2}) {
    Read whole(pdf, "", tfHTML, threads);
    ASSERT_EQ(whole.doc.DocumentText().Count(), 4);
    EXPECT_EQ(whole.Page(0), "a&lt;b &amp; {c}<br>\r\nline2");
    EXPECT_EQ(whole.Page(1), "second page");
    for (int n = 1; n <= 30; ++n) {
      for (TMSTextFormating f : {tfHTML, tfRTF}) {
        auto s = std::make_unique<TMemoryStream>(pdf);
        TKxPDFReader doc;
        doc.SetTextFormating(f);
        doc.SetThreads(threads);
        doc.SetMaxTextLength(n);
        doc.LoadFromStream(*s);
        const std::u16string out = doc.DocumentText().GetTextStr();
        EXPECT_EQ(f == tfHTML ? builders::HtmlProblem(out) : builders::RtfProblem(out), "") << n << " " << f;
        EXPECT_EQ(doc.TextTruncated(), n <= 25) << n;  // 14 + 11 characters
      }
    }
  }
}

TEST(PDFReader, NotAPdfAndEmptyFiles) {
  TMemoryStream s(std::string("%PDX-1.4\n"));
  TKxPDFReader doc;
  try {
    doc.LoadFromStream(s);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "This is not valid PDF-document");
  }
  TMemoryStream empty(std::string("%PDF-1.4\n%%EOF\n"));
  doc.LoadFromStream(empty);
  EXPECT_EQ(doc.DocumentText().Count(), 2);  // prologue and epilogue only
  EXPECT_EQ(doc.Pages().Count(), 0);
}

// ---- text routines by position ----------------------------------------------------------

TEST(PDFText, ListsByPositionMatchTheRoutines) {
  for (std::string list : {std::string("1 2,3 ,, 4"), std::string(",a b"), std::string("")}) {
    std::string s = list;
    size_t at = 0;
    for (;;) {
      std::string want = NextListToken(s);
      std::string got(NextListToken(std::string_view(list), at));
      EXPECT_EQ(got, want) << list;
      if (want.empty() && s.empty()) break;
      if (want.empty()) break;
    }
  }
  for (std::string list : {std::string("5 1 R 6 0 R 7 0 R"), std::string("3 0 R 4 2 R /x 5 0 R"),
                           std::string(" 12 0 R  13 0 R")}) {
    std::string s = list;
    TKxPDFReferenceList refs(list);
    for (int k = 0; k < 5; ++k) EXPECT_EQ(refs.Next(), ExtractReference(s)) << list << " #" << k;
  }
  // A long list is walked in one pass (the old routine erased the front each time).
  std::string big;
  for (int i = 0; i < 200000; ++i) big += std::to_string(i + 1) + " 0 R ";
  TKxPDFReferenceList refs(big);
  int n = 0;
  while (!refs.Next().empty()) ++n;
  EXPECT_EQ(n, 200000);
}

TEST(PDFReader, ManyKidsAndLongContent) {
  PdfDocBuilder b;
  std::string content = "BT /F1 10 Tf ";
  for (int i = 0; i < 20000; ++i) content += "(w) Tj ";
  content += "ET";
  for (int i = 0; i < 3000; ++i) b.Add(i == 0 ? content : "BT /F1 10 Tf (p) Tj ET");
  Read r(b.Build(), "", tfPlainText, 4);
  EXPECT_EQ(r.doc.Pages().Count(), 3000);
  EXPECT_EQ(r.Page(0).size(), 20000u);
  EXPECT_EQ(r.Page(2999), "p");
}

// ---- the corpus ------------------------------------------------------------------------

TEST(PDFCorpus, EveryFileReadsOrFailsAsExpected) {
  const std::filesystem::path corpus(VEXTREL_CORPUS_DIR);
  const std::filesystem::path dirs[] = {corpus / "pdf", corpus / "pdf-aes"};
  int seen = 0;
  for (const auto& dir : dirs) {
    if (!std::filesystem::is_directory(dir)) continue;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      if (e.path().extension() != ".pdf") continue;
      ++seen;
      std::string password;
      std::ifstream pw(e.path().string() + ".password");
      if (pw) std::getline(pw, password);
      // The AES files are refused with the crypt filter message until AES is built; any
      // other file reads.
      const bool aes = dir.string().find("pdf-aes") != std::string::npos;
      TKxPDFReader doc;
      doc.SetPassword(password);
      doc.SetThreads(2);
      try {
        doc.LoadFromFile(e.path().string());
        EXPECT_GT(doc.Pages().Count(), 0) << e.path();
        EXPECT_GT(doc.DocumentText().Count(), 2) << e.path();
      } catch (const Exception& x) {
        EXPECT_TRUE(aes) << e.path() << ": " << x.what();
        EXPECT_STREQ(x.what(),
                     "CryptFilter algorithm for Standard encryption is not implemented in current version");
      }
    }
  }
  if (!seen) GTEST_SKIP() << "no corpus";
}

// ---- the command line ------------------------------------------------------------------

TEST(PDFCli, TextPagesMetaAndPasswords) {
  char tmpl[] = "/tmp/vextrel-pdf-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  auto run = [&](const std::string& args) {
    const std::string out = dir + "/out";
    const int rc =
        std::system(("'" + std::string(VEXTREL_CLI_PATH) + "' " + args + " >'" + out + "' 2>&1").c_str());
    std::ifstream f(out, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return std::make_pair(WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, ss.str());
  };
  PdfDocBuilder b;
  b.user = "pw";
  b.title = "T\xE9";  // PDFDocEncoding
  b.Add("BT /F1 10 Tf 0 700 Td (caf\\351 <a> & {b}) Tj 0 -20 Td (two) Tj ET");
  b.Add("BT /F1 10 Tf (page 2) Tj ET");
  {
    std::ofstream f(dir + "/a.pdf", std::ios::binary);
    f << b.Build();
  }
  const std::string file = " '" + dir + "/a.pdf'";
  auto r = run("-p pw" + file);
  EXPECT_EQ(r.first, 0);
  EXPECT_EQ(r.second, "caf\xC3\xA9 <a> & {b}\ntwo\n\fpage 2\n");
  r = run("-p pw --first-page 2" + file);
  EXPECT_EQ(r.second, "page 2\n");
  r = run("-p pw --last-page 1 --json" + file);
  EXPECT_NE(r.second.find("\"pages\": [\"caf\xC3\xA9 <a> & {b}\\ntwo\"]"), std::string::npos) << r.second;
  EXPECT_EQ(run("--first-page 0" + file).first, 2);
  r = run("--password wrong" + file);
  EXPECT_EQ(r.first, 1);
  EXPECT_NE(r.second.find("Password is not valid"), std::string::npos);
  r = run("-p pw --json" + file);
  EXPECT_NE(r.second.find("\"pages\": [\"caf\xC3\xA9 <a> & {b}\\ntwo\", \"page 2\"]"), std::string::npos)
      << r.second;
  EXPECT_NE(r.second.find("\"PageCount\": 2"), std::string::npos);
  r = run("-p pw --meta" + file);
  EXPECT_NE(r.second.find("Title: T\xC3\xA9\n"), std::string::npos) << r.second;
  EXPECT_NE(r.second.find("PageCount: 2\n"), std::string::npos);
  r = run("-p pw -f html" + file);
  EXPECT_NE(r.second.find("caf&#233; &lt;a&gt; &amp; {b}<br>\r\ntwo"), std::string::npos) << r.second;
  r = run("-p pw -f rtf" + file);
  EXPECT_NE(r.second.find("caf\\u233? <a> & \\{b\\}\\par\r\ntwo"), std::string::npos) << r.second;
  std::system(("rm -rf '" + dir + "'").c_str());
}
