#include "builders/OfficeWriter.h"

#include <algorithm>

namespace vextrel {
namespace builders {

namespace {

const char* const kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const std::string kMain = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" xmlns:r=\"" +
                          std::string(kRelNs) + "\"";
const std::string kPml =
    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" xmlns:p=\"http://schemas.openxmlformats.org/"
    "presentationml/2006/main\" xmlns:r=\"" +
    std::string(kRelNs) + "\"";

std::string Folder(const std::string& part) {
  const size_t slash = part.rfind('/');
  return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

}  // namespace

void OfficePackage::Part(const std::string& name, const std::string& xml, const std::string& type) {
  parts_.emplace_back(name, xml);
  types_.emplace_back(name, type);
}

void OfficePackage::Rel(const std::string& source, const std::string& id, const std::string& type,
                        const std::string& target) {
  rels_.push_back(
      R{source, id, type.find(':') != std::string::npos ? type : std::string(kRelNs) + "/" + type, target});
}

std::string OfficePackage::Finish() const {
  ZipWriter z;
  std::string ct =
      "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>";
  for (const auto& [name, type] : types_)
    ct += "<Override PartName=\"/" + name + "\" ContentType=\"" + type + "\"/>";
  ct += "</Types>";
  z.Add("[Content_Types].xml", ct);
  std::vector<std::string> sources;
  for (const R& r : rels_)
    if (std::find(sources.begin(), sources.end(), r.source) == sources.end()) sources.push_back(r.source);
  for (const std::string& s : sources) {
    std::string xml =
        "<?xml version=\"1.0\"?><Relationships "
        "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    for (const R& r : rels_)
      if (r.source == s)
        xml += "<Relationship Id=\"" + r.id + "\" Type=\"" + r.type + "\" Target=\"" + r.target + "\"/>";
    xml += "</Relationships>";
    const size_t slash = s.rfind('/');
    const std::string relsName =
        s.empty() ? "_rels/.rels"
                  : Folder(s) + "_rels/" + (slash == std::string::npos ? s : s.substr(slash + 1)) + ".rels";
    z.Add(relsName, xml);
  }
  for (const auto& [name, xml] : parts_) z.Add(name, xml);
  return z.Finish();
}

std::string BuildWorkbook(const WorkbookSpec& spec) {
  OfficePackage p;
  const std::string ml = "application/vnd.openxmlformats-officedocument.spreadsheetml.";
  std::string wb = "<?xml version=\"1.0\"?><workbook " + kMain + ">";
  if (spec.date1904) wb += "<workbookPr date1904=\"1\"/>";
  wb += "<sheets>";
  for (size_t i = 0; i < spec.sheets.size(); ++i) {
    const auto& s = spec.sheets[i];
    const std::string n = std::to_string(i + 1);
    wb += "<sheet name=\"" + s.name + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"" +
          (s.state.empty() ? "" : " state=\"" + s.state + "\"") + "/>";
    p.Rel("xl/workbook.xml", "rId" + n, "worksheet", "worksheets/sheet" + n + ".xml");
    if (s.missing) continue;
    const std::string part = "xl/worksheets/sheet" + n + ".xml";
    p.Part(part,
           "<?xml version=\"1.0\"?><worksheet " + kMain + "><sheetData>" + s.rows + "</sheetData>" + s.extra +
               "</worksheet>",
           ml + "worksheet+xml");
    for (const auto& r : s.related) {
      p.Rel(part, r[0], r[1], "../../" + r[2]);
      p.Part(r[2], r[3]);
    }
    if (!s.comments.empty()) {
      p.Rel(part, "rId1", "comments", "../comments" + n + ".xml");
      p.Part("xl/comments" + n + ".xml", "<comments " + kMain +
                                             "><authors><author>A</author></authors><commentList>" +
                                             s.comments + "</commentList></comments>");
    }
  }
  wb += "</sheets></workbook>";
  p.Part("xl/workbook.xml", wb, ml + "sheet.main+xml");
  p.Rel("", "rId1", "officeDocument", "xl/workbook.xml");
  if (!spec.sharedStrings.empty()) {
    std::string sst = "<sst " + kMain + ">";
    for (const std::string& si : spec.sharedStrings) sst += "<si>" + si + "</si>";
    sst += "</sst>";
    p.Part("xl/sharedStrings.xml", sst);
    p.Rel("xl/workbook.xml", "rIdS", "sharedStrings", "sharedStrings.xml");
  }
  if (!spec.numFmts.empty() || !spec.cellXfs.empty()) {
    p.Part("xl/styles.xml", "<styleSheet " + kMain + "><numFmts>" + spec.numFmts + "</numFmts><cellXfs>" +
                                spec.cellXfs + "</cellXfs></styleSheet>");
    p.Rel("xl/workbook.xml", "rIdT", "styles", "styles.xml");
  }
  if (!spec.core.empty()) {
    p.Part(
        "docProps/core.xml",
        "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
        "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\">" +
            spec.core + "</cp:coreProperties>");
    p.Rel("", "rId2", "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties",
          "docProps/core.xml");
  }
  if (!spec.custom.empty()) {
    p.Part("docProps/custom.xml",
           "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/custom-properties\" "
           "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\">" +
               spec.custom + "</Properties>");
    p.Rel("", "rId3", "custom-properties", "docProps/custom.xml");
  }
  return p.Finish();
}

std::string BuildPresentation(const PresentationSpec& spec) {
  OfficePackage p;
  const std::string ml = "application/vnd.openxmlformats-officedocument.presentationml.";
  std::string pres = "<?xml version=\"1.0\"?><p:presentation " + kPml + "><p:sldIdLst>";
  std::vector<int> order = spec.order;
  if (order.empty())
    for (size_t i = 0; i < spec.slides.size(); ++i) order.push_back(static_cast<int>(i));
  for (int i : order) {
    const std::string n = std::to_string(i + 1);
    pres += "<p:sldId id=\"" + std::to_string(256 + i) + "\" r:id=\"rId" + n + "\"/>";
  }
  pres += "</p:sldIdLst></p:presentation>";
  for (size_t i = 0; i < spec.slides.size(); ++i) {
    const auto& s = spec.slides[i];
    const std::string n = std::to_string(i + 1);
    const std::string part = "ppt/slides/slide" + n + ".xml";
    p.Rel("ppt/presentation.xml", "rId" + n, "slide", "slides/slide" + n + ".xml");
    p.Part(part,
           "<?xml version=\"1.0\"?><p:sld " + kPml + (s.hidden.empty() ? "" : " show=\"0\"") +
               "><p:cSld><p:spTree>" + s.shapes + "</p:spTree></p:cSld></p:sld>",
           ml + "slide+xml");
    if (!s.notes.empty()) {
      p.Rel(part, "rIdN", "notesSlide", "../notesSlides/notesSlide" + n + ".xml");
      p.Part("ppt/notesSlides/notesSlide" + n + ".xml",
             "<p:notes " + kPml + "><p:cSld><p:spTree>" + s.notes + "</p:spTree></p:cSld></p:notes>");
    }
    if (!s.comments.empty()) {
      p.Rel(part, "rIdC", "comments", "../comments/comment" + n + ".xml");
      p.Part("ppt/comments/comment" + n + ".xml", "<p:cmLst " + kPml + ">" + s.comments + "</p:cmLst>");
    }
    for (const auto& r : s.related) {
      p.Rel(part, r[0], r[1], "../" + r[2].substr(4));
      p.Part(r[2], r[3]);
    }
  }
  p.Part("ppt/presentation.xml", pres, ml + "presentation.main+xml");
  p.Rel("", "rId1", "officeDocument", "ppt/presentation.xml");
  return p.Finish();
}

}  // namespace builders
}  // namespace vextrel
