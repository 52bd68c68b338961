// Helpers of the package readers (Word XML, OpenDocument, EPUB, zipped FictionBook).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "markup/KxWZipFile.h"

namespace vextrel {

// The value of attribute name in the raw attribute text of a start tag (UTF-8), quotes
// removed and references decoded; found is false when the attribute is absent.
std::u16string GetXMLAttribute(std::string_view attributes, std::string_view name, bool* found = nullptr);

// Orders package part names the way a reader expects them: "header2.xml" before
// "header10.xml" (digit runs compare by value).
bool NaturalLess(const std::string& a, const std::string& b);

// Takes entries out of a package within one budget of inflated bytes for the whole load.
class TPackageReader {
 public:
  TPackageReader(TZipArchive& zip, uint64_t budget) : zip_(zip), budget_(budget) {}
  // The bytes of the entry named name (case ignored), or empty when there is none.
  std::string Part(std::string_view name);
  // The package has an entry named name (as Part finds it).
  bool Has(std::string_view name) const { return IndexOf(name) >= 0; }
  std::string Part(int index);
  // Reads the text part named name through parse. With a text limit (limited) only as much
  // of the part is inflated as the limit needs: parse gets a growing prefix of it, and after
  // a prefix in which the limit was not reached (reached() false) restart() undoes what
  // parse did, until the limit is met or the whole part was read.
  void ReadText(std::string_view name, bool limited, const std::function<void(const std::string&)>& parse,
                const std::function<bool()>& reached, const std::function<void()>& restart);

 private:
  int IndexOf(std::string_view name) const;
  TZipArchive& zip_;
  uint64_t budget_;
};

}  // namespace vextrel
