/*
 * Builds small PDF files in memory, some through PdfWriter and some by hand, and checks how
 * TKxPDFFile finds objects in them: by classic tables, cross-reference streams, hybrid files,
 * chains of revisions, or a scan when the table cannot be used. Loaded makes the calls in the
 * order the tests rely on, password, Load, ParseEncryption, and bodies are then fetched by object
 * number. Hand-built files take an offset from the string's size just before the object is
 * appended. The last test runs the same calls over a corpus on disk.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "builders/PdfWriter.h"
#include "framework/CodePages.h"
#include "pdf/KxWPDF.h"

using namespace vextrel;
using vextrel::testing::PdfWriter;

namespace {

// Loads bytes; the memory stream is kept alive with the file.
struct Loaded {
  // Declared before pdf and so destroyed after it, as members go in reverse order: the file never
  // outlives the stream it was loaded from.
  std::unique_ptr<TMemoryStream> stream;
  TKxPDFFile pdf;
  explicit Loaded(const std::string& bytes, const std::string& password = "") {
    stream = std::make_unique<TMemoryStream>(bytes);
    pdf.SetPassword(password);
    pdf.Load(*stream);
    pdf.ParseEncryption();
  }
  std::string Body(int n) { return pdf.GetBodyByRefNo(n); }
};

bool StartsWith(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }

std::string Catalog() { return "<< /Type /Catalog /Pages 2 0 R >>"; }

}  // namespace

TEST(PDFXRef, HeaderMustBePdf) {
  TMemoryStream s(std::string("%PDX-1.4\n"));
  TKxPDFFile pdf;
  try {
    pdf.Load(s);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "This is not valid PDF-document");
  }
  TMemoryStream lower(std::string("%pdf-1.4\n"));
  EXPECT_NO_THROW(pdf.Load(lower));  // ASCII case ignored; nothing else found
  EXPECT_EQ(pdf.RootRef(), "");
}

TEST(PDFXRef, ClassicTableFromZero) {
  PdfWriter w;
  size_t o1 = w.Object(1, Catalog());
  size_t o2 = w.Object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  w.EndRevision(PdfWriter::kTable, "/Root 1 0 R /Info 2 0 R /ID [<0102> <0304>]");
  Loaded l(w.Bytes());
  EXPECT_FALSE(l.pdf.Rebuilt());
  EXPECT_EQ(l.pdf.XRefList().GetOffsetForXRef(1), int32_t(o1));
  EXPECT_EQ(l.pdf.XRefList().GetOffsetForXRef(2), int32_t(o2));
  // -1 means no usable offset: number 0 belongs to the free list, and 99 is a number no object
  // here has.
  EXPECT_EQ(l.pdf.XRefList().GetOffsetForXRef(0), -1);
  EXPECT_EQ(l.pdf.XRefList().GetOffsetForXRef(99), -1);
  EXPECT_EQ(l.pdf.RootRef(), "1");
  EXPECT_EQ(l.pdf.InfoRef(), "2");
  EXPECT_EQ(l.pdf.DocID(), "\x01\x02\x03\x04");
  // An object's text runs to the next object.
  EXPECT_EQ(l.Body(1), "1 0 obj\n" + Catalog() + "\nendobj\n");
  EXPECT_EQ(l.Body(3), "");
  EXPECT_EQ(l.Body(-1), "");
}

TEST(PDFXRef, SubsectionsFileEntriesAtTheirOwnNumbers) {
  // Objects 1, 2 and 7, 8: two subsections; a head of the free list numbered 1.
  std::string f = "%PDF-1.4\n";
  size_t o1 = f.size();
  f += "1 0 obj\n" + Catalog() + "\nendobj\n";
  size_t o2 = f.size();
  f += "2 0 obj\n<< /Type /Pages >>\nendobj\n";
  size_t o7 = f.size();
  f += "7 0 obj\n(seven)\nendobj\n";
  size_t o8 = f.size();
  f += "8 0 obj\n(eight)\nendobj\n";
  size_t x = f.size();
  char buf[512];
  // Read literally, "1 3" would number the free entry 1, o1 2 and o2 3. A free entry with
  // generation 65535 is the head of the list, object 0, so the section has to count from 0: o1
  // becomes 1, o2 becomes 2, and 3 is left without an object. The section "7 2" has no such head
  // and keeps its numbers.
  std::snprintf(buf, sizeof buf,
                "xref\n1 3\n0000000000 65535 f\r\n%010zu 00000 n\r\n%010zu 00000 n\r\n"
                "7 2\n%010zu 00000 n\r\n%010zu 00000 n\r\ntrailer\n<< /Size 9 /Root 1 0 R >>\n"
                "startxref\n%zu\n%%%%EOF\n",
                o1, o2, o7, o8, x);
  f += buf;
  Loaded l(f);
  EXPECT_FALSE(l.pdf.Rebuilt());
  EXPECT_TRUE(StartsWith(l.Body(1), "1 0 obj"));
  EXPECT_TRUE(StartsWith(l.Body(2), "2 0 obj"));
  EXPECT_TRUE(StartsWith(l.Body(7), "7 0 obj\n(seven)"));
  EXPECT_TRUE(StartsWith(l.Body(8), "8 0 obj\n(eight)"));
  EXPECT_EQ(l.Body(3), "");
}

TEST(PDFXRef, NewerRevisionWinsAlongPrev) {
  PdfWriter w;
  w.Object(1, Catalog());
  w.Object(2, "<< /Title (old) >>");
  w.Object(3, "(page old)");
  w.EndRevision(PdfWriter::kTable, "/Root 1 0 R /Info 2 0 R");
  // Object 3 now exists twice and the later copy must win. Object 2 is only in the first revision,
  // so finding it shows that the older section is read too.
  w.Object(3, "(page new)");
  w.Object(4, "<< /Title (new) >>");
  w.EndRevision(PdfWriter::kTable, "/Root 1 0 R /Info 4 0 R");
  Loaded l(w.Bytes());
  EXPECT_EQ(l.pdf.InfoRef(), "4");
  EXPECT_TRUE(StartsWith(l.Body(3), "3 0 obj\n(page new)"));
  EXPECT_TRUE(StartsWith(l.Body(2), "2 0 obj\n<< /Title (old)"));
}

TEST(PDFXRef, PrevLoopEnds) {
  PdfWriter w;
  w.Object(1, Catalog());
  std::string f = w.Bytes();
  size_t x = f.size();
  char buf[256];
  // /Prev holds x, the offset of this very section, so a reader that does not notice the repeat
  // would follow it without end; the test depends on Load returning at all. The 9 is the offset of
  // object 1, just after a nine-byte header line.
  std::snprintf(buf, sizeof buf,
                "xref\n0 2\n0000000000 65535 f\r\n%010d 00000 n\r\ntrailer\n<< /Size 2 /Root 1 0 R "
                "/Prev %zu >>\nstartxref\n%zu\n%%%%EOF\n",
                9, x, x);
  Loaded l(f + buf);
  EXPECT_TRUE(StartsWith(l.Body(1), "1 0 obj"));
}

TEST(PDFXRef, XRefStreamWidths) {
  // /W [1 2 1] without /Index, and /W [0 2 1] (type 1 implied).
  for (const char* w : {"[1 2 1]", "[0 2 1]"}) {
    std::string f = "%PDF-1.5\n";
    size_t o1 = f.size();
    f += "1 0 obj\n" + Catalog() + "\nendobj\n";
    const bool typed = std::string(w) == "[1 2 1]";
    std::string data;
    // An entry is the type byte, if the width for it is not 0, then the offset in two bytes, high
    // byte first, then a zero third field. Offset 58 with type 1 gives 01 00 3A 00, or 00 3A 00
    // without the type. Offsets above 65535 would not fit.
    auto entry = [&](int type, size_t off) {
      if (typed) data += char(type);
      data += char(off >> 8);
      data += char(off & 255);
      data += '\0';
    };
    // Without /Index the entries count up from 0, so the order of these calls is the numbering: 0,
    // then object 1, then the stream itself as object 2.
    entry(0, 0);
    entry(1, o1);
    size_t x = f.size();
    entry(1, x);
    f += "2 0 obj\n<< /Type /XRef /Size 3 /W " + std::string(w) + " /Root 1 0 R /Length " +
         std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream\nendobj\n";
    f += "startxref\n" + std::to_string(x) + "\n%%EOF\n";
    Loaded l(f);
    EXPECT_FALSE(l.pdf.Rebuilt()) << w;
    EXPECT_EQ(l.pdf.XRefList().GetOffsetForXRef(1), int32_t(o1)) << w;
    EXPECT_EQ(l.pdf.RootRef(), "1");
  }
}

TEST(PDFXRef, XRefStreamErrors) {
  auto make = [](const std::string& dict, const std::string& data) {
    std::string f = "%PDF-1.5\n";
    size_t x = f.size();
    f += "1 0 obj\n<< /Type /XRef " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" +
         data + "\nendstream\nendobj\nstartxref\n" + std::to_string(x) + "\n%%EOF\n";
    return f;
  };
  auto message = [](const std::string& f) {
    TMemoryStream s(f);
    TKxPDFFile pdf;
    try {
      pdf.Load(s);
    } catch (const Exception& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  // Eight bytes fit the widths 5 + 2 + 1, so only the type width is at fault. Errors inside the
  // section reach the caller, unlike a startxref that points nowhere, which leads to a rebuild.
  EXPECT_EQ(message(make("/Size 1 /W [5 2 1]", "12345678")),
            "First parameter in /W tag for /TYPE/XREF section is not valid");
  // The data inflates to 5 bytes, but an entry takes 1 + 2 + 1 = 4, so it is not a whole number of
  // entries.
  EXPECT_EQ(message(make("/Size 1 /W [1 2 1] /Filter /FlateDecode", vextrel::testing::Deflate("12345"))),
            "Content of stream for /TYPE/XREF section have incorrect length");
  EXPECT_EQ(message(make("/Size 1 /W [1 2 1] /Index [x 1]", std::string("\x01\x00\x09\x00", 4))),
            "'x' is not a valid integer value");
}

TEST(PDFXRef, ObjectStreamsGiveEachObjectItsOwnText) {
  PdfWriter w("%PDF-1.5\n");
  w.Compressed(1, Catalog());
  w.Compressed(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  w.Compressed(3, "<< /Type /Page /Parent 2 0 R >>");
  w.ObjStm(4);
  w.EndRevision(PdfWriter::kStream, "/Root 1 0 R");
  Loaded l(w.Bytes());
  EXPECT_TRUE(l.pdf.IsCompressedObject(2));
  // An object inside an object stream has no "obj" line of its own. The body gets one, and an
  // endobj, so it reads like an object stored directly, and it stops before the text of object 3.
  EXPECT_EQ(l.Body(2), "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\n\nendobj\n");
  EXPECT_EQ(GetItemType(l.Body(3)), "/page");
  EXPECT_EQ(GetItemType(l.Body(1)), "/catalog");
  // The object stream object itself is fetched as it stands.
  EXPECT_TRUE(StartsWith(l.Body(4), "4 0 obj\n<</Type /ObjStm"));
}

TEST(PDFXRef, HybridFileReadsXRefStm) {
  PdfWriter w("%PDF-1.5\n");
  w.Object(1, Catalog());
  w.Compressed(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  w.ObjStm(3);
  // The stream section holds the compressed entry; the table names it by /XRefStm.
  size_t stm = w.EndRevision(PdfWriter::kStream, "");
  std::string f = w.Bytes();
  // Cuts off the writer's own startxref, so that the last one in the file names the classic table
  // added below.
  f = f.substr(0, f.rfind("startxref"));
  size_t x = f.size();
  // The table lists only 0 and 1, with object 1 at 0000000009, so object 2 can be reached only
  // through /XRefStm.
  f += "xref\n0 2\n0000000000 65535 f\r\n" + std::string(10 - std::to_string(9).size(), '0') +
       "9 00000 n\r\ntrailer\n<< /Size 5 /Root 1 0 R /XRefStm " + std::to_string(stm) + " >>\nstartxref\n" +
       std::to_string(x) + "\n%%EOF\n";
  Loaded l(f);
  EXPECT_FALSE(l.pdf.Rebuilt());
  EXPECT_TRUE(l.pdf.IsCompressedObject(2));
  EXPECT_EQ(GetItemType(l.Body(2)), "/pages");
}

TEST(PDFXRef, RebuildsWhenTheTableIsUnusable) {
  PdfWriter w;
  w.Object(1, Catalog());
  w.Object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  w.EndRevision(PdfWriter::kTable, "/Root 1 0 R /Info 2 0 R");
  std::string good = w.Bytes();
  // startxref pointing nowhere, and offsets shifted by junk in front of the objects.
  std::string badStart = good.substr(0, good.rfind("startxref")) + "startxref\n999999\n%%EOF\n";
  // Puts 11 bytes after the nine-byte header, so the recorded offsets, startxref included, are 11
  // too low: an object listed at 9 now starts at 20.
  std::string shifted = "%PDF-1.4\n%junk junk\n" + good.substr(9);
  for (const std::string& f : {badStart, shifted}) {
    Loaded l(f);
    EXPECT_TRUE(l.pdf.Rebuilt());
    EXPECT_EQ(l.pdf.RootRef(), "1");
    EXPECT_EQ(l.pdf.InfoRef(), "2");
    EXPECT_TRUE(StartsWith(l.Body(2), "2 0 obj\n<< /Type /Pages"));
  }
  // A startxref beyond the last 10240 bytes is not seen; the scan still finds the objects.
  Loaded far(good + std::string(12000, ' '));
  EXPECT_TRUE(far.pdf.Rebuilt());
  EXPECT_EQ(GetItemType(far.Body(1)), "/catalog");
  // No trailer at all: the catalog is found by its type.
  Loaded bare("%PDF-1.4\n1 0 obj\n" + Catalog() + "\nendobj\n");
  EXPECT_EQ(bare.pdf.RootRef(), "1");
}

TEST(PDFXRef, GetDoubleBracketValue) {
  PdfWriter w;
  w.Object(1, Catalog());
  w.Object(5, "<< /F1 6 0 R /F2 7 0 R >>");
  w.EndRevision(PdfWriter::kTable, "/Root 1 0 R");
  Loaded l(w.Bytes());
  // The brackets of the nested dictionary go, and one ">" of the outer pair, but the text behind
  // it stays. The result can therefore hold keys such as /x that are not in the dictionary asked
  // for.
  EXPECT_EQ(l.pdf.GetDoubleBracketValue("/font", "<< /font << /f1 6 0 r >> /x 1 >>"), "/f1 6 0 r  /x 1 >");
  // A nested dictionary that declares a type is passed over.
  EXPECT_EQ(l.pdf.GetDoubleBracketValue("/font", "<< /font << /f1 << /type /font >> /f2 2 0 r >> >>"),
            "/f2 2 0 r  >");
  EXPECT_EQ(l.pdf.GetDoubleBracketValue("/font", "<< /font 5 0 r >>"), "/F1 6 0 R /F2 7 0 R \nendobj\n");
  EXPECT_EQ(l.pdf.GetDoubleBracketValue("/none", "<< /font 5 0 r >>"), "");
}

TEST(PDFCorpus, EveryFileLoadsAndFetchesEveryObject) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(VEXTREL_CORPUS_DIR) / "pdf";
  if (!fs::is_directory(dir)) GTEST_SKIP() << "no corpus";
  int files = 0;
  // The encrypted files of pdf-aes too.
  std::vector<fs::path> paths;
  for (const char* sub : {"pdf", "pdf-aes"})
    if (fs::is_directory(fs::path(VEXTREL_CORPUS_DIR) / sub))
      for (auto& entry : fs::directory_iterator(fs::path(VEXTREL_CORPUS_DIR) / sub))
        paths.push_back(entry.path());
  for (const fs::path& path : paths) {
    // This also passes over the companion files, since "a.pdf.password" has the extension
    // ".password".
    if (path.extension() != ".pdf") continue;
    ++files;
    std::string password;
    std::ifstream pw(path.string() + ".password");
    if (pw) std::getline(pw, password);
    // Only the presence of the .expect file counts, not its content: it marks a file in which at
    // least one object must fail.
    const bool refused = fs::exists(path.string() + ".expect");
    SCOPED_TRACE(path.filename().string());
    TFileStream s(path.string());
    TKxPDFFile pdf;
    pdf.SetPassword(password);
    // Load and ParseEncryption stand outside the try below, so even a refused file has to get
    // through both and yield a root.
    pdf.Load(s);
    pdf.ParseEncryption();
    EXPECT_FALSE(pdf.RootRef().empty());
    int streams = 0;
    bool failed = false;
    for (int i = 0; i < pdf.XRefList().Count(); ++i) {
      const TKxPDFXRef* e = pdf.XRefList().GetItem(i);
      if (e->Kind == xrkFree) continue;
      try {
        std::string_view b = pdf.GetBodyView(i);
        EXPECT_FALSE(b.empty()) << i;
        if (FindNoCase(b, "endstream") == std::string::npos) continue;
        int32_t l1, l;
        std::string filter;
        pdf.GetFilterContent(b, l1, l, filter);
        pdf.GetStreamContent(filter, b, i, l1, l);
        ++streams;
      } catch (const Exception& ex) {
        failed = true;
        if (!refused) ADD_FAILURE() << ex.what();
      }
    }
    EXPECT_EQ(failed, refused);
    // Keeps a file from passing with nothing decoded; a refused one may have no readable stream at
    // all.
    EXPECT_GT(streams + int(refused), 0);
  }
  EXPECT_GT(files, 0);
}
