// Spreadsheet number formats: compiling a format code into sections of tokens and showing
// values through them.
#include "framework/KxWNumFormat.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vextrel {

namespace {

using Token = TNumberFormat::Token;
using Section = TNumberFormat::Section;

// Most decimals shown (a code may ask for more; the value has 15 significant digits).
constexpr int kMaxDecimals = 30;
// Most digits of a fraction's denominator looked for.
constexpr int kMaxDenominatorDigits = 4;
// Latest serial date shown as a date (9999-12-31).
constexpr double kMaxSerialDate = 2958465.99999;

char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

// The position must not lie past the end of s: the subtraction is unsigned and would wrap to a
// huge length. Case is folded for ASCII letters only.
bool StartsWithNoCase(std::u16string_view s, size_t at, std::u16string_view word) {
  if (s.size() - at < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if (Lower(s[at + i]) != Lower(word[i])) return false;
  return true;
}

void AppendAscii(std::u16string& out, const char* s) {
  // Going through unsigned char keeps a byte of 0x80 or more from being sign-extended into a wrong
  // 16-bit unit.
  for (; *s; ++s) out += static_cast<char16_t>(static_cast<unsigned char>(*s));
}

// The width is a minimum: 7 at width 2 gives "07", while 123 at width 2 is written in full.
void AppendPadded(std::u16string& out, long long v, int width) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*lld", width, v);
  AppendAscii(out, buf);
}

bool IsDigitToken(Token::Kind k) { return k == Token::Digit0 || k == Token::DigitHash || k == Token::DigitQ; }

// The decimal digits of a >= 0 rounded half up to decimals places, from its 15 significant
// digits (as a spreadsheet shows them): intPart without leading zeros ("" for none), fracPart
// exactly decimals long.
void RoundDecimal(double a, int decimals, std::string& intPart, std::string& fracPart) {
  intPart.clear();
  fracPart.assign(static_cast<size_t>(decimals), '0');
  // Zero, negative and non-finite input leaves an empty integer part and all-zero decimals. The
  // sign has to be handled by the caller.
  if (!(a > 0) || !std::isfinite(a)) return;
  char buf[48];
  // Prints one digit, the point and 14 more digits, so d holds 15 digits once the point is
  // skipped. Rounding on these digits instead of the binary value makes halves round as they are
  // displayed.
  std::snprintf(buf, sizeof buf, "%.14e", a);
  std::string d;
  d += buf[0];
  d.append(buf + 2, 14);
  const int e = std::atoi(std::strchr(buf, 'e') + 1);
  // For 1234.565 with 2 decimals, e is 3 and keep is 6. The kept digits are "123456", the next one
  // is 5, so they become "123457" and split into "1234" and "57".
  const int keep = e + 1 + decimals;  // digits of d kept
  // Below zero the value is too small to reach the last decimal even by rounding: 0.0004 with 2
  // decimals gives -1. At exactly zero no digit is kept, but the first one may still round up:
  // 0.006 becomes 0.01.
  if (keep < 0) return;
  std::string kept = keep == 0 ? std::string() : d.substr(0, static_cast<size_t>(std::min(keep, 15)));
  // Places beyond the 15 significant digits are filled with zeros, so large integers keep their
  // length.
  if (static_cast<int>(kept.size()) < keep) kept.append(static_cast<size_t>(keep) - kept.size(), '0');
  int point = e + 1;  // digits of kept before the point
  if (keep < 15 && d[static_cast<size_t>(keep)] >= '5') {
    int i = keep - 1;
    for (; i >= 0; --i) {
      if (kept[static_cast<size_t>(i)] == '9') {
        kept[static_cast<size_t>(i)] = '0';
      } else {
        ++kept[static_cast<size_t>(i)];
        break;
      }
    }
    // The carry ran out of the front, or no digit was kept. A new leading 1 moves the point along:
    // 9.99 with 1 decimal goes from "99" to "100" and splits into "10" and "0".
    if (i < 0) {
      kept.insert(kept.begin(), '1');
      ++point;
    }
  }
  // The first kept digit lies behind the point, so zeros fill the gap: with point -1 and kept "1",
  // two decimals read "01".
  if (point <= 0) {
    std::string f(static_cast<size_t>(-point), '0');
    f += kept;
    f.resize(static_cast<size_t>(decimals), '0');
    fracPart = f;
    return;
  }
  intPart = kept.substr(0, static_cast<size_t>(point));
  fracPart = kept.substr(static_cast<size_t>(point));
  fracPart.resize(static_cast<size_t>(decimals), '0');
  size_t z = 0;
  while (z < intPart.size() && intPart[z] == '0') ++z;
  intPart.erase(0, z);
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void CivilFromDays(long long z, int& y, int& m, int& d) {
  // Moves day 0 to 1 March of year 0. With years starting in March the leap day comes last, so
  // month lengths follow one formula. 1970-01-01 becomes day 719468.
  z += 719468;
  // A block of 400 years has 146097 days. The adjustment makes the division round down for
  // negative days too, so doe stays within 0..146096.
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long doe = z - era * 146097;
  // Takes the leap days out before dividing by 365. Day 0 of 1970 has doe 135080, which gives year
  // 369 of its block and so 1969, counted from March.
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long long year = yoe + era * 400;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Month 0 is March. Day 306 of the year gives mp = 1532 / 153 = 10, which is January, and d =
  // 306 - 306 + 1 = 1.
  const long long mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February close the March-based year, so they belong to the next calendar year:
  // 1969 becomes 1970 in the example.
  y = static_cast<int>(year + (m <= 2));
}

const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December"};
const char* const kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// The best fraction n/d of f (0 <= f < 1) with d <= maxDen (continued fractions).
void BestFraction(double f, long long maxDen, long long& num, long long& den) {
  // p1/q1 is the current approximation and p0/q0 the one before it; each step combines them with
  // the next whole part of x. For 0.625 it passes 0/1, 1/1, 1/2 and 2/3 and ends at 5/8.
  long long p0 = 0, q0 = 1, p1 = 1, q1 = 0;
  double x = f;
  for (int iter = 0; iter < 64; ++iter) {
    const double fl = std::floor(x);
    if (fl > 1e15) break;
    const long long a = static_cast<long long>(fl);
    const long long q2 = q0 + a * q1;
    if (q2 > maxDen) {
      // The best semiconvergent that still fits.
      const long long k = q1 == 0 ? 0 : (maxDen - q0) / q1;
      const long long ps = p0 + k * p1, qs = q0 + k * q1;
      if (q1 != 0 && qs > 0 &&
          std::fabs(f - double(ps) / double(qs)) < std::fabs(f - double(p1) / double(q1))) {
        p1 = ps;
        q1 = qs;
      }
      break;
    }
    const long long p2 = p0 + a * p1;
    p0 = p1;
    q0 = q1;
    p1 = p2;
    q1 = q2;
    const double r = x - fl;
    // The remainder is as good as zero: the fraction is exact within the precision of a double,
    // and dividing by it would only add noise.
    if (r < 1e-12) break;
    x = 1.0 / r;
  }
  // Reached when the loop stopped before its first step, as for a value above 1e15; 0/1 keeps the
  // denominator usable.
  if (q1 <= 0) {
    num = 0;
    den = 1;
    return;
  }
  num = p1;
  den = q1;
}

// Writes the digits of value (no leading zeros, "" for 0) into the placeholders kinds, right
// aligned: extra leading digits go to the first one; placeholders without a digit write "0",
// a blank or nothing. With group, a thousands separator between groups of three.
void WriteIntegerDigits(std::u16string& out, const std::string& digits, const std::vector<Token::Kind>& kinds,
                        bool group, size_t k) {
  // k: the index of the placeholder being written.
  const size_t n = kinds.size();
  // The index of the digit that placeholder k shows, negative when there are too few digits. The
  // function is called once per placeholder, so literals between placeholders stay in their
  // places.
  const long long idx = static_cast<long long>(digits.size()) - static_cast<long long>(n - k);
  auto put = [&](char16_t c, long long posFromRight) {
    out += c;
    // The separator follows a digit that has a multiple of three digits to its right. "1234567" in
    // "#,##0": the first placeholder writes the surplus "1,23" and then "4,", the others "567",
    // giving "1,234,567".
    if (group && posFromRight > 1 && (posFromRight - 1) % 3 == 0) out += u',';
  };
  if (k == 0 && idx > 0) {
    for (long long i = 0; i < idx; ++i)
      put(static_cast<char16_t>(digits[static_cast<size_t>(i)]), static_cast<long long>(digits.size()) - i);
  }
  const long long posFromRight = static_cast<long long>(n - k);
  if (idx >= 0) {
    put(static_cast<char16_t>(digits[static_cast<size_t>(idx)]), posFromRight);
  } else if (kinds[k] == Token::Digit0) {
    put(u'0', posFromRight);
  } else if (kinds[k] == Token::DigitQ) {
    out += u' ';
  }
}

}  // namespace

std::u16string_view BuiltInNumberFormat(int id) {
  switch (id) {
    case 0: return u"General";
    case 1: return u"0";
    case 2: return u"0.00";
    case 3: return u"#,##0";
    case 4: return u"#,##0.00";
    case 5: return u"$#,##0_);($#,##0)";
    case 6: return u"$#,##0_);[Red]($#,##0)";
    case 7: return u"$#,##0.00_);($#,##0.00)";
    case 8: return u"$#,##0.00_);[Red]($#,##0.00)";
    case 9: return u"0%";
    case 10: return u"0.00%";
    case 11: return u"0.00E+00";
    case 12: return u"# ?/?";
    // The backslash keeps the compiler from reading two question marks and a slash as a trigraph;
    // the text itself has no backslash.
    case 13: return u"# ?\?/??";
    case 14: return u"m/d/yyyy";
    case 15: return u"d-mmm-yy";
    case 16: return u"d-mmm";
    case 17: return u"mmm-yy";
    case 18: return u"h:mm AM/PM";
    case 19: return u"h:mm:ss AM/PM";
    case 20: return u"h:mm";
    case 21: return u"h:mm:ss";
    case 22: return u"m/d/yyyy h:mm";
    case 37: return u"#,##0 ;(#,##0)";
    case 38: return u"#,##0 ;[Red](#,##0)";
    case 39: return u"#,##0.00;(#,##0.00)";
    case 40: return u"#,##0.00;[Red](#,##0.00)";
    case 41: return u"_(* #,##0_);_(* \\(#,##0\\);_(* \"-\"_);_(@_)";
    case 42: return u"_(\"$\"* #,##0_);_(\"$\"* \\(#,##0\\);_(\"$\"* \"-\"_);_(@_)";
    case 43: return u"_(* #,##0.00_);_(* \\(#,##0.00\\);_(* \"-\"??_);_(@_)";
    case 44: return u"_(\"$\"* #,##0.00_);_(\"$\"* \\(#,##0.00\\);_(\"$\"* \"-\"??_);_(@_)";
    case 45: return u"mm:ss";
    case 46: return u"[h]:mm:ss";
    case 47: return u"mmss.0";
    case 48: return u"##0.0E+0";
    case 49: return u"@";
    default: break;
  }
  // East Asian dates and times (27-36, 50-58): a numeric date.
  if ((id >= 27 && id <= 36) || (id >= 50 && id <= 58)) return u"yyyy/m/d";
  // An unknown id gives an empty code, which the TNumberFormat constructor turns into General.
  return {};
}

// Both ways through leave at least one section, and Pick, FormatText and AppendFormatted index the
// sections relying on that. An empty or overlong code counts as General instead of failing.
TNumberFormat::TNumberFormat(std::u16string_view code) {
  if (code.empty() || code.size() > kMaxNumberFormatLength ||
      (code.size() == 7 && StartsWithNoCase(code, 0, u"General"))) {
    Section s;
    s.general = true;
    s.tokens.push_back(Token{Token::General, 0, {}});
    sections_.push_back(std::move(s));
    return;
  }
  Compile(code);
}

// Reads the code once from left to right; each branch consumes what it recognises and continues,
// and what no branch takes becomes literal text. Broken input is not rejected: unclosed quotes and
// brackets run to the end of the code.
void TNumberFormat::Compile(std::u16string_view code) {
  sections_.emplace_back();
  Section* s = &sections_.back();
  // Neighbouring literals are merged into one token. FormatNumberSection depends on it to find a
  // fixed denominator such as the 16 of "# ?/16" in a single token.
  auto literal = [&](std::u16string_view t) {
    if (!s->tokens.empty() && s->tokens.back().kind == Token::Literal) s->tokens.back().text.append(t);
    else s->tokens.push_back(Token{Token::Literal, 0, std::u16string(t)});
  };
  auto add = [&](Token::Kind k, int number = 0) { s->tokens.push_back(Token{k, number, {}}); };
  const size_t n = code.size();
  size_t i = 0;
  while (i < n) {
    const char16_t c = code[i];
    const char16_t lc = Lower(c);
    if (c == u';') {
      ++i;
      if (sections_.size() >= 4) break;  // a fifth section is none
      sections_.emplace_back();
      // The pointer is taken anew because growing the vector may move its sections.
      s = &sections_.back();
      continue;
    }
    if (c == u'"') {
      size_t e = code.find(u'"', i + 1);
      if (e == std::u16string_view::npos) e = n;
      literal(code.substr(i + 1, e - i - 1));
      i = e + 1;
      continue;
    }
    if (c == u'\\') {
      if (i + 1 < n) literal(code.substr(i + 1, 1));
      i += 2;
      continue;
    }
    if (c == u'_') {
      // An underscore asks for a space as wide as the next character. In plain text that is one
      // blank, and the character is skipped.
      literal(u" ");
      i += 2;
      continue;
    }
    if (c == u'*') {
      // An asterisk asks for the next character to fill the cell's width. Text has no width to
      // fill, so both are skipped.
      i += 2;
      continue;
    }
    if (c == u'[') {
      size_t e = code.find(u']', i + 1);
      if (e == std::u16string_view::npos) e = n;
      std::u16string_view in = code.substr(i + 1, e - i - 1);
      i = e + 1;
      if (in.empty()) continue;
      if (in[0] == u'$') {
        // [$€-407]: the currency symbol, then the locale.
        const size_t dash = in.find(u'-');
        // Keeps what stands between the dollar sign and the dash. With a locale alone, as in
        // "[$-409]", the length is 0 and nothing shows.
        literal(in.substr(1, dash == std::u16string_view::npos ? std::u16string_view::npos : dash - 1));
      } else if (in[0] == u'<' || in[0] == u'>' || in[0] == u'=') {
        // Two-character comparisons are stored as one letter: 'l' for <=, 'g' for >= and 'n' for
        // <>. "[<=100]" gives op 'l' and operand 100; text without a number gives operand 0.
        size_t k = 1;
        char op = static_cast<char>(in[0]);
        if (k < in.size() && in[k] == u'=') {
          op = op == '<' ? 'l' : op == '>' ? 'g' : '=';
          ++k;
        } else if (op == '<' && k < in.size() && in[k] == u'>') {
          op = 'n';
          ++k;
        }
        std::string number;
        for (; k < in.size() && number.size() < 40; ++k)
          number += static_cast<char>(in[k] < 128 ? in[k] : ' ');
        s->hasCondition = true;
        s->op = op;
        s->operand = std::strtod(number.c_str(), nullptr);
      } else {
        // Only a run of one letter counts as elapsed time, so "[mm]" does and "[Magenta]" does
        // not. The run's length becomes the least number of digits shown.
        const char16_t f = Lower(in[0]);
        bool same = true;
        for (char16_t x : in) same = same && Lower(x) == f;
        if (same && (f == u'h' || f == u'm' || f == u's')) {
          add(f == u'h'   ? Token::ElapsedHours
              : f == u'm' ? Token::ElapsedMinutes
                          : Token::ElapsedSeconds,
              static_cast<int>(std::min<size_t>(in.size(), 10)));
          s->date = true;
        }
        // Colours, DBNum and other switches show nothing.
      }
      continue;
    }
    if (c == u'0' || c == u'#' || c == u'?') {
      add(c == u'0' ? Token::Digit0 : c == u'#' ? Token::DigitHash : Token::DigitQ);
      s->number = true;
      ++i;
      continue;
    }
    if (c == u'.') {
      // Fractions of a second: ".0", ".00", ".000" after a seconds field.
      size_t z = i + 1;
      while (z < n && code[z] == u'0') ++z;
      // Looks back past literals to the last real field, so the same ".00" is a fraction of a
      // second in "ss.00" and a decimal point in "0.00".
      bool afterSeconds = false;
      for (size_t t = s->tokens.size(); t-- > 0;) {
        const Token::Kind k = s->tokens[t].kind;
        if (k == Token::Literal) continue;
        afterSeconds = k == Token::Second || k == Token::Second2 || k == Token::ElapsedSeconds;
        break;
      }
      if (afterSeconds && z > i + 1) {
        // At most three digits are kept, but all the zeros are consumed; left over, they would
        // become digit placeholders.
        add(Token::SecondFraction, static_cast<int>(std::min<size_t>(z - i - 1, 3)));
        i = z;
        continue;
      }
      add(Token::Point);
      ++i;
      continue;
    }
    if (c == u',') {
      // Whether a comma groups digits or divides by a thousand depends on the placeholders around
      // it, so FormatNumberSection decides once the whole section is known.
      add(Token::Thousands);
      ++i;
      continue;
    }
    if (c == u'%') {
      add(Token::Percent);
      ++i;
      continue;
    }
    if (lc == u'e' && i + 1 < n && (code[i + 1] == u'+' || code[i + 1] == u'-')) {
      // The text keeps the letter's case and the sign, both needed when writing. An "e" without a
      // sign does not get here and stays literal.
      s->tokens.push_back(Token{Token::Exponent, 0, std::u16string{c, code[i + 1]}});
      i += 2;
      continue;
    }
    if (c == u'/') {
      add(Token::Slash);
      ++i;
      continue;
    }
    if (c == u'@') {
      add(Token::TextAt);
      s->text = true;
      ++i;
      continue;
    }
    if (StartsWithNoCase(code, i, u"General")) {
      add(Token::General);
      s->general = true;
      i += 7;
      continue;
    }
    if (StartsWithNoCase(code, i, u"AM/PM") || StartsWithNoCase(code, i, u"A/P")) {
      // The second character tells the two forms apart. The text is stored because the output
      // follows its case, and for the short form its very letters.
      const size_t len = Lower(code[i + 1]) == u'm' ? 5 : 3;
      s->tokens.push_back(Token{Token::AmPm, len == 5 ? 1 : 0, std::u16string(code.substr(i, len))});
      s->date = s->hasAmPm = true;
      i += len;
      continue;
    }
    if (lc == u'y' || lc == u'm' || lc == u'd' || lc == u'h' || lc == u's') {
      size_t e = i;
      while (e < n && Lower(code[e]) == lc) ++e;
      const size_t run = e - i;
      i = e;
      s->date = true;
      switch (lc) {
        // One or two letters give a two-digit year, three or more give four digits.
        case u'y': add(run >= 3 ? Token::Year4 : Token::Year2); break;
        case u'd':
          add(run == 1 ? Token::Day : run == 2 ? Token::Day2 : run == 3 ? Token::DayName3 : Token::DayName);
          break;
        case u'h': add(run == 1 ? Token::Hour : Token::Hour2); break;
        case u's': add(run == 1 ? Token::Second : Token::Second2); break;
        default:
          // Four letters, or six and more, give the full month name; five give its first letter.
          // One and two may still turn into minutes in the pass below.
          add(run == 1   ? Token::Month
              : run == 2 ? Token::Month2
              : run == 3 ? Token::MonthName3
              : run == 5 ? Token::MonthLetter
                         : Token::MonthName);
          break;
      }
      continue;
    }
    literal(code.substr(i, 1));
    ++i;
  }
  // "m" and "mm" after an hour or before a second are minutes.
  for (Section& sec : sections_) {
    // Runs after scanning because it needs the following field as well. In "m/d/yyyy h:mm" the
    // first "m" has a slash next and stays a month; the second comes after the hour, the colon
    // being skipped as a literal, and becomes minutes.
    Token::Kind prev = Token::Literal;
    for (size_t t = 0; t < sec.tokens.size(); ++t) {
      Token& tok = sec.tokens[t];
      if (tok.kind == Token::Literal) continue;
      if (tok.kind == Token::Month || tok.kind == Token::Month2) {
        Token::Kind next = Token::Literal;
        for (size_t u = t + 1; u < sec.tokens.size(); ++u)
          if (sec.tokens[u].kind != Token::Literal) {
            next = sec.tokens[u].kind;
            break;
          }
        const bool afterHour = prev == Token::Hour || prev == Token::Hour2 || prev == Token::ElapsedHours;
        const bool beforeSecond = next == Token::Second || next == Token::Second2;
        if (afterHour || beforeSecond) tok.kind = tok.kind == Token::Month ? Token::Minute : Token::Minute2;
      }
      prev = tok.kind;
    }
  }
}

bool TNumberFormat::IsGeneral() const {
  // The token count matters: General with literal text around it is not plain General, since that
  // text must be shown.
  return sections_.size() == 1 && sections_[0].general && sections_[0].tokens.size() == 1;
}

// Only the first section is asked, so a date that appears in a later section does not count.
bool TNumberFormat::IsDate() const { return !sections_.empty() && sections_[0].date; }

// Chooses the section and reports through negate whether the caller has to write a minus sign. A
// null result means the value is shown as General.
const Section* TNumberFormat::Pick(double value, bool& negate) const {
  negate = false;
  // The sections for numbers: a last section of text alone is for text cells.
  size_t count = sections_.size();
  if (count > 3) count = 3;
  else if (count > 1 && sections_[count - 1].text && !sections_[count - 1].number &&
           !sections_[count - 1].date)
    --count;
  const Section& first = sections_[0];
  if (count == 1 && first.text && !first.number && !first.date) return nullptr;  // "@": General
  if (first.hasCondition || (count > 1 && sections_[1].hasCondition)) {
    auto matches = [&](const Section& s) {
      switch (s.op) {
        case '<': return value < s.operand;
        case '>': return value > s.operand;
        case '=': return value == s.operand;
        case 'l': return value <= s.operand;
        case 'g': return value >= s.operand;
        case 'n': return value != s.operand;
        default: return true;
      }
    };
    // The first section that matches wins, and one without a condition matches everything, so
    // order matters.
    for (size_t i = 0; i < count; ++i) {
      const Section& s = sections_[i];
      if (s.hasCondition && !matches(s)) continue;
      // A section for values below zero shows them without their sign.
      const bool forNegatives = s.hasCondition && (s.op == '<' || s.op == 'l') && s.operand <= 0;
      negate = value < 0 && !forNegatives;
      return &s;
    }
    // No condition matched: the last section for numbers is used, with the sign kept.
    negate = value < 0;
    return count > 0 ? &sections_[count - 1] : nullptr;
  }
  if (value < 0) {
    // The second section shows the sign by its own means, such as parentheses, so negate stays
    // false.
    if (count >= 2) return &sections_[1];
    negate = true;
    return &first;
  }
  if (value == 0 && count >= 3) return &sections_[2];
  return &first;
}

void TNumberFormat::AppendFormatted(std::u16string& out, double value, bool date1904) const {
  if (!std::isfinite(value)) {
    AppendAscii(out, "#NUM!");
    return;
  }
  bool negate = false;
  const Section* s = Pick(value, negate);
  if (!s) {
    AppendGeneralNumber(out, value);
    return;
  }
  // Sections with General also come here, and of their tokens only literals and General are
  // written. When negate is false the absolute value is used, since the section stands for the
  // sign itself.
  if (s->general || (!s->number && !s->date)) {
    // General, or a section of literals alone (an empty section shows nothing).
    for (const Token& t : s->tokens) {
      if (t.kind == Token::Literal) out += t.text;
      else if (t.kind == Token::General) AppendGeneralNumber(out, negate ? value : std::fabs(value));
    }
    return;
  }
  if (s->date) {
    // A serial number outside the calendar is shown as a plain number. This also gives
    // FormatDateSection the non-negative value its divisions need.
    if (value < 0 || value > kMaxSerialDate) {
      AppendGeneralNumber(out, value);
      return;
    }
    FormatDateSection(out, *s, value, date1904);
    return;
  }
  // The sign goes before the whole section, literals included: -5 in "$0" gives "-$5".
  if (negate) out += u'-';
  FormatNumberSection(out, *s, std::fabs(value));
}

std::u16string TNumberFormat::Format(double value, bool date1904) const {
  std::u16string out;
  AppendFormatted(out, value, date1904);
  return out;
}

std::u16string TNumberFormat::FormatText(std::u16string_view text) const {
  const Section* s = nullptr;
  // A fourth section is for text whether or not it contains "@"; without one, only its literals
  // show. With fewer sections the last must contain "@", otherwise the text passes unchanged.
  if (sections_.size() == 4) s = &sections_[3];
  else if (sections_.back().text) s = &sections_.back();
  if (!s) return std::u16string(text);
  std::u16string out;
  for (const Token& t : s->tokens) {
    if (t.kind == Token::Literal) out += t.text;
    else if (t.kind == Token::TextAt) out += text;
  }
  return out;
}

// Expects v without its sign, already written by the caller. The first pass finds the parts of the
// section, then percent signs and commas scale the value, and a slash or an exponent decides how
// it is laid out.
void TNumberFormat::FormatNumberSection(std::u16string& out, const Section& s, double v) const {
  const std::vector<Token>& tk = s.tokens;
  const size_t n = tk.size();
  // Where the parts are.
  size_t point = n, exponent = n, slash = n;
  // An index equal to n means the part is absent. Only the first point ahead of any exponent or
  // slash is the decimal point.
  for (size_t i = 0; i < n; ++i) {
    if (tk[i].kind == Token::Point && point == n && exponent == n && slash == n) point = i;
    else if (tk[i].kind == Token::Exponent && exponent == n) exponent = i;
    else if (tk[i].kind == Token::Slash && slash == n) slash = i;
  }
  int percent = 0;
  for (const Token& t : tk)
    if (t.kind == Token::Percent) ++percent;
  // Thousands: a separator between digit placeholders groups; separators right after the
  // last digit placeholder of the integer or decimal part divide by a thousand each.
  bool group = false;
  int scale = 0;
  const size_t numberEnd = std::min(exponent, slash);
  {
    // In "#,##0," the first comma lies between placeholders and groups, the last follows them all
    // and scales. 1234567 becomes 1234.567 and shows as "1,235".
    size_t lastDigit = n;
    for (size_t i = 0; i < numberEnd; ++i)
      if (IsDigitToken(tk[i].kind)) lastDigit = i;
    for (size_t i = 0; i < numberEnd; ++i) {
      if (tk[i].kind != Token::Thousands) continue;
      if (lastDigit != n && i > lastDigit) {
        ++scale;
        continue;
      }
      bool before = false, after = false;
      for (size_t k = 0; k < i; ++k) before = before || IsDigitToken(tk[k].kind);
      for (size_t k = i + 1; k < std::min(point, numberEnd); ++k) after = after || IsDigitToken(tk[k].kind);
      if (before && after) group = true;
    }
  }
  // Scaling comes before any rounding, so 0.1234 in "0.0%" rounds 12.34 and not the original
  // value.
  for (int p = 0; p < percent && p < 10; ++p) v *= 100;
  for (int p = 0; p < scale && p < 10; ++p) v /= 1000;

  // Fractions.
  if (slash != n) {
    // The numerator: the digit placeholders just before the slash; the whole part: digit
    // placeholders before them, after a literal.
    size_t numBegin = slash;
    while (numBegin > 0 && IsDigitToken(tk[numBegin - 1].kind)) --numBegin;
    // In "# ?/?" the placeholder before the blank is the whole part, and 2.5 gives "2 1/2".
    // Without one, as in "?/?", the numerator takes the full value and gives "5/2".
    bool whole = false;
    for (size_t i = 0; i < numBegin; ++i) whole = whole || IsDigitToken(tk[i].kind);
    // The denominator: placeholders, or a fixed number.
    std::vector<Token::Kind> denKinds;
    long long fixedDen = 0;
    size_t denEnd = slash + 1;
    for (; denEnd < n; ++denEnd) {
      if (IsDigitToken(tk[denEnd].kind)) {
        denKinds.push_back(tk[denEnd].kind);
        continue;
      }
      if (denKinds.empty() && tk[denEnd].kind == Token::Literal && !tk[denEnd].text.empty() &&
          tk[denEnd].text[0] >= u'1' && tk[denEnd].text[0] <= u'9') {
        // Digits of a fixed denominator; what follows them is literal.
        size_t k = 0;
        while (k < tk[denEnd].text.size() && k < 6 && tk[denEnd].text[k] >= u'0' &&
               tk[denEnd].text[k] <= u'9')
          fixedDen = fixedDen * 10 + (tk[denEnd].text[k++] - u'0');
        break;
      }
      break;
    }
    double w = whole ? std::floor(v) : 0;
    const double f = v - w;
    long long num = 0, den = 1;
    if (fixedDen > 0) {
      den = fixedDen;
      num = std::llround(f * static_cast<double>(den));
    } else {
      // One denominator placeholder searches up to 9, two up to 99, and so on to four digits.
      const int digits = std::clamp(static_cast<int>(denKinds.size()), 1, kMaxDenominatorDigits);
      long long maxDen = 1;
      for (int k = 0; k < digits; ++k) maxDen *= 10;
      BestFraction(f, maxDen - 1, num, den);
    }
    // Rounding can turn the fraction into one: 2.99 in "# ?/?" finds 1/1, which is moved into the
    // whole part and leaves 3 without a fraction.
    if (whole && num == den) {
      w += 1;
      num = 0;
    }
    // BestFraction stops at values of this size and the product with a fixed denominator could
    // overflow, so the value is written as General.
    if (!whole && w == 0 && f >= 1e15) {
      AppendGeneralNumber(out, v);
      return;
    }
    std::string wholeDigits, unused;
    RoundDecimal(w, 0, wholeDigits, unused);
    std::vector<Token::Kind> wholeKinds;
    for (size_t i = 0; i < numBegin; ++i)
      if (IsDigitToken(tk[i].kind)) wholeKinds.push_back(tk[i].kind);
    // Drops numerator, slash and denominator when only the whole part remains. Zero then still has
    // to show, so its empty digits are replaced with "0" below.
    const bool noFraction = whole && num == 0;
    size_t wk = 0;
    for (size_t i = 0; i < n; ++i) {
      const Token& t = tk[i];
      if (i < numBegin) {
        if (IsDigitToken(t.kind)) {
          // For 0.5 in "# ?/?" the "#" writes nothing, but the blank after it is still copied,
          // giving " 1/2". The counter advances all the same to stay in step with wholeKinds.
          if (wholeDigits.empty() && !noFraction && t.kind != Token::Digit0) {
            ++wk;
            continue;  // no whole part: its placeholders write nothing
          }
          WriteIntegerDigits(out, wholeDigits.empty() && noFraction ? std::string("0") : wholeDigits,
                             wholeKinds, group, wk++);
        } else if (t.kind == Token::Literal) {
          out += t.text;
        }
        continue;
      }
      if (noFraction) {
        if (i > slash && i >= denEnd && t.kind == Token::Literal) out += t.text;
        continue;
      }
      // The whole fraction is written in this one step, after which i jumps past the tokens it
      // covers.
      if (i == numBegin) {
        // The numerator, right aligned in its placeholders.
        const std::string digits = std::to_string(num);
        const size_t places = slash - numBegin;
        for (size_t k = digits.size(); k < places; ++k) {
          const Token::Kind kind = tk[numBegin + (k - digits.size())].kind;
          if (kind == Token::Digit0) out += u'0';
          else if (kind == Token::DigitQ) out += u' ';
        }
        for (char c : digits) out += static_cast<char16_t>(c);
        i = slash;
        out += u'/';
        const std::string dd = std::to_string(den);
        for (char c : dd) out += static_cast<char16_t>(c);
        if (fixedDen > 0) {
          // The literal that held the denominator: the rest of it.
          size_t k = 0;
          const std::u16string& lt = tk[denEnd].text;
          while (k < lt.size() && lt[k] >= u'0' && lt[k] <= u'9') ++k;
          out.append(lt, k);
          i = denEnd;
        } else {
          for (size_t k = dd.size(); k < denKinds.size(); ++k)
            if (denKinds[k] == Token::DigitQ) out += u' ';
            else if (denKinds[k] == Token::Digit0) out += u'0';
          // One less than the next token, because the loop adds one before going on.
          i = denEnd - 1;
        }
        continue;
      }
      if (t.kind == Token::Literal) out += t.text;
      else if (t.kind == Token::Percent) out += u'%';
    }
    return;
  }

  // The integer and decimal placeholders.
  std::vector<Token::Kind> intKinds, decKinds, expKinds;
  // Sorts the placeholders by the part they belong to; their counts set the layout before anything
  // is written.
  for (size_t i = 0; i < n; ++i) {
    if (!IsDigitToken(tk[i].kind)) continue;
    if (i < point && i < exponent) intKinds.push_back(tk[i].kind);
    else if (i < exponent) decKinds.push_back(tk[i].kind);
    else expKinds.push_back(tk[i].kind);
  }
  const int decimals = std::min(static_cast<int>(decKinds.size()), kMaxDecimals);
  long long exp10 = 0;
  if (exponent != n) {
    const int intPlaces = std::max<int>(1, static_cast<int>(intKinds.size()));
    if (v > 0) {
      // The power of ten of the first digit: 12345 gives 4. Zero never gets here, since its
      // logarithm does not exist, and keeps exponent 0.
      long long e = static_cast<long long>(std::floor(std::log10(v)));
      bool hash = false;
      for (Token::Kind k : intKinds) hash = hash || k == Token::DigitHash;
      // With "##0.0E+0" there are 3 places, so 12345 has its exponent lowered from 4 to 3 and
      // shows "12.3E+3". Negative exponents round away from zero: -4 becomes -6, which keeps the
      // mantissa at 1 or more.
      if (hash && intPlaces > 1) {
        // Engineering notation: the exponent a multiple of the integer places.
        e = e >= 0 ? e / intPlaces * intPlaces : -((-e + intPlaces - 1) / intPlaces) * intPlaces;
      } else {
        // Fixed places hold that many digits of the mantissa: "00.0E+0" lowers the exponent by
        // one, so 12345 shows as "12.3E+3".
        e -= intPlaces - 1;
      }
      exp10 = e;
      double m = v / std::pow(10.0, static_cast<double>(e));
      std::string ip, fp;
      RoundDecimal(m, decimals, ip, fp);
      // 999999 in "0.00E+00" has mantissa 9.99999, which rounds to "10.00". Raising the exponent
      // and dividing again gives "1.00E+06".
      if (!hash && static_cast<int>(ip.size()) > intPlaces) {
        // Rounding carried into a new digit.
        ++exp10;
        m = v / std::pow(10.0, static_cast<double>(exp10));
      }
      v = m;
    }
  }
  std::string ip, fp;
  RoundDecimal(v, decimals, ip, fp);
  size_t lastNonZero = 0;  // decimals shown up to here (1-based)
  for (size_t k = 0; k < fp.size(); ++k)
    if (fp[k] != '0') lastNonZero = k + 1;
  size_t ik = 0, dk = 0;
  bool intWritten = false;
  for (size_t i = 0; i < n; ++i) {
    const Token& t = tk[i];
    switch (t.kind) {
      case Token::Literal: out += t.text; break;
      case Token::Digit0:
      case Token::DigitHash:
      case Token::DigitQ:
        if (i < point && i < exponent) {
          WriteIntegerDigits(out, ip, intKinds, group, ik++);
          intWritten = true;
        } else if (i < exponent) {
          // Decimal placeholders beyond kMaxDecimals have no digit in fp and write nothing, so the
          // index stays in range.
          if (dk < static_cast<size_t>(decimals)) {
            if (dk < lastNonZero || t.kind == Token::Digit0) out += static_cast<char16_t>(fp[dk]);
            else if (t.kind == Token::DigitQ) out += u' ';
          }
          ++dk;
        }
        break;
      case Token::Point:
        if (i == point) {
          // A code such as ".00" has no place for the integer digits, so they are written just
          // before the point: 12.5 gives "12.50". With 0.5 there are none, and it gives ".50".
          if (!intWritten && !ip.empty()) {
            for (char c : ip) out += static_cast<char16_t>(c);
            intWritten = true;
          }
          out += u'.';
        } else {
          out += u'.';
        }
        break;
      case Token::Thousands: break;
      case Token::Percent: out += u'%'; break;
      case Token::Exponent: {
        out += t.text[0];
        const long long e = exp10;
        // "E-" shows a sign for negative exponents only, "E+" for both. The placeholders after it
        // set the least number of digits, held between 1 and 5.
        if (e < 0) out += u'-';
        else if (t.text[1] == u'+') out += u'+';
        AppendPadded(out, e < 0 ? -e : e,
                     static_cast<int>(std::min<size_t>(std::max<size_t>(expKinds.size(), 1), 5)));
        // The exponent's placeholders are written.
        while (i + 1 < n && IsDigitToken(tk[i + 1].kind)) ++i;
        break;
      }
      case Token::Slash: out += u'/'; break;
      case Token::TextAt: break;
      case Token::General: AppendGeneralNumber(out, v); break;
      default: break;
    }
  }
}

void TNumberFormat::FormatDateSection(std::u16string& out, const Section& s, double value,
                                      bool date1904) const {
  // The finest fraction in the section sets the unit in which the whole value is rounded, once.
  // Rounding each field alone could give 60 seconds or lose a carry into the next day.
  int fracDigits = 0;
  for (const Token& t : s.tokens)
    if (t.kind == Token::SecondFraction) fracDigits = std::max(fracDigits, t.number);
  long long unitScale = 1;
  for (int k = 0; k < fracDigits; ++k) unitScale *= 10;
  const long long perDay = 86400LL * unitScale;
  // In "h:mm:ss", 0.999999 of a day is 86399.91 seconds and rounds to 86400: the day count goes up
  // by one and the time reads 0:00:00.
  const long long total = std::llround(value * static_cast<double>(perDay));
  const long long days = total / perDay;
  const long long rem = total % perDay;
  const long long secs = rem / unitScale, sub = rem % unitScale;
  // Counts from serial 0 without wrapping at a day, for the elapsed fields.
  const long long totalSeconds = total / unitScale;
  const int hour = static_cast<int>(secs / 3600), minute = static_cast<int>(secs / 60 % 60),
            second = static_cast<int>(secs % 60);
  int y = 1900, m = 1, d = 0, weekday = 0;
  if (date1904) {
    // 1904-01-01 is day 12418 before 1970-01-01... counted from the epoch.
    const long long epoch = -24107;  // 1904-01-01 in days since 1970-01-01
    CivilFromDays(epoch + days, y, m, d);
    // Day 0 of 1970 was a Thursday, index 4. The remainder may be as low as -6, so 11, which is 4
    // + 7, is added to keep the result from going negative.
    weekday = static_cast<int>(((epoch + days) % 7 + 11) % 7);
  } else if (days == 0) {
    // No calendar date matches serial 0, so day 0 of January is set by hand; the month stays 1
    // because the names are looked up with m - 1.
    y = 1900, m = 1, d = 0;  // the 1900 system's day 0
    weekday = 6;
  } else if (days == 60) {
    y = 1900, m = 2, d = 29;  // the 1900 system's 29 February 1900
    weekday = 3;
  } else {
    // The invented 29 February takes up serial 60, so later serials are one day further from the
    // epoch: 59 gives 1900-02-28 and 61 gives 1900-03-01.
    const long long epoch = days < 60 ? -25568 : -25569;  // 1899-12-31 / 1899-12-30
    CivilFromDays(epoch + days, y, m, d);
    weekday = static_cast<int>(((epoch + days) % 7 + 11) % 7);
  }
  for (const Token& t : s.tokens) {
    switch (t.kind) {
      case Token::Literal: out += t.text; break;
      case Token::Year2: AppendPadded(out, y % 100, 2); break;
      case Token::Year4: AppendPadded(out, y, 4); break;
      case Token::Month: AppendPadded(out, m, 1); break;
      case Token::Month2: AppendPadded(out, m, 2); break;
      case Token::MonthName3: {
        char b[4] = {kMonths[m - 1][0], kMonths[m - 1][1], kMonths[m - 1][2], 0};
        AppendAscii(out, b);
        break;
      }
      case Token::MonthName: AppendAscii(out, kMonths[m - 1]); break;
      case Token::MonthLetter: out += static_cast<char16_t>(kMonths[m - 1][0]); break;
      case Token::Day: AppendPadded(out, d, 1); break;
      case Token::Day2: AppendPadded(out, d, 2); break;
      case Token::DayName3: {
        char b[4] = {kDays[weekday][0], kDays[weekday][1], kDays[weekday][2], 0};
        AppendAscii(out, b);
        break;
      }
      case Token::DayName: AppendAscii(out, kDays[weekday]); break;
      case Token::Hour:
      case Token::Hour2: {
        int h = hour;
        // The 12-hour clock has no zero: hours 0 and 12 both show 12, and 13 shows 1. The whole
        // section switches to it, wherever its AM/PM field stands.
        if (s.hasAmPm) h = h % 12 == 0 ? 12 : h % 12;
        AppendPadded(out, h, t.kind == Token::Hour ? 1 : 2);
        break;
      }
      case Token::Minute: AppendPadded(out, minute, 1); break;
      case Token::Minute2: AppendPadded(out, minute, 2); break;
      case Token::Second: AppendPadded(out, second, 1); break;
      case Token::Second2: AppendPadded(out, second, 2); break;
      case Token::SecondFraction: {
        out += u'.';
        // sub is counted in the section's finest unit. A shorter field cuts digits off without
        // rounding again: 456 thousandths in a one-digit field show as ".4".
        long long f = sub;
        for (int k = t.number; k < fracDigits; ++k) f /= 10;
        AppendPadded(out, f, t.number);
        break;
      }
      // 1.5 days in "[h]:mm" give 36 hours and show "36:00"; the hour field of a clock time would
      // give 12.
      case Token::ElapsedHours: AppendPadded(out, totalSeconds / 3600, t.number); break;
      case Token::ElapsedMinutes: AppendPadded(out, totalSeconds / 60, t.number); break;
      case Token::ElapsedSeconds: AppendPadded(out, totalSeconds, t.number); break;
      case Token::AmPm: {
        const bool pm = hour >= 12;
        if (t.number == 1) {
          // The first letter sets the case of both: "am/pm" writes "am" or "pm", "AM/PM" writes
          // capitals.
          const bool lower = t.text[0] == u'a' || t.text[0] == u'A' ? t.text[0] == u'a' : false;
          AppendAscii(out, pm ? (lower ? "pm" : "PM") : (lower ? "am" : "AM"));
        } else {
          // A/P: the letter as written.
          out += pm ? t.text[2] : t.text[0];
        }
        break;
      }
      case Token::Point: out += u'.'; break;
      case Token::Thousands: out += u','; break;
      case Token::Percent: out += u'%'; break;
      case Token::Slash: out += u'/'; break;
      case Token::General: AppendGeneralNumber(out, value); break;
      default: break;  // digit placeholders of a date show nothing
    }
  }
}

// Writes a number as a cell without a format shows it, in about 11 characters: fixed notation
// while it fits, otherwise a short scientific form. It works on the absolute value and puts the
// sign in front at the end.
void AppendGeneralNumber(std::u16string& out, double value) {
  if (!std::isfinite(value)) {
    AppendAscii(out, "#NUM!");
    return;
  }
  if (value == 0) {
    out += u'0';
    return;
  }
  const double a = std::fabs(value);
  const int e = static_cast<int>(std::floor(std::log10(a)));
  // Scientific: a mantissa of up to six significant digits.
  auto scientific = [&]() {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.5E", a);
    std::string s = buf;
    const size_t ep = s.find('E');
    std::string mant = s.substr(0, ep), ex = s.substr(ep);
    // Trailing zeros go, then a point left bare: "1.50000" becomes "1.5" and "1.00000" becomes
    // "1".
    if (mant.find('.') != std::string::npos) {
      while (!mant.empty() && mant.back() == '0') mant.pop_back();
      if (!mant.empty() && mant.back() == '.') mant.pop_back();
    }
    // Exponent with at least two digits.
    std::string sign = ex.substr(1, 1), digits = ex.substr(2);
    while (digits.size() > 2 && digits[0] == '0') digits.erase(0, 1);
    return mant + "E" + sign + digits;
  };
  // Counts the digits from the first non-zero one to the last non-zero one, leaving out point and
  // exponent: "0.00120" counts 2.
  auto significant = [](const std::string& s) {
    size_t first = s.find_first_not_of("0.");
    if (first == std::string::npos) return 0;
    int n = 0;
    size_t end = s.find('E');
    if (end == std::string::npos) end = s.size();
    std::string body = s.substr(first, end - first);
    while (!body.empty() && (body.back() == '0' || body.back() == '.')) body.pop_back();
    for (char c : body)
      if (c >= '0' && c <= '9') ++n;
    return n;
  };
  std::string text;
  if (e >= 11 || e < -19) {
    text = scientific();
  } else {
    // Integer digits and decimals together come to 10, or 11 characters with the point: 1/3 has
    // one digit before the point and nine after, "0.333333333".
    const int before = std::max(1, e + 1);
    const int decimals = std::max(0, 10 - before);
    std::string ip, fp;
    RoundDecimal(a, decimals, ip, fp);
    while (!fp.empty() && fp.back() == '0') fp.pop_back();
    std::string fixed = ip.empty() ? "0" : ip;
    if (!fp.empty()) fixed += "." + fp;
    // Rounding may add a digit: 99999999999.6 turns into twelve digits and is written as "1E+11".
    if (fixed.size() > 11 && fp.empty()) {
      text = scientific();
    } else {
      // Below a ten-thousandth, or where the fixed form loses digits, scientific.
      const std::string sci = scientific();
      // 0.00012 has e = -4 and stays fixed, while 0.000012 has e = -5 and becomes "1.2E-05".
      text = e >= -4 && significant(fixed) >= significant(sci) ? fixed : sci;
    }
  }
  if (value < 0) out += u'-';
  AppendAscii(out, text.c_str());
}

std::u16string FormatGeneralNumber(double value) {
  std::u16string out;
  AppendGeneralNumber(out, value);
  return out;
}

std::u16string FormatNumber(double value, std::u16string_view code, bool date1904) {
  // Compiles the code again on every call; for many values with one code, a kept TNumberFormat
  // does that work once.
  return TNumberFormat(code).Format(value, date1904);
}

}  // namespace vextrel
