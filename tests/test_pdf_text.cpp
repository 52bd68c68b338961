#include <gtest/gtest.h>

#include "framework/CodePages.h"
#include "pdf/PDFText.h"

using namespace vextrel;

TEST(PDFText, GetTagValueRules) {
  struct Case {
    const char* key;
    const char* data;
    const char* want;
  } cases[] = {
      {"/root", "<< /Size 5 /Root 12 0 R >>", "12"},
      {"/root", "<< /Root 0.5 >>", ".5"},         // leading zeros skipped
      {"/prev", "<< /Prev 0\n>>", "\n"},          // a /Prev of 0 reads as empty once trimmed
      {"/n", "<< /Names 3 0 R /N 5 >>", "ames"},  // plain substring: /n matches /names
      {"/Type", "<< /TYPE /Page >>", "/Page"},    // case ignored, value in its own case
      {"/prev", "<< /Size 3 /Prev 39310>>", "39310"},
      {"/title", "<< /Title (Hello World) /X 1 >>", "(Hello World)"},
      {"/title", "<< /Title (a<<b) >>", "(a"},  // "<<" ends even inside parentheses
      {"/w", "<< /W [1 2 1] >>", "1"},
      {"/missing", "<< /A 1 >>", ""},
      {"", "whole", "whole"},
  };
  for (auto& c : cases) EXPECT_EQ(GetTagValue(c.key, c.data), c.want) << c.key << " in " << c.data;
}

TEST(PDFText, GetItemTypePassesOverGroupDictionaries) {
  EXPECT_EQ(GetItemType("<< /Group << /Type /Group /S /Transparency >> /Type /Page >>"), "/page");
  EXPECT_EQ(GetItemType("<< /Type/Catalog /Pages 2 0 R >>"), "/catalog");
}

TEST(PDFText, GetArrayValueRules) {
  EXPECT_EQ(GetArrayValue("/kids", "<< /kids [3 0 r 4 0 r] /count 2 >>"), "3 0 r 4 0 r");
  EXPECT_EQ(GetArrayValue("/contents", "<< /contents 5 0 r /resources 6 0 r >>"), " 5 0 r ");
  EXPECT_EQ(GetArrayValue("/encoding", "<< /encoding /winansiencoding >>"), " ");
  // A "[" after the next key belongs to that key.
  EXPECT_EQ(GetArrayValue("/a", "<< /a 1 /b [2] >>"), " 1 ");
  EXPECT_EQ(GetArrayValue("/x", "<< /a 1 >>"), "");
}

TEST(PDFText, ExtractReferenceTakesFirstPresentPattern) {
  std::string s = "5 1 R 6 0 R";
  EXPECT_EQ(ExtractReference(s), "5 1 R 6");  // " 0 R" is preferred over the earlier " 1 R"
  s = "  12 0 R 13 0 R";
  EXPECT_EQ(ExtractReference(s), "12");
  EXPECT_EQ(s, " 13 0 R");
  EXPECT_EQ(ExtractReference(s), "13");
  s = "/F1 7 0 R";
  EXPECT_EQ(ExtractReference(s), "");  // a name before the reference
  EXPECT_EQ(s, "/F1 7 0 R");
  s = "7 3 R";
  EXPECT_EQ(ExtractReference(s), "");
}

TEST(PDFText, NextListToken) {
  std::string s = "1, 2  3";
  EXPECT_EQ(NextListToken(s), "1");
  EXPECT_EQ(NextListToken(s), "2");
  EXPECT_EQ(NextListToken(s), "3");
  EXPECT_EQ(s, "");
  s = " 4";
  EXPECT_EQ(NextListToken(s), "");
}

TEST(PDFText, HexStrings) {
  EXPECT_EQ(GetInfoTag("/title", "<< /Title <48656C6C6F> >>", true, true), "Hello");
  EXPECT_EQ(GetInfoTag("/title", "<< /Title <4> >>", true, true), "@");
  std::string s = "<28>x";
  HexToLiteral(s, true);
  EXPECT_EQ(s, "(\\()x");
  s = "a <41 42> b <43>";
  ConvertHexStrings(s, false);
  EXPECT_EQ(s, "a (A 4 ) b (C)");  // " 4" is copied as it is, the lone "2" counts as "20"
}

TEST(PDFText, ExtractDelimitedAndStringText) {
  EXPECT_EQ(ExtractStringText("[(Hel) -20 (lo)]"), "Hello");
  EXPECT_EQ(ExtractStringText("(a\\)b)"), "a\\)b");  // escapes stay for UnescapeString
  EXPECT_EQ(ExtractDelimited("(x\\\\)(y)", '(', ')'), "x\\\\y");
  EXPECT_EQ(ExtractStringText(std::string("(\xFE\xFF\x00"
                                          "A\x00"
                                          "B)",
                                          7)),
            "AB");
  EXPECT_EQ(ExtractStringText("plain"), "plain");
}

TEST(PDFText, UnescapeString) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"A\\101\\(B\\)", "AA(B)"},
      {"\\n\\r\\t\\b", "\n\r\t\b"},
      {"a\\\\n", "a\\n"},    // an escaped backslash is not the start of "\n"
      {"\\\\\\\\", "\\\\"},  // two escaped backslashes stay two
      {"\\\\101", "\\101"},
      {"line\\\r\nnext", "linenext"},
      {"\\f", "\\f"},     // form feed escapes are not recognised
      {"\\222", "\x92"},  // the code itself, not narrowed through a code page
      {"\\0053", std::string("\x05"
                             "3")},
  };
  for (auto& c : cases) {
    std::string s = c.in;
    UnescapeString(s);
    EXPECT_EQ(s, c.want) << c.in;
  }
  EXPECT_EQ(OctalDigitsToInt(101), 65);
  EXPECT_EQ(OctalDigitsToInt(18), 16);
}

TEST(PDFText, GetLastLineAndRefBody) {
  std::string tail = "trailer\n<<>>\nstartxref\n1234\n%%EOF\n";
  EXPECT_EQ(GetLastLine(tail, 7, true), "%%EOF");
  EXPECT_EQ(tail, "trailer\n<<>>\nstartxref\n1234");
  EXPECT_EQ(GetRefBody(tail, "startxref", true), "1234");
  // The last "startxref" that starts a line wins; one inside a line is passed over.
  EXPECT_EQ(GetRefBody("startxref\n10\nx startxref 99\nstartxref\n20\n%%EOF", "startxref", true), "20");
  EXPECT_EQ(GetRefBody("1 0 obj\n<< /A 1 >>\nendobj\n2 0 obj", "obj", false), "<< /A 1 >>\nendobj");
  EXPECT_EQ(GetRefBody("xref\n0 1\ntrailer <<>>", "xref", false), "0 1");
  EXPECT_EQ(GetRefBody("nothing", "obj", false), "");
  EXPECT_EQ(Reverse("abc"), "cba");
}

TEST(PDFText, TopLevelLookupsSkipStrings) {
  const std::string d = "<< /U (a/V 9\\)) /CF << /V 7 >> /V 2 /O <2F56> >>";
  EXPECT_EQ(TopLevelNumber(d, "/v", 0), 2);
  std::string s;
  ASSERT_TRUE(TopLevelString(d, "/o", s));
  EXPECT_EQ(s, "/V");
  ASSERT_TRUE(TopLevelString(d, "/u", s));
  EXPECT_EQ(s, "a/V 9)");
  EXPECT_FALSE(TopLevelString(d, "/x", s));
}
