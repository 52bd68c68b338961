/*
 * Checks how number format codes turn doubles and text into display strings. Most tests fill a
 * table of code, value and expected text and hand it to Check, which builds a fresh TNumberFormat
 * for each row. The last two tests call the class directly, for text values, built-in ids and
 * malformed or oversized input. No state is shared between tests, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "framework/CodePages.h"
#include "framework/KxWNumFormat.h"

namespace vextrel {
namespace {

struct Case {
  const char16_t* code;
  double value;
  const char* shown;
};

// The date system holds for a whole table, so 1904 rows need a table of their own.
void Check(const Case* cases, size_t n, bool date1904 = false) {
  for (size_t i = 0; i < n; ++i) {
    const Case& c = cases[i];
    // EXPECT rather than ASSERT lets the rows after a failure still run. The value in the message
    // has the stream's default six digits: 0.9999999 prints as 1.
    EXPECT_EQ(Utf16ToUtf8(TNumberFormat(c.code).Format(c.value, date1904)), c.shown)
        << Utf16ToUtf8(c.code) << " " << c.value;
  }
}

TEST(NumberFormat, General) {
  // Eleven digits still show whole; a twelfth switches to an exponent and six significant digits.
  const Case cases[] = {
      {u"General", 0, "0"},
      {u"General", 42, "42"},
      {u"General", -3.5, "-3.5"},
      {u"General", 0.1 + 0.2, "0.3"},
      {u"General", 1.0 / 3, "0.333333333"},
      {u"General", 123456.789, "123456.789"},
      {u"General", 12345678901.0, "12345678901"},
      {u"General", 123456789012.0, "1.23457E+11"},
      {u"General", 0.0001234, "0.0001234"},
      {u"General", 0.00001, "1E-05"},
      {u"General", 0.000012345, "1.2345E-05"},
      {u"", 7, "7"},
      {u"@", 7, "7"},
  };
  Check(cases, std::size(cases));
}

TEST(NumberFormat, FixedThousandsPercentScientific) {
  // The placeholders differ in what they do with a missing digit: 0 writes a zero, ? a space, #
  // nothing. With ##0 before the E the exponent moves in steps of three, so 12345 gives 12.3E+3,
  // not 1.23E+04.
  const Case cases[] = {
      {u"0", 2.5, "3"},
      {u"0.00", 2.675, "2.68"},  // half up on the 15 digits shown, not the binary value
      {u"0.00", -1.005, "-1.01"},
      {u"#,##0", 1234567.4, "1,234,567"},
      {u"#,##0.00", 1234.5, "1,234.50"},
      {u"#,##0", 12, "12"},
      {u"0,000", 5, "0,005"},
      {u"#,##0,", 1234567, "1,235"},  // a trailing comma divides by a thousand
      {u"0.0,,\"M\"", 2500000, "2.5M"},
      {u"#.##", 1, "1."},
      {u".00", 0.5, ".50"},
      {u"0.0#", 1.5, "1.5"},
      {u"0.??", 1.5, "1.5 "},
      {u"00000", 123, "00123"},
      {u"0%", 0.256, "26%"},
      {u"0.00%", 0.01234, "1.23%"},
      {u"0.00E+00", 12345, "1.23E+04"},
      {u"0.00E+00", 0.00012, "1.20E-04"},
      {u"0.0E-0", 1500, "1.5E3"},
      {u"##0.0E+0", 12345, "12.3E+3"},
      {u"(###) ###-####", 5551234567, "(555) 123-4567"},
  };
  Check(cases, std::size(cases));
}

TEST(NumberFormat, SectionsCurrencyLiterals) {
  // A negative section gets the magnitude, so a minus shows only if the section writes one.
  // Conditions are tried in order: 5 fails >=100 and <0 and lands in the third section. An
  // underscore leaves one space for the character after it, and a star with its fill character
  // adds nothing.
  const Case cases[] = {
      {u"$#,##0_);($#,##0)", 1234, "$1,234 "},
      {u"$#,##0_);($#,##0)", -1234, "($1,234)"},
      {u"$#,##0.00_);[Red]($#,##0.00)", -5, "($5.00)"},
      {u"0;-0;\"zero\"", 0, "zero"},
      {u"0;-0;", 0, ""},
      {u"0;\"minus\" 0", -3, "minus 3"},
      {u"[$\u20AC-407] #,##0.00", 12.5, "\xE2\x82\xAC 12.50"},
      {u"#,##0.00 [$\u20BD-419]", 3, "3.00 \xE2\x82\xBD"},
      {u"0 \"units\"", 4, "4 units"},
      {u"\\A0", 4, "A4"},
      {u"[Blue]0;[Red]-0", -2, "-2"},
      {u"[>=100]\"big\";[<0]\"neg\";0", 150, "big"},
      {u"[>=100]\"big\";[<0]\"neg\";0", -1, "neg"},
      {u"[>=100]\"big\";[<0]\"neg\";0", 5, "5"},
      {u"_(* #,##0_);_(* \\(#,##0\\);_(* \"-\"_);_(@_)", 0, " - "},
      {u"_(* #,##0_);_(* \\(#,##0\\);_(* \"-\"_);_(@_)", -1000, " (1,000)"},
  };
  Check(cases, std::size(cases));
}

TEST(NumberFormat, Fractions) {
  const Case cases[] = {
      {u"# ?/?", 1.5, "1 1/2"},
      {u"# ?/?", 0.75, " 3/4"},
      {u"# ?\?/??", 3.14159, "3 14/99"},  // the best denominator of two digits
      {u"?/8", 0.375, "3/8"},
      {u"# ?/4", 2.5, "2 2/4"},
      {u"?/?", 2.5, "5/2"},
      {u"# ?/?", 3, "3 "},
  };
  Check(cases, std::size(cases));
}

TEST(NumberFormat, DatesAndTimes) {
  // Values count days, with the time as the fraction: 0.04 is 57.6 minutes, so 57:36. An m means
  // minutes next to h or s, otherwise the month.
  const Case cases[] = {
      {u"m/d/yyyy", 39448, "1/1/2008"},
      {u"yyyy-mm-dd", 45658.75, "2025-01-01"},
      {u"d-mmm-yy", 40000, "6-Jul-09"},
      {u"dddd, mmmm d", 45658, "Wednesday, January 1"},
      {u"ddd mmmmm", 45658, "Wed J"},
      {u"yyyy-mm-dd", 60, "1900-02-29"},  // the 1900 system's leap day
      {u"yyyy-mm-dd", 59, "1900-02-28"},
      {u"yyyy-mm-dd", 61, "1900-03-01"},
      {u"yyyy-mm-dd", 1, "1900-01-01"},
      {u"h:mm", 0.5, "12:00"},
      {u"h:mm AM/PM", 0.75, "6:00 PM"},
      {u"h:mm am/pm", 0.25, "6:00 am"},
      {u"h:mm:ss A/P", 0.0001, "12:00:09 A"},
      {u"hh:mm:ss", 0.99999, "23:59:59"},
      {u"h:mm:ss", 0.9999999, "0:00:00"},  // rounds to the next day
      {u"mm:ss.0", 0.00001, "00:00.9"},
      {u"[h]:mm:ss", 1.5, "36:00:00"},
      {u"[mm]:ss", 0.04, "57:36"},
      {u"m/d/yyyy h:mm", 39448.5, "1/1/2008 12:00"},
      {u"yyyy", -1, "-1"},  // no date before the first day
      {u"[$-409]mmmm yyyy", 43831, "January 2020"},
  };
  Check(cases, std::size(cases));
  // Day 0 exists here, and the same serial falls 1462 days later than in the 1900 system.
  const Case mac[] = {{u"yyyy-mm-dd", 0, "1904-01-01"}, {u"yyyy-mm-dd", 39448, "2012-01-02"}};
  Check(mac, std::size(mac), true);
}

TEST(NumberFormat, TextAndBuiltIns) {
  EXPECT_EQ(TNumberFormat(u"0;-0;0;\"[\"@\"]\"").FormatText(u"abc"), u"[abc]");
  EXPECT_EQ(TNumberFormat(u"@\" kg\"").FormatText(u"5"), u"5 kg");
  // Without a text section, text passes through unchanged.
  EXPECT_EQ(TNumberFormat(u"0.00").FormatText(u"plain"), u"plain");
  EXPECT_EQ(TNumberFormat(BuiltInNumberFormat(4)).Format(1234.5), u"1,234.50");
  EXPECT_EQ(TNumberFormat(BuiltInNumberFormat(10)).Format(0.5), u"50.00%");
  EXPECT_EQ(TNumberFormat(BuiltInNumberFormat(14)).Format(39448), u"1/1/2008");
  EXPECT_TRUE(TNumberFormat(BuiltInNumberFormat(22)).IsDate());
  EXPECT_FALSE(TNumberFormat(BuiltInNumberFormat(3)).IsDate());
  EXPECT_TRUE(BuiltInNumberFormat(23).empty());
  EXPECT_FALSE(BuiltInNumberFormat(30).empty());
}

TEST(NumberFormat, HostileCodesStayCheap) {
  // Ten thousand sections, a code past the length ceiling, unclosed quotes and brackets,
  // huge placeholder runs and values no format can show.
  std::u16string many;
  for (int i = 0; i < 10000; ++i) many += u"0;";
  EXPECT_EQ(TNumberFormat(many).Format(5), u"5");
  // The unclosed quote runs to the end of the code, and the section has no digit placeholder, so
  // neither number nor sign appears.
  EXPECT_EQ(TNumberFormat(u"0.0;\"unclosed").Format(-1), u"unclosed");
  EXPECT_EQ(TNumberFormat(u"[Red").Format(1), u"");
  std::u16string zeros(200, u'0');
  // "1." and 30 decimals: the 200 requested are capped.
  EXPECT_EQ(TNumberFormat(u"0." + zeros).Format(1).size(), 2u + 30u);
  EXPECT_EQ(TNumberFormat(u"0").Format(1e308).size(), 309u);
  EXPECT_EQ(TNumberFormat(u"0.00").Format(std::numeric_limits<double>::infinity()), u"#NUM!");
  // A value beyond the date range falls back to the General form.
  EXPECT_EQ(TNumberFormat(u"yyyy").Format(1e300), u"1E+300");
  EXPECT_EQ(TNumberFormat(u"# ?/?").Format(1e300).empty(), false);
  // No output is expected of these fragments, only that formatting returns.
  for (const char16_t* code :
       {u"E+", u"/", u"?/", u"#/#/#", u"0E+0E+0", u"[h", u"\\", u"_", u"*", u"[>]0", u"\"\""})
    (void)TNumberFormat(code).Format(-12.5);
}

}  // namespace
}  // namespace vextrel
