#include "builders/Documents.h"

#include "builders/OfficeWriter.h"

#include "builders/CfbWriter.h"
#include "builders/OfficeBinaryWriter.h"
#include "builders/OfficeCryptWriter.h"
#include "builders/PalmDocWriter.h"
#include "builders/PdfWriter.h"
#include "builders/WordDocBuilder.h"
#include "builders/ZipWriter.h"
#include "formats/Document.h"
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
  v.emplace_back("ods", MakeOpenDocument("spreadsheet",
                                         "<table:table><table:table-row><table:table-cell><text:p>" + word +
                                             "</text:p></table:table-cell></table:table-row>"
                                             "</table:table>"));
  v.emplace_back("odp",
                 MakeOpenDocument("presentation", "<draw:page><draw:frame><draw:text-box><text:p>" + word +
                                                      " on a slide</text:p></draw:text-box></draw:frame>"
                                                      "</draw:page>"));
  v.emplace_back("pdb", MakePalmDoc(word + " in a book\n"));
  {
    WorkbookSpec book;
    WorkbookSpec::Sheet sheet;
    sheet.name = "Fruit";
    sheet.rows = "<row><c t=\"inlineStr\"><is><t>" + word + "</t></is></c><c><v>3</v></c></row>";
    book.sheets.push_back(sheet);
    // User-defined properties of each kind.
    book.custom =
        "<property name=\"Ripe\"><vt:bool>true</vt:bool></property><property name=\"Weight\"><vt:r8>0.25"
        "</vt:r8></property><property name=\"Count\"><vt:i4>3</vt:i4></property>";
    v.emplace_back("xlsx", BuildWorkbook(book));
  }
  {
    PresentationSpec deck;
    PresentationSpec::Slide slide;
    slide.shapes =
        "<p:sp><p:txBody><a:p><a:r><a:t>" + word + " on a slide</a:t></a:r></a:p></p:txBody></p:sp>";
    deck.slides.push_back(slide);
    v.emplace_back("pptx", BuildPresentation(deck));
  }
  testing::XlsBuilder xls;
  xls.Add(xls.Sheet(u"Sheet1"), testing::BiffLabel(0, 0, Utf8ToUtf16(word + " in a cell")));
  v.emplace_back("xls", xls.File());
  testing::PptBuilder ppt;
  testing::PptBuilder::Page slide;
  slide.drawing =
      testing::PptDrawing(testing::PptShape(testing::PptChars(Utf8ToUtf16(word + " on a slide"))));
  ppt.Slide(slide);
  v.emplace_back("ppt", ppt.File());
  return v;
}

std::vector<std::pair<std::string, std::string>> FailingDocuments() {
  std::vector<std::pair<std::string, std::string>> v;
  v.emplace_back("empty.doc", "");
  v.emplace_back("clip.wav", std::string("RIFF\x24\0\0\0WAVEfmt \x10\0\0\0", 20));
  const std::string docx = MakeDocx({"a paragraph that is cut short"});
  v.emplace_back("truncated.docx", docx.substr(0, docx.size() - 30));
  v.emplace_back("encrypted.docx", testing::EncryptAgile(MakeDocx({"kiwi under a password"}), "secret"));
  {
    const std::string id = "0123456789abcdef";
    testing::PdfWriter w;
    w.Encrypt("secret", "owner", 128, 3, -4, id);
    w.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    w.Object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    w.Object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>");
    w.Stream(4, "", "BT /F1 12 Tf 72 720 Td (locked text) Tj ET");
    w.Object(5, "<< " + w.EncryptDict() + " >>");
    w.EndRevision(testing::PdfWriter::kTable, "/Root 1 0 R /Encrypt 5 0 R /ID [<" + testing::ToHex(id) +
                                                  "> <" + testing::ToHex(id) + ">]");
    v.emplace_back("locked.pdf", w.Bytes());
  }
  {
    // The text part comes first: its local header is at 0, its size field at 22; the
    // central header's size field is at 24 past its signature.
    ZipWriter w;
    w.Add("word/document.xml", std::string(4096, ' '));
    w.Add("[Content_Types].xml", "<Types/>");
    std::string zip = w.Finish();
    const char huge[4] = {0, 0, 0, '\xF0'};
    zip.replace(22, 4, huge, 4);
    zip.replace(zip.find("PK\x01\x02") + 24, 4, huge, 4);
    v.emplace_back("bomb.docx", zip);
  }
  return v;
}

std::string MakeDamagedPdf() {
  std::string noise;
  for (uint32_t v = 1; noise.size() < 5000;) {
    v = v * 1103515245u + 12345u;
    noise += char('a' + (v >> 16) % 26);
  }
  std::string z =
      testing::Deflate("BT /F1 10 Tf (partial) Tj ET " + noise + " BT /F1 10 Tf 0 -50 Td (lost) Tj ET");
  z.resize(z.size() / 2);
  const std::string page = "<< /Type /Page /Resources << /Font << /F1 3 0 R >> >> /Contents ";
  testing::PdfWriter w;
  w.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  w.Object(2, "<< /Type /Pages /Kids [10 0 R 12 0 R 14 0 R] /Count 3 >>");
  w.Object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  w.Object(10, page + "11 0 R >>");
  w.Object(12, page + "13 0 R >>");
  w.Object(14, page + "15 0 R >>");
  w.Stream(11, "", "BT /F1 10 Tf (good1) Tj ET");
  w.Stream(13, "/Filter /FlateDecode", z);
  w.Stream(15, "/Filter /FlateDecode", testing::Deflate("BT /F1 10 Tf (good3) Tj ET"));
  w.EndRevision(testing::PdfWriter::kTable, "/Root 1 0 R");
  return w.Bytes();
}

std::string TextWithPasswords(const std::string& file, const std::string& name,
                              std::vector<std::string> passwords, std::string* message) {
  OpenOptions o;
  o.passwords = std::move(passwords);
  try {
    auto doc = OpenDocument(file.data(), file.size(), name, o);
    std::string out;
    doc->ForEachTextItem([&](const std::u16string& item, TItemKind) { out += Utf16ToUtf8(item) + "\n"; });
    return out;
  } catch (const Exception& e) {
    if (message) *message = e.what();
    return "error " + std::to_string(int(e.Kind()));
  }
}

std::string PasswordError() { return "error " + std::to_string(int(TErrorKind::Password)); }

}  // namespace vextrel::builders
