// Helpers of the package readers (Word XML, workbooks, presentations, OpenDocument, EPUB,
// zipped FictionBook).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "markup/KxWZipFile.h"

namespace vextrel {

// The value of attribute name in the raw attribute text of a start tag (UTF-8), quotes
// removed and references decoded; found is false when the attribute is absent.
std::u16string GetXMLAttribute(std::string_view attributes, std::string_view name, bool* found = nullptr);

// The same for the attribute whose name without its prefix is localName: a prefixed one
// ("r:id") before one without a prefix ("id").
std::u16string GetXMLAttributeLocal(std::string_view attributes, std::string_view localName,
                                    bool* found = nullptr);
// A name without its namespace prefix ("x:row" -> "row").
inline std::string_view LocalName(std::string_view name) {
  const size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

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

class TKxWordSummaryInformation;

// ---- Office Open XML packages ----

// One relationship of a part: Target resolved to a part name for internal targets.
struct TPackageRelationship {
  std::string id, type, target;
  bool external = false;
};

// The part holding the relationships of part ("xl/workbook.xml" -> "xl/_rels/workbook.xml.rels";
// "" -> "_rels/.rels", the package's own).
std::string RelationshipsPartName(std::string_view part);
// A relationship's target taken from the folder of source ("worksheets/s.xml" from
// "xl/workbook.xml" -> "xl/worksheets/s.xml"; "/x.xml" from the root; ".." goes up, never above
// the root).
std::string ResolvePartName(std::string_view source, std::string_view target);
// The relationships of the relationships part xml, of the part source.
std::vector<TPackageRelationship> ReadRelationships(const std::string& xml, std::string_view source,
                                                    int ansiCodePage = 0);
// The relationship's type is name in any of its namespaces (transitional, strict, Microsoft's):
// its type ends in "/" name.
bool RelationshipIs(const TPackageRelationship& r, std::string_view name);
// The first relationship of that type, or nullptr.
const TPackageRelationship* FindRelationship(const std::vector<TPackageRelationship>& rels,
                                             std::string_view name);
const TPackageRelationship* FindRelationshipById(const std::vector<TPackageRelationship>& rels,
                                                 std::string_view id);

// Reads the archive of stream (from its position 0): a stream in memory (a mapped file) is read
// where it is and must outlive zip; any other is copied into it.
void LoadPackage(TZipArchive& zip, TStream& stream);

// The main part of the package (the target of its officeDocument relationship), or fallback.
std::string PackageMainPart(TPackageReader& parts, std::string_view fallback, int ansiCodePage = 0);

// Reads the core, extended and custom properties parts of an Office Open XML package
// (docProps/core.xml, app.xml, custom.xml, or where the package's relationships say) into si.
void ReadPackageProperties(TPackageReader& parts, TKxWordSummaryInformation& si, int ansiCodePage = 0);
// One properties part (core, extended or custom, known by its root element).
void ReadPackagePropertiesPart(const std::string& xml, TKxWordSummaryInformation& si, int ansiCodePage = 0);

}  // namespace vextrel
