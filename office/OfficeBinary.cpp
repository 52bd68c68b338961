#include "office/OfficeBinary.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <unordered_set>

#include "framework/OleStorage.h"

namespace vextrel {

void TOfficeBinaryDocument::ClearInternalLists() {
  TMSWBaseDocument::ClearInternalLists();
  summary_.Clear();
  comments_.Clear();
  headers_.Clear();
  footers_.Clear();
  encrypted_ = false;
}

void TOfficeBinaryDocument::ReadProperties(const TOleStorage& storage) {
  if (!ParseItems().Contains(wpiSummaryInformation)) return;
  for (bool docSum : {false, true}) {
    std::unique_ptr<TStream> s = storage.OpenChildStream(docSum ? u"\x05"
                                                                  u"DocumentSummaryInformation"
                                                                : u"\x05"
                                                                  u"SummaryInformation");
    if (!s) continue;
    try {
      summary_.ReadPropertySet(*s, docSum, AnsiCodePage());
    } catch (const Exception&) {
    }
  }
}

bool AppendQuickGeneral(std::u16string& out, double v) {
  const double a = std::fabs(v);
  // Away from the edges where General turns to scientific notation.
  if (!(a >= 1e-3 && a < 1e10)) {
    if (v != 0) return false;
    out += u'0';
    return true;
  }
  // Whole numbers and those of two decimals at most (money, most data) are digits of an
  // integer: v is exactly the double nearest to that decimal.
  const int64_t rounded = int64_t(a * 100 + 0.5);  // a < 1e10: no overflow
  if (a < 1e9 && double(rounded) / 100 == a) {
    uint64_t c = uint64_t(rounded);
    static const char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    char digits[24];
    char* e = digits + sizeof digits;
    char* q = e;
    const unsigned frac = unsigned(c % 100);
    c /= 100;
    // Two digits a step.
    while (c >= 100) {
      const unsigned pair = unsigned(c % 100);
      c /= 100;
      q -= 2;
      q[0] = kPairs[2 * pair];
      q[1] = kPairs[2 * pair + 1];
    }
    if (c >= 10) {
      q -= 2;
      q[0] = kPairs[2 * c];
      q[1] = kPairs[2 * c + 1];
    } else {
      *--q = char('0' + c);
    }
    // Ten digits at most, with one to spare as below.
    const int decimals = frac == 0 ? 0 : frac % 10 ? 2 : 1;
    if (decimals > 0 && decimals > 10 - int(e - q) - 1) return false;
    char16_t text[32];
    size_t n = 0;
    if (v < 0) text[n++] = u'-';
    for (; q < e; ++q) text[n++] = char16_t(*q);
    if (frac) {
      text[n++] = u'.';
      text[n++] = char16_t('0' + frac / 10);
      if (frac % 10) text[n++] = char16_t('0' + frac % 10);
    }
    out.append(text, n);
    return true;
  }
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::fixed);
  if (r.ec != std::errc()) return false;
  const std::string_view s(buf, size_t(r.ptr - buf));
  const size_t point = s.find('.');
  const size_t decimals = point == std::string_view::npos ? 0 : s.size() - point - 1;
  // General shows ten digits: as many decimals as the integer digits leave (nine below 1).
  // One digit to spare keeps clear of rounding at the last place.
  const int before = s[0] == '0' ? 1 : int(point == std::string_view::npos ? s.size() : point);
  const int allowed = 10 - before;
  if (decimals > 0 && int(decimals) > allowed - 1) return false;
  char16_t text[72];
  size_t n = 0;
  if (v < 0) text[n++] = u'-';
  for (char c : s) text[n++] = char16_t(c);
  out.append(text, n);
  return true;
}

void WriteOfficeStories(TTextWriter& w, std::initializer_list<const TWideStrings*> notes,
                        std::initializer_list<const TWideStrings*> repeated) {
  auto lines = [](std::u16string_view item, auto&& each) {
    size_t at = 0;
    while (at <= item.size()) {
      size_t e = item.find_first_of(u"\r\n\v", at);
      if (e == std::u16string_view::npos) e = item.size();
      each(item.substr(at, e - at));
      if (e < item.size() && item[e] == u'\r' && e + 1 < item.size() && item[e + 1] == u'\n') ++e;
      at = e + 1;
    }
  };
  for (const TWideStrings* l : notes)
    for (int i = 0; i < l->Count() && !w.Full(); ++i) {
      const std::u16string& item = l->Item(i);
      if (item.empty()) continue;
      w.BeginParagraph();
      bool first = true;
      lines(item, [&](std::u16string_view line) {
        if (!first) w.LineBreak();
        first = false;
        w.Text(line);
      });
      w.EndParagraph();
    }
  std::unordered_set<std::u16string> seen;
  for (const TWideStrings* l : repeated)
    for (int i = 0; i < l->Count() && !w.Full(); ++i)
      lines(l->Item(i), [&](std::u16string_view line) {
        size_t a = 0, b = line.size();
        while (a < b && line[a] <= u' ') ++a;
        while (b > a && line[b - 1] <= u' ') --b;
        if (a == b || !seen.insert(std::u16string(line.substr(a, b - a))).second) return;
        w.BeginParagraph();
        w.Text(line);
        w.EndParagraph();
      });
}

}  // namespace vextrel
