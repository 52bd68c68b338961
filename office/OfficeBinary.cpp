#include "office/OfficeBinary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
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

namespace {

void AppendAscii(std::u16string& out, const char* s) {
  while (*s) out += char16_t(uint8_t(*s++));
}

// The General format: up to ten significant digits, scientific notation for very large and
// very small values.
void AppendGeneral(std::u16string& out, double v) {
  if (!std::isfinite(v)) {
    out += u"#NUM!";
    return;
  }
  char buf[64];
  const double a = std::fabs(v);
  if (a == 0) {
    out += u'0';
    return;
  }
  if (a >= 1e11 || a < 1e-9) {
    std::snprintf(buf, sizeof buf, "%.5E", v);
    // Trailing zeros of the mantissa go: 1.20000E+11 is 1.2E+11.
    std::string s(buf);
    const size_t e = s.find('E');
    size_t m = e;
    while (m > 0 && s[m - 1] == '0') --m;
    if (m > 0 && s[m - 1] == '.') --m;
    s.erase(m, e - m);
    AppendAscii(out, s.c_str());
    return;
  }
  const int digits = int(std::floor(std::log10(a))) + 1;  // before the point (<= 0 below 1)
  const int decimals = std::clamp(10 - digits, 0, 15);
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  std::string s(buf);
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  if (s == "-0") s = "0";
  AppendAscii(out, s.c_str());
}

}  // namespace

void AppendDisplayedNumber(std::u16string& out, double v, int, std::u16string_view, bool) {
  AppendGeneral(out, v);
}

TParagraphStyle SheetTitleStyle() { return TParagraphStyle{}; }

TParagraphStyle SlideTitleStyle() { return TParagraphStyle{}; }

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
