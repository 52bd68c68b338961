// Helpers of the package readers: attributes of a start tag, part-name order, and parts
// taken out of a ZIP package within one budget.
#include "markup/KxWPackage.h"

#include <algorithm>

#include "framework/CodePages.h"
#include "markup/KxWXML.h"

namespace vextrel {

std::u16string GetXMLAttribute(std::string_view a, std::string_view name, bool* found) {
  if (found) *found = false;
  size_t pos = 0;
  while (pos < a.size()) {
    size_t hit = a.find(name, pos);
    if (hit == std::string_view::npos) break;
    size_t after = hit + name.size();
    pos = hit + 1;
    // The name must stand alone: preceded by a blank (or the start) and followed by '='.
    if (hit > 0 && !(a[hit - 1] == ' ' || a[hit - 1] == '\t' || a[hit - 1] == '\r' || a[hit - 1] == '\n' ||
                     a[hit - 1] == '"' || a[hit - 1] == '\''))
      continue;
    while (after < a.size() && (a[after] == ' ' || a[after] == '\t' || a[after] == '\r' || a[after] == '\n'))
      ++after;
    if (after >= a.size() || a[after] != '=') continue;
    ++after;
    while (after < a.size() && (a[after] == ' ' || a[after] == '\t' || a[after] == '\r' || a[after] == '\n'))
      ++after;
    if (after >= a.size()) break;
    size_t b, e;
    if (a[after] == '"' || a[after] == '\'') {
      char q = a[after];
      b = after + 1;
      e = a.find(q, b);
      if (e == std::string_view::npos) e = a.size();
    } else {
      b = after;
      e = b;
      while (e < a.size() && a[e] != ' ' && a[e] != '\t' && a[e] != '\r' && a[e] != '\n') ++e;
    }
    std::u16string v = Utf8ToUtf16(a.substr(b, e - b));
    ReplaceHTMLChars(v);
    if (found) *found = true;
    return v;
  }
  return std::u16string();
}

bool NaturalLess(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    bool da = a[i] >= '0' && a[i] <= '9', db = b[j] >= '0' && b[j] <= '9';
    if (da && db) {
      size_t ie = i, je = j;
      while (ie < a.size() && a[ie] >= '0' && a[ie] <= '9') ++ie;
      while (je < b.size() && b[je] >= '0' && b[je] <= '9') ++je;
      size_t is = i, js = j;
      while (is + 1 < ie && a[is] == '0') ++is;
      while (js + 1 < je && b[js] == '0') ++js;
      if (ie - is != je - js) return ie - is < je - js;
      int c = a.compare(is, ie - is, b, js, je - js);
      if (c != 0) return c < 0;
      i = ie;
      j = je;
      continue;
    }
    char ca = static_cast<char>(a[i] >= 'A' && a[i] <= 'Z' ? a[i] + 32 : a[i]);
    char cb = static_cast<char>(b[j] >= 'A' && b[j] <= 'Z' ? b[j] + 32 : b[j]);
    if (ca != cb) return static_cast<unsigned char>(ca) < static_cast<unsigned char>(cb);
    ++i;
    ++j;
  }
  return a.size() - i < b.size() - j;
}

int TPackageReader::IndexOf(std::string_view name) const {
  int index = zip_.GetIndexByFileName(name);
  if (index < 0) {
    std::string alt(name);
    std::replace(alt.begin(), alt.end(), '/', '\\');
    index = zip_.GetIndexByFileName(alt);
  }
  return index;
}

std::string TPackageReader::Part(std::string_view name) {
  const int index = IndexOf(name);
  return index < 0 ? std::string() : Part(index);
}

std::string TPackageReader::Part(int index) {
  std::string data = zip_.GetUncompressed(index, budget_);
  budget_ -= std::min<uint64_t>(budget_, data.size());
  return data;
}

void TPackageReader::ReadText(std::string_view name, bool limited,
                              const std::function<void(const std::string&)>& parse,
                              const std::function<bool()>& reached, const std::function<void()>& restart) {
  int index = zip_.GetIndexByFileName(name);
  if (index < 0) {
    std::string alt(name);
    std::replace(alt.begin(), alt.end(), '/', '\\');
    index = zip_.GetIndexByFileName(alt);
  }
  if (limited && index >= 0) {
    // 1 MiB first, then 16 times more each round: the rounds that fall short cost a
    // fifteenth of the last one at most.
    for (size_t size = size_t(1) << 20;; size *= 16) {
      bool whole = false;
      std::string data = zip_.GetUncompressedPrefix(index, budget_, size, whole);
      if (whole) {
        budget_ -= std::min<uint64_t>(budget_, data.size());
        parse(data);
        return;
      }
      try {
        parse(data);
      } catch (const Exception&) {
        // The prefix ends inside the markup; only a limit met before that counts.
      }
      if (reached()) return;
      restart();
    }
  }
  parse(index < 0 ? std::string() : Part(index));
}

}  // namespace vextrel
