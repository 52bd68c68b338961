#include <gtest/gtest.h>

#include "framework/KxWUtils.h"
#include "markup/HTMLEntities.h"
#include "markup/KxWXML.h"

using namespace vextrel;

TEST(ReplaceHTMLChars, DecodesInOnePass) {
  struct {
    std::u16string in, out;
  } cases[] = {
      {u"&amp;lt;", u"&lt;"},  // no second round over decoded text
      {u"&lt;&gt;", u"<>"},
      {u"a&amp b", u"a& b"},
      {u"x&nbsp;y", u"x\u00A0y"},
      {u"&copy; 2009 &trade;", u"\u00A9 2009 \u2122"},
      {u"&plusmn;&brvbar;&deg;&para;", u"\u00B1\u00A6\u00B0\u00B6"},
      {u"&quot;&apos;", u"\"'"},
      {u"1&car;2&ret;", u"1\n2\r"},
      {u"&#8220;x&#x201D;", u"\u201Cx\u201D"},
      {u"&#128512;&#x1F600", u"\U0001F600\U0001F600"},
      {u"&#009;&#x9;&#010;&#xa;&#013;&#xD;&#034;&#34&#039;&#39;&#176;", u"\t\t\n\n\r\r\"\"''\u00B0"},
      {u"&#65 and &#X42;", u"A and B"},
      {u"sixteen letters.&amp;and sixteen more.&lt;", u"sixteen letters.&and sixteen more.<"},
  };
  for (auto& c : cases) {
    std::u16string s = c.in;
    ReplaceHTMLChars(s);
    EXPECT_EQ(s, c.out);
  }
}

TEST(ReplaceHTMLChars, LeavesWhatDecodesToNothingValid) {
  for (std::u16string s :
       {u"&AMP;", u"a & b", u"&", u"&;", u"&#;", u"&#x;", u"&#0;", u"&#xD800;", u"&#x110000;",
        u"&#99999999999999999999;", u"&unknown;", u"&caron;", u"&parallel;", u"a&ampb", u"&ltx", u"tail&"}) {
    std::u16string t = s;
    ReplaceHTMLChars(t);
    EXPECT_EQ(t, s);
  }
}

TEST(SameStrings, CaseRules) {
  EXPECT_TRUE(SameStrings(false, "W:P", "w:p"));
  EXPECT_FALSE(SameStrings(true, "W:P", "w:p"));
  EXPECT_TRUE(SameStrings(true, "w:p", "w:p"));
  EXPECT_FALSE(SameStrings(false, "\xC3\x89", "\xC3\xA9"));  // only A-Z fold
  EXPECT_FALSE(SameStrings(false, "w:p", "w:pp"));
}

TEST(XMLStringToDateTime, FixedPositions) {
  const double expected = EncodeDateTime(2009, 3, 5, 14, 7, 2);
  struct {
    const char* in;
    double out;
  } cases[] = {
      {"2009-03-05T14:07:02Z", expected},
      {"2009-03-05T14:07:02.25+02:00", expected},
      {"2009/03/05 14.07.02", expected},
      {"2009-03-05", 0},
      {"", 0},
      {"2009-02-30T00:00:00", 0},
      {"2008-02-29T00:00:00", EncodeDateTime(2008, 2, 29)},
      {"2009-13-05T14:07:02", 0},
      {"2009-03-05T24:00:00", 0},
      {"2009-03-05T14:60:00", 0},
      {"20x9-03-05T14:07:02", 0},
      {"2009-03-05T14:07:-2", 0},
  };
  for (auto& c : cases) EXPECT_DOUBLE_EQ(XMLStringToDateTime(c.in), c.out) << c.in;
}

TEST(LookupHTMLEntity, NamesOfTheHtml5List) {
  struct {
    const char* name;
    int count;
    char32_t first, second;
    bool legacy;
  } cases[] = {
      {"nbsp", 1, 0xA0, 0, true},
      {"mdash", 1, 0x2014, 0, false},
      {"hellip", 1, 0x2026, 0, false},
      {"eacute", 1, 0xE9, 0, true},
      {"NotEqualTilde", 2, 0x2242, 0x338, false},
      {"fjlig", 2, 'f', 'j', false},
      {"Aopf", 1, 0x1D538, 0, false},
      {"amp", 1, '&', 0, true},
  };
  for (const auto& c : cases) {
    char32_t cp[2] = {0, 0};
    bool legacy = !c.legacy;
    EXPECT_EQ(LookupHTMLEntity(c.name, cp, &legacy), c.count) << c.name;
    EXPECT_EQ(cp[0], c.first) << c.name;
    EXPECT_EQ(cp[1], c.second) << c.name;
    EXPECT_EQ(legacy, c.legacy) << c.name;
  }
  char32_t cp[2];
  EXPECT_EQ(LookupHTMLEntity("nosuchname", cp), 0);
  EXPECT_EQ(LookupHTMLEntity("Amp", cp), 0);  // names are case-sensitive...
  EXPECT_EQ(LookupHTMLEntity("AMP", cp), 1);  // ...and some exist in both cases
  EXPECT_EQ(LookupHTMLEntity("", cp), 0);
  EXPECT_EQ(HTMLEntityCount(), 2125u);
}
