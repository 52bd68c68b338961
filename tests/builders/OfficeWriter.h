// Builds small Office Open XML workbooks and presentations in memory: the parts a test gives
// as XML, with the content types and relationships that tie them together.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "builders/ZipWriter.h"

namespace vextrel {
namespace builders {

// A package: parts, their relationships ("" for the package's own) and the main part's type.
class OfficePackage {
 public:
  // Adds a part; its content type is application/xml unless given.
  void Part(const std::string& name, const std::string& xml, const std::string& type = "application/xml");
  // Adds a relationship of source ("" for the package) to target (relative to source's
  // folder, as packages write them); type is the last segment of the relationship type
  // ("worksheet", "slide"; a full URI is taken as it is).
  void Rel(const std::string& source, const std::string& id, const std::string& type,
           const std::string& target);
  std::string Finish() const;

 private:
  std::vector<std::pair<std::string, std::string>> parts_, types_;
  struct R {
    std::string source, id, type, target;
  };
  std::vector<R> rels_;
};

// A workbook: sheets with their sheetData rows, shared strings, styles.
struct WorkbookSpec {
  struct Sheet {
    std::string name;
    std::string rows;      // the inner XML of sheetData
    std::string extra;     // after sheetData (headerFooter, ...)
    std::string state;     // "hidden", ...
    std::string comments;  // the inner XML of commentList, if any
    bool missing = false;  // named by the workbook but not in the package
    // Extra parts related to the sheet: id, type, part name, XML.
    std::vector<std::vector<std::string>> related;
  };
  std::vector<Sheet> sheets;
  std::vector<std::string> sharedStrings;  // inner XML of each si
  std::string numFmts;                     // inner XML of numFmts
  std::string cellXfs;                     // inner XML of cellXfs
  bool date1904 = false;
  std::string custom;  // inner XML of the custom properties part, if any
  std::string core;    // inner XML of the core properties part, if any
};
std::string BuildWorkbook(const WorkbookSpec& spec);

// A presentation: slides (the inner XML of their spTree), notes and extra parts.
struct PresentationSpec {
  struct Slide {
    std::string shapes;    // inner XML of p:spTree
    std::string notes;     // inner XML of the notes slide's p:spTree ("": none)
    std::string comments;  // inner XML of p:cmLst ("": none)
    std::string hidden;    // show="0"
    // Extra parts related to the slide: id, type, part name, XML.
    std::vector<std::vector<std::string>> related;
  };
  std::vector<Slide> slides;
  // The order of the slide list, as indexes into slides (empty: in order).
  std::vector<int> order;
};
std::string BuildPresentation(const PresentationSpec& spec);

}  // namespace builders
}  // namespace vextrel
