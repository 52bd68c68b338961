// The front door: opening a document of any format by file, stream or memory.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "builders/CfbWriter.h"
#include "builders/Documents.h"
#include "builders/EbookWriter.h"
#include "builders/PalmDocWriter.h"
#include "builders/PdfWriter.h"
#include "builders/PropertySetBuilder.h"
#include "builders/WordDocBuilder.h"
#include "builders/WriWriter.h"
#include "builders/ZipWriter.h"
#include "formats/Detect.h"
#include "formats/Document.h"
#include "framework/CodePages.h"

using namespace vextrel;
using namespace vextrel::builders;

namespace {

std::string Utf8(const TWideStrings& list) { return Utf16ToUtf8(list.GetTextStr()); }

// A stream that keeps its bytes to itself (no Memory()), as a pipe or a socket would.
class OpaqueStream : public TStream {
 public:
  explicit OpaqueStream(std::string data) : data_(std::move(data)) {}
  size_t Read(void* buffer, size_t count) override {
    size_t n = std::min(count, data_.size() - static_cast<size_t>(pos_));
    std::memcpy(buffer, data_.data() + pos_, n);
    pos_ += static_cast<int64_t>(n);
    return n;
  }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    int64_t base = origin == soBeginning ? 0
                   : origin == soCurrent ? pos_
                                         : static_cast<int64_t>(data_.size());
    pos_ = std::clamp<int64_t>(base + offset, 0, static_cast<int64_t>(data_.size()));
    return pos_;
  }
  int64_t Size() override { return static_cast<int64_t>(data_.size()); }

 private:
  std::string data_;
  int64_t pos_ = 0;
};

}  // namespace

TEST(Document, OpensEachBuiltInFormatByContent) {
  char tmpl[] = "/tmp/vextrel-doc-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  std::string exampleArgs;
  for (const auto& [type, bytes] : OneOfEachFormat()) {
    SCOPED_TRACE(type);
    // From memory, with a name that says nothing.
    auto doc = OpenDocument(bytes.data(), bytes.size(), "noname.bin");
    EXPECT_EQ(doc->Type(), type);
    ASSERT_NE(doc->Entry(), nullptr);
    EXPECT_EQ(doc->Entry()->type, type);
    EXPECT_NE(Utf8(doc->Text()).find("kiwi"), std::string::npos) << Utf8(doc->Text());
    // From a file (the extension is no help either) and from a stream not in memory.
    const std::string path = dir + "/file-" + type + ".dat";
    std::ofstream(path, std::ios::binary) << bytes;
    EXPECT_EQ(Utf8(OpenDocument(path)->Text()), Utf8(doc->Text()));
    OpaqueStream stream(bytes);
    EXPECT_EQ(Utf8(OpenDocument(stream)->Text()), Utf8(doc->Text()));
    exampleArgs += " '" + path + "'";
  }
  // The Word readers give their lists, OpenDocument its properties.
  auto all = OneOfEachFormat();
  auto word = OpenDocument(all[0].second.data(), all[0].second.size());
  std::vector<NamedList> lists = word->Lists();
  ASSERT_EQ(lists.size(), 7u);
  EXPECT_EQ(lists[0].first, "footnotes");
  EXPECT_NE(Utf8(*lists[0].second).find("a note"), std::string::npos);
  auto odt = OpenDocument(all[2].second.data(), all[2].second.size());
  ASSERT_NE(odt->Properties(), nullptr);
  EXPECT_EQ(odt->Properties()->Title, "Fruit");
  EXPECT_TRUE(odt->Lists().empty());
  EXPECT_FALSE(odt->HasPages());

  // The library example, built with the rest, opens one of each.
  std::string cmd = std::string("'") + VEXTREL_EXAMPLE_PATH + "'" + exampleArgs + " > '" + dir + "/out'";
  int rc = std::system(cmd.c_str());
  EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0);
  std::ifstream f(dir + "/out");
  std::stringstream ss;
  ss << f.rdbuf();
  for (const auto& [type, bytes] : all)
    EXPECT_NE(ss.str().find("file-" + type + ".dat: " + type + " ("), std::string::npos) << ss.str();
  std::system(("rm -rf '" + dir + "'").c_str());
}

// A reader that reads a part again under a text limit does so only where what it wrote can
// be taken back: items that went to the sink are never given twice.
TEST(Document, SinkWithALimitGetsEachItemOnce) {
  // Parts larger than the first prefix such a reader reads under a limit.
  const std::vector<std::string> paragraphs(40000, "kiwi");
  std::string odtBody;
  for (const std::string& p : paragraphs) odtBody += "<text:p>" + p + "</text:p>";
  const std::string docx = MakeDocx(paragraphs), odt = MakeOpenDocument("text", odtBody);
  for (const std::string* bytes : {&docx, &odt}) {
    OpenOptions o;
    o.maxLength = 10000000;
    size_t items = 0;
    o.textSink = [&](const std::u16string& item, TItemKind kind) {
      if (kind == TItemKind::Body && item == u"kiwi") ++items;
    };
    OpenDocument(bytes->data(), bytes->size(), "", o);
    EXPECT_EQ(items, paragraphs.size());
  }
}

TEST(Document, CallerSettingsAndErrors) {
  // The type may be given instead of detected; a limit stops the reader.
  const std::string book = MakePalmDoc("one two three four five\n");
  OpenOptions o;
  o.type = "pdb";
  o.maxLength = 7;
  auto doc = OpenDocument(book.data(), book.size(), "", o);
  EXPECT_TRUE(doc->TextTruncated());
  EXPECT_EQ(Utf8(doc->Text()), "\r\none two\r\n\r\n\r\n");  // the limit counts the book's characters only
  // A limit on Word XML: the reader stops within its first part.
  std::vector<std::string> paragraphs(5000, "many words in a paragraph");
  paragraphs[0] = "first";
  const std::string docx = MakeDocx(paragraphs);
  OpenOptions limited;
  limited.maxLength = 12;
  auto x = OpenDocument(docx.data(), docx.size(), "", limited);
  EXPECT_TRUE(x->TextTruncated());
  // The limit counts the text, not the line ends between paragraphs.
  EXPECT_EQ(Utf16ToUtf8(x->Text().Item(0)), "first\r\nmany wo\r\n");
  // A main part larger than the first prefix the reader inflates (1 MiB): a limit met in
  // it, and one met only past it (the reader starts again on the whole part), give the
  // text of the whole read cut at the limit.
  std::vector<std::string> many(40000, "many words in a paragraph");
  const std::string big = MakeDocx(many);
  const std::u16string whole = OpenDocument(big.data(), big.size())->Text().GetTextStr();
  for (int limit : {12, 1000000}) {
    OpenOptions o2;
    o2.maxLength = limit;
    auto d = OpenDocument(big.data(), big.size(), "", o2);
    EXPECT_TRUE(d->TextTruncated()) << limit;
    size_t end = 0;
    for (int text = 0; text < limit; ++end)
      if (whole[end] != u'\r' && whole[end] != u'\n') ++text;
    EXPECT_TRUE(d->Text().Item(0) == whole.substr(0, end) + u"\r\n") << limit;
  }
  // HTML output and a sink that takes the items as they come.
  OpenOptions html;
  html.format = tfHTML;
  std::string streamed;
  html.textSink = [&](const std::u16string& item, TItemKind) { streamed += Utf16ToUtf8(item); };
  TDocument sinkDoc(html);
  sinkDoc.Open(book.data(), book.size());
  sinkDoc.Load();
  EXPECT_TRUE(sinkDoc.Streamed());
  EXPECT_EQ(sinkDoc.Text().Count(), 0);
  EXPECT_NE(streamed.find("one two three four five<br>"), std::string::npos) << streamed;

  // Errors: no format in the content or the name, an unknown type, a format without its
  // reader (the type is known all the same).
  auto message = [](const std::function<void()>& f) {
    try {
      f();
    } catch (const Exception& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  EXPECT_EQ(message([] { OpenDocument("\x01\x02 noise \x03", 11, "noise.bin"); }), "Unknown document format");
  OpenOptions bad;
  bad.type = "nonsense";
  EXPECT_EQ(message([&] { OpenDocument(book.data(), book.size(), "", bad); }),
            "Unknown document type nonsense");
  EXPECT_EQ(message([] { OpenDocument("/nonexistent/x.doc"); }), "File /nonexistent/x.doc is not found.");
  for (const auto& row : Readers()) {
    if (row.create) continue;
    TDocument d;
    EXPECT_NE(message([&] {
                d.Open("no signature", 12, std::string("f") + row.extensions[0]);
              }).find(row.description),
              std::string::npos);
    EXPECT_EQ(d.Type(), row.type);
    EXPECT_EQ(d.Reader(), nullptr);
  }
  // The format table is public: names and extensions.
  ASSERT_NE(FindReaderByExtension("A.ODT"), nullptr);
  EXPECT_EQ(std::string(FindReaderByExtension("A.ODT")->type), "odt");
  EXPECT_EQ(FindReaderByExtension("noext"), nullptr);
}

// Bytes that name no code page are read in the page the caller gives the document; without
// one, in the process-wide default. Byte E9 is e-acute in 1252 and short i in 1251.
TEST(Document, AnsiCodePageIsTheDocuments) {
  const std::string e9 = "caf\xE9";
  vextrel::testing::Word97Doc titled;
  titled.text = u"x\r";
  const std::string summary = titled.Compound(
      "", {{"\x05SummaryInformation", vextrel::testing::PropertySetBuilder().Str(2, e9).Build()}});
  vextrel::testing::PdfDocBuilder pdf;
  pdf.resources = "<< /Font << /F1 99 0 R >> >>";  // a font that is not there: no encoding
  pdf.Add("BT /F1 12 Tf 72 700 Td (caf\\351) Tj ET");
  struct Case {
    const char* what;
    std::string type;
    std::string bytes;
    bool title;  // the word is in the document's title, not its text
  } cases[] = {
      {"palmdoc", "auto", MakePalmDoc(e9 + "\n"), false},
      {"write", "auto", MakeWri({WriPlain(e9 + "\r\n")}), false},
      {"word 2", "doc", vextrel::testing::Word2File(e9 + "\r"), false},
      {"property set", "auto", summary, true},
      {"rtf without ansicpg", "auto", "{\\rtf1\\ansi caf\\'e9\\par}", false},
      {"html without charset", "auto", "<html><body><p>" + e9 + "</p></body></html>", false},
      {"fictionbook bytes not utf-8", "auto", FictionBook("", "<section><p>" + e9 + "</p></section>", ""),
       false},
      {"word xml bytes not utf-8", "auto", MakeDocx({e9}), false},
      {"opendocument bytes not utf-8", "auto", MakeOpenDocument("text", "<text:p>" + e9 + "</text:p>"),
       false},
      {"pdf without font encoding", "auto", pdf.Build(), false},
  };
  const std::string acute = "caf\xC3\xA9", shortI = "caf\xD0\xB9";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto read = [&](int page) {
      OpenOptions o;
      o.ansiCodePage = page;
      o.type = c.type;
      try {
        auto doc = OpenDocument(c.bytes.data(), c.bytes.size(), "", o);
        return c.title ? doc->Properties()->Title : Utf8(doc->Text());
      } catch (const Exception& e) {
        return std::string(e.what());
      }
    };
    const std::string cyrillic = read(1251), western = read(1252);
    EXPECT_NE(cyrillic.find(shortI), std::string::npos) << cyrillic;
    EXPECT_NE(western.find(acute), std::string::npos) << western;
    EXPECT_EQ(GetAnsiCodePage(), 1252);  // a document's page is its own
    // A document without a page of its own takes the process-wide one.
    ASSERT_TRUE(SetAnsiCodePage(1251));
    const std::string byDefault = read(0);
    SetAnsiCodePage(1252);
    EXPECT_EQ(byDefault, cyrillic);
  }
  OpenOptions bad;
  bad.ansiCodePage = CP_UTF16LE;
  const std::string book = MakePalmDoc(e9);
  try {
    OpenDocument(book.data(), book.size(), "", bad);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Unsupported code page 1200");
  }
}

// Two threads read the same 8-bit documents at once, one in 1251 and one in 1252: each gets
// its own page's characters every time.
TEST(Document, ThreadsReadWithTheirOwnCodePages) {
  const std::string text = "caf\xE9 \xE0 \xC0\xFF";
  const std::string docs[] = {MakePalmDoc(text + "\n"), MakeWri({WriPlain(text + "\r\n")})};
  struct Reader {
    int page;
    std::string want;
    int wrong = 0;
  } readers[] = {{1251, "caf\xD0\xB9 \xD0\xB0 \xD0\x90\xD1\x8F"},
                 {1252, "caf\xC3\xA9 \xC3\xA0 \xC3\x80\xC3\xBF"}};
  std::vector<std::thread> threads;
  for (Reader& r : readers)
    threads.emplace_back([&docs, &r] {
      OpenOptions o;
      o.ansiCodePage = r.page;
      for (int i = 0; i < 400; ++i)
        for (const std::string& d : docs)
          if (Utf8(OpenDocument(d.data(), d.size(), "", o)->Text()).find(r.want) == std::string::npos)
            ++r.wrong;
    });
  for (std::thread& t : threads) t.join();
  for (const Reader& r : readers) EXPECT_EQ(r.wrong, 0) << r.page;
}

TEST(Document, DetectionReadsTheContainersDirectories) {
  auto detect = [](const std::string& bytes) {
    return DetectByContent(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  };
  auto compound = [](const std::vector<std::string>& streams) {
    vextrel::testing::CfbWriter w;
    for (const std::string& s : streams) w.AddStream(s, "x");
    return w.Build();
  };
  // A directory entry written by hand after the header: no allocation table, so no
  // compound file the storage reader takes.
  std::string unreadable(1024, '\0');
  std::memcpy(&unreadable[0], "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  const std::u16string name = u"WordDocument";
  for (size_t i = 0; i < name.size(); ++i) unreadable[512 + 2 * i] = static_cast<char>(name[i]);
  unreadable[512 + 64] = static_cast<char>((name.size() + 1) * 2);
  unreadable[512 + 66] = 2;
  ZipEntryOptions stored;
  stored.deflate = false;
  ZipWriter pdfInside;  // "%PDF-" in the first KB of an archive
  pdfInside.Add("a.pdf", "%PDF-1.4\n", stored);
  ZipWriter book;  // the book first, then a picture
  book.Add("Title.fb2", FictionBook("", "<p>x</p>"));
  book.Add("cover.jpg", "jpg");
  ZipWriter mimetypeLast;  // the declared type wherever the entry is
  mimetypeLast.Add("META-INF/container.xml", "<container/>");
  mimetypeLast.Add("mimetype", "application/epub+zip", stored);
  ZipWriter odtDeflated;
  odtDeflated.Add("content.xml", "<x/>");
  odtDeflated.Add("mimetype", "application/vnd.oasis.opendocument.text");
  EPubWriter deflated, untyped;  // writers that break the container's rules
  deflated.SetMimetype(EPubWriter::kDeflatedLast);
  untyped.SetMimetype(EPubWriter::kNoMimetype);
  ZipWriter containerOnly;  // a container without a package document is no book
  containerOnly.Add("META-INF/container.xml", "<container/>");
  struct Case {
    const char* what;
    std::string bytes;
    const char* type;
  } cases[] = {
      {"names compare without case", compound({"worddocument"}), "doc"},
      {"Word before WordPerfect", compound({"PerfectOffice_MAIN", "WordDocument"}), "doc"},
      {"WordPerfect container", compound({"PerfectOffice_MAIN"}), "wpd"},
      {"encrypted Word XML package", compound({"EncryptionInfo", "EncryptedPackage"}), "docx"},
      {"only the root storage's elements count", compound({"ObjectPool/_1/WordDocument"}), ""},
      {"a compound file the reader refuses", unreadable, ""},
      {"an archive is no PDF: its members are read", pdfInside.Finish(), "archive"},
      {"zipped book", book.Finish(), "fb2"},
      {"mimetype found through the directory", mimetypeLast.Finish(), "epub"},
      {"a deflated mimetype", deflated.Finish(), "epub"},
      {"a deflated OpenDocument mimetype", odtDeflated.Finish(), "odt"},
      {"no mimetype: the container and its package document", untyped.Finish(), "epub"},
      {"a container alone is an archive, no book", containerOnly.Finish(), "archive"},
  };
  for (const Case& c : cases) EXPECT_EQ(detect(c.bytes), c.type) << c.what;
}

// Office Open XML packages are named by the content type of their main part; workbooks,
// presentations and packages of other kinds are never read as empty Word documents, and an
// OpenDocument package whose content is encrypted says so.
TEST(Document, PackagesThatCannotBeReadFailAsWhatTheyAre) {
  auto officePackage = [](const std::string& mainPart, const std::string& contentType) {
    ZipWriter w;
    w.Add("[Content_Types].xml",
          "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/"
          "content-types\"><Default Extension=\"xml\" ContentType=\"application/xml\"/>"
          "<Override PartName=\"/" +
              mainPart + "\" ContentType=\"" + contentType + "\"/></Types>");
    w.Add("_rels/.rels", "<Relationships/>");
    w.Add(mainPart, mainPart == "word/document.xml"
                        ? "<w:document xmlns:w=\"w\"><w:body><w:p><w:r><w:t>macro text</w:t></w:r></w:p>"
                          "</w:body></w:document>"
                        : "<main/>");
    return w.Finish();
  };
  const std::string ml = "application/vnd.openxmlformats-officedocument.";
  ZipEntryOptions stored;
  stored.deflate = false;
  ZipWriter encryptedOdf;
  encryptedOdf.Add("mimetype", "application/vnd.oasis.opendocument.text", stored);
  encryptedOdf.Add("content.xml", std::string(64, '\x9c'));  // ciphertext
  encryptedOdf.Add(
      "META-INF/manifest.xml",
      "<manifest:manifest xmlns:manifest=\"m\"><manifest:file-entry manifest:full-path=\"/\" "
      "manifest:media-type=\"application/vnd.oasis.opendocument.text\"/><manifest:file-entry "
      "manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"><manifest:encryption-data "
      "manifest:checksum=\"x\"><manifest:algorithm manifest:algorithm-name=\"aes\"/>"
      "</manifest:encryption-data></manifest:file-entry></manifest:manifest>");
  ZipWriter plainOdfManifest;  // only another part is encrypted: the content is read
  plainOdfManifest.Add("mimetype", "application/vnd.oasis.opendocument.text", stored);
  plainOdfManifest.Add(
      "content.xml",
      "<office:document-content xmlns:office=\"o\" xmlns:text=\"t\"><office:body><office:text>"
      "<text:p>open text</text:p></office:text></office:body></office:document-content>");
  plainOdfManifest.Add(
      "META-INF/manifest.xml",
      "<manifest:manifest xmlns:manifest=\"m\"><manifest:file-entry "
      "manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/><manifest:file-entry "
      "manifest:full-path=\"Thumbnails/x.png\"><manifest:encryption-data/></manifest:file-entry>"
      "</manifest:manifest>");
  struct Case {
    const char* what;
    std::string bytes;
    const char* name;  // the extension decides only where the content names no format
    const char* type;
    const char* failure;  // "" when the document reads
    TErrorKind kind;
  } cases[] = {
      // Workbooks and presentations go to their readers, which find no workbook or slide list.
      {"workbook", officePackage("xl/workbook.xml", ml + "spreadsheetml.sheet.main+xml"), "a.docx", "xlsx",
       "File a.docx is not valid Excel workbook", TErrorKind::Damaged},
      {"macro-enabled workbook, type in upper case",
       officePackage("xl/workbook.xml", "application/vnd.ms-excel.sheet.macroEnabled.main+XML"), "", "xlsx",
       "File - is not valid Excel workbook", TErrorKind::Damaged},
      {"presentation", officePackage("ppt/presentation.xml", ml + "presentationml.presentation.main+xml"), "",
       "pptx", "File - is not valid PowerPoint presentation", TErrorKind::Damaged},
      {"slide show with macros",
       officePackage("ppt/presentation.xml", "application/vnd.ms-powerpoint.slideshow.macroEnabled.main+xml"),
       "", "pptx", "File - is not valid PowerPoint presentation", TErrorKind::Damaged},
      {"a package of another kind",
       officePackage("visio/document.xml", "application/vnd.ms-visio.drawing.main+xml"), "", "ooxml",
       "Office Open XML package documents are recognised, but their reader is not built in yet",
       TErrorKind::NotBuiltIn},
      {"another kind named as a Word file is still not read as one",
       officePackage("visio/document.xml", "application/vnd.ms-visio.drawing.main+xml"), "d.docx", "ooxml",
       "Office Open XML package documents are recognised, but their reader is not built in yet",
       TErrorKind::NotBuiltIn},
      {"macro-enabled Word document",
       officePackage("word/document.xml", "application/vnd.ms-word.document.macroEnabled.main+xml"), "",
       "docx", "", TErrorKind::Damaged},
      {"Word template", officePackage("word/document.xml", ml + "wordprocessingml.template.main+xml"), "",
       "docx", "", TErrorKind::Damaged},
      {"declarations without the main part's type: the Word part decides",
       officePackage("word/document.xml", "application/xml"), "", "docx", "", TErrorKind::Damaged},
      {"encrypted OpenDocument content", encryptedOdf.Finish(), "s.odt", "odt",
       "File s.odt is an encrypted (password-protected) OpenDocument file: its content cannot be read",
       TErrorKind::Password},
      {"OpenDocument with another part encrypted", plainOdfManifest.Finish(), "", "odt", "",
       TErrorKind::Damaged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DetectType(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), c.name), c.type);
    TDocument doc;
    try {
      doc.Open(c.bytes.data(), c.bytes.size(), c.name);
      doc.Load();
      EXPECT_STREQ(c.failure, "") << "read";
      EXPECT_NE(Utf8(doc.Text()), "");
    } catch (const Exception& e) {
      EXPECT_EQ(e.what(), std::string(c.failure));
      EXPECT_EQ(e.Kind(), c.kind);
      // A reader that refused a password-protected document says it is one.
      if (doc.Reader()) {
        EXPECT_EQ(doc.Reader()->IsPasswordProtected(), c.kind == TErrorKind::Password);
      }
    }
  }
}

TEST(Document, CoverBytes) {
  auto book = [](bool cover) {
    EPubWriter w;
    w.AddItem("c1", "c1.xhtml", "application/xhtml+xml");
    w.AddFile("OEBPS/c1.xhtml", Xhtml("<p>x</p>"));
    if (cover) w.AddFile("OEBPS/images/cover.jpg", std::string("\xFF\xD8\0jpeg", 7));
    return w.Finish();
  };
  const std::string with = book(true), without = book(false);
  EXPECT_EQ(OpenDocument(with.data(), with.size())->Cover(), std::string("\xFF\xD8\0jpeg", 7));
  EXPECT_EQ(OpenDocument(without.data(), without.size())->Cover(), "");
  const std::string palm = MakePalmDoc("text");
  EXPECT_EQ(OpenDocument(palm.data(), palm.size())->Cover(), "");
  TDocument unopened;
  EXPECT_EQ(unopened.Cover(), "");
}

TEST(Document, EveryReaderLoadsFromFileAsFromStream) {
  char tmpl[] = "/tmp/vextrel-load-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  for (const auto& [type, bytes] : OneOfEachFormat()) {
    SCOPED_TRACE(type);
    const ReaderEntry* row = FindReader(type);
    ASSERT_TRUE(row && row->create);
    const std::string path = dir + "/f." + type;
    std::ofstream(path, std::ios::binary) << bytes;
    auto reader = row->create(OpenOptions());
    reader->LoadFromFile(path);
    OpenOptions bodyOnly;  // the reader alone writes no stories after the body
    bodyOnly.stories = false;
    EXPECT_EQ(Utf8(reader->DocumentText()),
              Utf8(OpenDocument(bytes.data(), bytes.size(), "", bodyOnly)->Text()));
    auto fresh = row->create(OpenOptions());
    try {
      fresh->LoadFromFile(dir + "/missing." + type);
      ADD_FAILURE();
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()), "File " + dir + "/missing." + type + " is not found.");
    }
  }
  std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(Document, ErrorsCarryTheirKindAndNameTheDocument) {
  auto failure = [](const std::function<void()>& f) -> std::pair<std::string, TErrorKind> {
    try {
      f();
    } catch (const Exception& e) {
      return {e.what(), e.Kind()};
    }
    return {"(none)", TErrorKind::Damaged};
  };
  std::string encrypted;
  for (const auto& [name, bytes] : FailingDocuments())
    if (name == "encrypted.docx") encrypted = bytes;
  const std::string text =
      " is an encrypted (password-protected) Office document: its content cannot be read";
  // From memory or a stream the document is the caller's name, else "-".
  EXPECT_EQ(failure([&] { OpenDocument(encrypted.data(), encrypted.size()); }),
            std::make_pair("File -" + text, TErrorKind::Password));
  EXPECT_EQ(failure([&] { OpenDocument(encrypted.data(), encrypted.size(), "report.docx"); }),
            std::make_pair("File report.docx" + text, TErrorKind::Password));
  OpaqueStream stream(encrypted);
  EXPECT_EQ(failure([&] { OpenDocument(stream); }).first, "File -" + text);

  char tmpl[] = "/tmp/vextrel-kinds-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  EXPECT_EQ(failure([&] { OpenDocument(dir + "/missing.doc"); }).second, TErrorKind::NotFound);
  EXPECT_EQ(failure([&] { OpenDocument(dir); }).second, TErrorKind::Unreadable);  // a folder
  EXPECT_EQ(failure([] { OpenDocument("\x01\x02 noise \x03", 11, "noise.bin"); }).second,
            TErrorKind::UnknownFormat);
  OpenOptions bad;
  bad.type = "nonsense";
  EXPECT_EQ(failure([&] { OpenDocument("x", 1, "", bad); }).second, TErrorKind::UnknownFormat);
  for (const auto& row : Readers()) {
    if (row.create) continue;
    EXPECT_EQ(failure([&] { OpenDocument("x", 1, std::string("f") + row.extensions[0]); }).second,
              TErrorKind::NotBuiltIn);
  }
  ::rmdir(dir.c_str());
}

TEST(Document, WarningsComeThroughTheFrontDoor) {
  const std::string pdf = MakeDamagedPdf();
  auto doc = OpenDocument(pdf.data(), pdf.size());
  ASSERT_EQ(doc->Warnings().size(), 1u);
  EXPECT_EQ(doc->Warnings()[0].kind, TWarningKind::Incomplete);
  // Streamed text gives the same warnings; a clean document none.
  OpenOptions streaming;
  std::u16string text;
  streaming.textSink = [&](const std::u16string& item, TItemKind) { text += item + u"|"; };
  doc = OpenDocument(pdf.data(), pdf.size(), "", streaming);
  EXPECT_EQ(text, u"good1|\fpartial|\fgood3|");
  EXPECT_EQ(doc->Warnings().size(), 1u);
  for (const auto& [type, bytes] : OneOfEachFormat())
    EXPECT_TRUE(OpenDocument(bytes.data(), bytes.size())->Warnings().empty()) << type;
}
