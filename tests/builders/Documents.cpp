#include "builders/Documents.h"

#include "builders/PalmDocWriter.h"
#include "builders/WordDocBuilder.h"
#include "builders/ZipWriter.h"
#include "framework/CodePages.h"

namespace vextrel::builders {

std::string MakeOpenDocument(const std::string& kind, const std::string& body) {
  ZipWriter w;
  ZipEntryOptions stored;
  stored.deflate = false;
  w.Add("mimetype", "application/vnd.oasis.opendocument." + kind, stored);
  w.Add("content.xml",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-content xmlns:office=\"o\" "
        "xmlns:text=\"t\" xmlns:table=\"ta\" xmlns:draw=\"d\" office:version=\"1.3\"><office:body><office:" +
            kind + ">" + body + "</office:" + kind + "></office:body></office:document-content>");
  w.Add("meta.xml",
        "<?xml version=\"1.0\"?><office:document-meta xmlns:office=\"o\" xmlns:dc=\"dc\"><office:meta>"
        "<dc:title>Fruit</dc:title></office:meta></office:document-meta>");
  return w.Finish();
}

std::string MakeDocx(const std::vector<std::string>& paragraphs) {
  std::string body;
  for (const auto& p : paragraphs) body += "<w:p><w:r><w:t>" + p + "</w:t></w:r></w:p>";
  ZipWriter w;
  w.Add("[Content_Types].xml", "<Types/>");
  w.Add("word/document.xml",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document "
        "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" +
            body + "</w:body></w:document>");
  return w.Finish();
}

std::vector<std::pair<std::string, std::string>> OneOfEachFormat(const std::string& word) {
  std::vector<std::pair<std::string, std::string>> v;
  testing::Word97Doc doc;
  doc.text = Utf8ToUtf16(word + " in a Word file\r");
  doc.footnotes = u"a note\r";
  doc.Build();
  v.emplace_back("doc", doc.Compound());
  v.emplace_back("docx", MakeDocx({word + " in a Word XML file"}));
  v.emplace_back("odt", MakeOpenDocument("text", "<text:p>" + word + " in a text</text:p>"));
  v.emplace_back("ods", MakeOpenDocument("spreadsheet", "<table:table><table:table-row><table:table-cell><text:p>" +
                                                            word + "</text:p></table:table-cell></table:table-row>"
                                                            "</table:table>"));
  v.emplace_back("odp", MakeOpenDocument("presentation", "<draw:page><draw:frame><draw:text-box><text:p>" + word +
                                                             " on a slide</text:p></draw:text-box></draw:frame>"
                                                             "</draw:page>"));
  v.emplace_back("pdb", MakePalmDoc(word + " in a book\n"));
  return v;
}

}  // namespace vextrel::builders
