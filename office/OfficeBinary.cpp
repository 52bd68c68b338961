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
