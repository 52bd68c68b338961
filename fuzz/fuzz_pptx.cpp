// Fuzz target: the presentation reader. The first byte chooses how the rest is used: as the
// whole package, or as one part (a slide, its notes, its relationships, the presentation,
// SmartArt data, a chart, comments) of a valid presentation, in one of the output formats,
// with or without a limit.
#include <cstddef>
#include <cstdint>

#include "FuzzPackage.h"
#include "packages/MSWPPTX.h"

using namespace vextrel;

namespace {

const char* const kShape =
    "<p:sp><p:nvSpPr><p:nvPr><p:ph type=\"title\"/></p:nvPr></p:nvSpPr><p:txBody><a:p><a:r><a:t>t</a:t></a:r>"
    "<a:br/><a:fld type=\"slidenum\"><a:t>1</a:t></a:fld></a:p></p:txBody></p:sp>";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::vector<std::pair<std::string, std::string>> parts = {
      {"[Content_Types].xml", "<Types/>"},
      {"_rels/.rels", fuzz::Relationships({{"officeDocument", "ppt/presentation.xml"}})},
      {"ppt/presentation.xml",
       "<p:presentation><p:sldIdLst><p:sldId id=\"256\" r:id=\"rId1\"/><p:sldId id=\"257\" r:id=\"rId2\"/>"
       "</p:sldIdLst></p:presentation>"},
      {"ppt/_rels/presentation.xml.rels",
       fuzz::Relationships({{"slide", "slides/slide1.xml"}, {"slide", "slides/slide2.xml"}})},
      {"ppt/slides/slide1.xml",
       std::string("<p:sld><p:cSld><p:spTree>") + kShape + "<p:grpSp>" + kShape +
           "</p:grpSp><p:graphicFrame><a:graphic><a:graphicData><a:tbl><a:tr><a:tc><a:txBody><a:p><a:r><a:t>c"
           "</a:t></a:r></a:p></a:txBody></a:tc></a:tr></a:tbl></a:graphicData></a:graphic></p:graphicFrame>"
           "<p:graphicFrame><a:graphic><a:graphicData><dgm:relIds r:dm=\"rId2\"/></a:graphicData></a:graphic>"
           "</p:graphicFrame><p:graphicFrame><a:graphic><a:graphicData><c:chart r:id=\"rId3\"/></a:graphicData>"
           "</a:graphic></p:graphicFrame></p:spTree></p:cSld></p:sld>"},
      {"ppt/slides/_rels/slide1.xml.rels",
       fuzz::Relationships({{"notesSlide", "../notesSlides/notesSlide1.xml"},
                            {"diagramData", "../diagrams/data1.xml"},
                            {"chart", "../charts/chart1.xml"},
                            {"comments", "../comments/comment1.xml"}})},
      {"ppt/notesSlides/notesSlide1.xml",
       std::string("<p:notes><p:cSld><p:spTree>") + kShape + "</p:spTree></p:cSld></p:notes>"},
      {"ppt/diagrams/data1.xml",
       "<dgm:dataModel><dgm:ptLst><dgm:pt><dgm:t><a:p><a:r><a:t>s</a:t></a:r></a:p></dgm:t></dgm:pt></dgm:ptLst>"
       "</dgm:dataModel>"},
      {"ppt/charts/chart1.xml",
       "<c:chartSpace><c:chart><c:title><c:tx><c:rich><a:p><a:r><a:t>c</a:t></a:r></a:p></c:rich></c:tx>"
       "</c:title></c:chart></c:chartSpace>"},
      {"ppt/comments/comment1.xml", "<p:cmLst><p:cm><p:text>x</p:text></p:cm></p:cmLst>"},
      {"ppt/slides/slide2.xml",
       std::string("<p:sld><p:cSld><p:spTree>") + kShape + "</p:spTree></p:cSld></p:sld>"},
  };
  std::string bytes;
  if (mode % 2 == 0) {
    bytes = rest;
  } else {
    static const size_t kFuzzed[] = {4, 6, 5, 2, 7, 8, 9, 3};
    parts[kFuzzed[(mode >> 1) % 8]].second = rest;
    bytes = fuzz::StoredZip(parts);
  }
  TPPTXDocument doc;
  fuzz::LoadReader(doc, bytes, mode >> 4, mode & 0x40, false);
  return 0;
}
