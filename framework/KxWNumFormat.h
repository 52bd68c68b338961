// Spreadsheet number formats: a format code ("#,##0.00", "0%", "d-mmm-yy", "# ?/?",
// "[h]:mm:ss", "$#,##0_);[Red]($#,##0)", ...) applied to a cell's value gives the text the
// cell displays. Shared by the workbook readers (Office Open XML and binary).
//
//   TNumberFormat f(u"#,##0.00");      // compiled once, e.g. per cell style
//   f.Format(1234.5);                  // u"1,234.50"
//   TNumberFormat(BuiltInNumberFormat(14)).Format(39448);  // u"1/1/2008"
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vextrel {

// The code of a built-in number format id (the ids a workbook may use without declaring
// them), as an English (United States) installation shows them; the East Asian date ids
// give a numeric date. Empty for ids that name none.
std::u16string_view BuiltInNumberFormat(int id);

// Longest format code compiled; a longer one displays its values as General.
constexpr size_t kMaxNumberFormatLength = 255;

class TNumberFormat {
 public:
  // General when the code is empty, "General", or longer than kMaxNumberFormatLength.
  explicit TNumberFormat(std::u16string_view code = u"General");

  // The text of a number. date1904: the workbook counts dates from 1904-01-01 (else from
  // 1900-01-01, with the 1900 system's day 60, 29 February 1900).
  std::u16string Format(double value, bool date1904 = false) const;
  void AppendFormatted(std::u16string& out, double value, bool date1904 = false) const;
  // The text of a text cell: the text section's "@" stands for it; without one the text as
  // it stands.
  std::u16string FormatText(std::u16string_view text) const;
  // The positive section shows a date or a time.
  bool IsDate() const;
  // The format is General alone (every value as General shows it).
  bool IsGeneral() const;

  struct Token {
    enum Kind : uint8_t {
      Literal,    // text
      Digit0,     // 0
      DigitHash,  // #
      DigitQ,     // ?
      Point,      // .
      Thousands,  // , between digit placeholders
      Percent,    // %
      Exponent,   // E+ / E- (text: "+" or "-")
      Slash,      // / of a fraction
      TextAt,     // @
      General,    // General
      Year2,
      Year4,
      Month,
      Month2,
      MonthName3,
      MonthName,
      MonthLetter,
      Day,
      Day2,
      DayName3,
      DayName,
      Hour,
      Hour2,
      Minute,
      Minute2,
      Second,
      Second2,
      SecondFraction,  // .0 .00 .000 after seconds (count in number)
      ElapsedHours,    // [h] [hh]
      ElapsedMinutes,  // [m] [mm]
      ElapsedSeconds,  // [s] [ss]
      AmPm,            // AM/PM (number 1) or A/P (number 0); text holds the case as written
    } kind;
    int number = 0;  // digits of an elapsed field or second fraction
    std::u16string text;
  };
  struct Section {
    std::vector<Token> tokens;
    bool hasCondition = false;
    char op = 0;  // '<' '>' '=' 'l' (<=) 'g' (>=) 'n' (<>)
    double operand = 0;
    bool date = false;
    bool hasAmPm = false;
    bool text = false;    // holds @
    bool number = false;  // holds digit placeholders
    bool general = false;
  };

 private:
  void Compile(std::u16string_view code);
  const Section* Pick(double value, bool& negate) const;
  void FormatNumberSection(std::u16string& out, const Section& s, double value) const;
  void FormatDateSection(std::u16string& out, const Section& s, double value, bool date1904) const;

  std::vector<Section> sections_;
};

// A number as the General format shows it: up to 11 significant characters, scientific
// notation for very large and very small values.
std::u16string FormatGeneralNumber(double value);
void AppendGeneralNumber(std::u16string& out, double value);

// One value through a code (compiles it each time: for occasional use).
std::u16string FormatNumber(double value, std::u16string_view code, bool date1904 = false);

}  // namespace vextrel
