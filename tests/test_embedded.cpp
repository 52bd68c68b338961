// Documents inside documents: archive members and embedded objects read through the front
// door, depth-first, within the limits; archive detection and the archive reader.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "archive/KxWArchive.h"
#include "builders/CfbWriter.h"
#include "builders/Documents.h"
#include "builders/OfficeBinaryWriter.h"
#include "builders/OfficeCryptWriter.h"
#include "builders/PdfWriter.h"
#include "builders/WordDocBuilder.h"
#include "builders/ZipWriter.h"
#include "formats/Detect.h"
#include "formats/Document.h"
#include "framework/CodePages.h"
#include "packages/MSWText.h"

using namespace vextrel;
using namespace vextrel::builders;

namespace {

struct Record {
  std::string path, type, text, error;
  TErrorKind kind = TErrorKind::Damaged;
  int depth = 0;
};

std::string Html(const std::string& word) { return "<html><body><p>" + word + "</p></body></html>"; }

// The children of the document in bytes, in the order they ended, with their text.
std::vector<Record> Children(const std::string& bytes, const std::string& name, OpenOptions o = {},
                             std::string* parentType = nullptr, std::string* parentError = nullptr) {
  std::vector<Record> out;
  o.onChildEnd = [&](const TChild& c) {
    Record r;
    r.path = c.path;
    r.error = c.error;
    r.kind = c.kind;
    r.depth = c.depth;
    if (c.document) {
      r.type = c.document->Type();
      r.text = Utf16ToUtf8(c.document->Text().GetTextStr());
    }
    out.push_back(r);
  };
  TDocument doc(o);
  try {
    doc.Open(bytes.data(), bytes.size(), name);
    doc.Load();
  } catch (const std::exception& e) {
    if (parentError) *parentError = e.what();
  }
  if (parentType) *parentType = doc.Type();
  return out;
}

// A ustar archive of (name, data, type flag) members.
std::string Tar(const std::vector<std::tuple<std::string, std::string, char>>& members) {
  std::string out;
  for (const auto& [name, data, flag] : members) {
    char h[512] = {};
    std::snprintf(h, 100, "%s", name.c_str());
    std::snprintf(h + 100, 8, "0000644");
    std::snprintf(h + 108, 8, "0000000");
    std::snprintf(h + 116, 8, "0000000");
    std::snprintf(h + 124, 12, "%011o", static_cast<unsigned>(data.size()));
    std::snprintf(h + 136, 12, "%011o", 0u);
    h[156] = flag;
    std::memcpy(h + 257, "ustar", 6);
    std::memcpy(h + 263, "00", 2);
    std::memset(h + 148, ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    std::snprintf(h + 148, 8, "%06o", sum);
    out.append(h, 512);
    out += data;
    out.append((512 - data.size() % 512) % 512, '\0');
  }
  out.append(1024, '\0');
  return out;
}

std::string Gzip(const std::string& data) {
  z_stream z = {};
  deflateInit2(&z, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

class Embedded : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TArchiveFile::BuiltIn()) GTEST_SKIP() << "built without libarchive";
  }
};

TEST_F(Embedded, ArchiveMembersAreChildrenInArchiveOrderDepthFirst) {
  ZipWriter inner;
  inner.Add("deep.html", Html("mango"));
  ZipWriter z;
  z.Add("q1/", "");
  z.Add("q1/summary.docx", MakeDocx({"kiwi"}));
  z.Add("q1/picture.bin", std::string("\x89\x01\x02\x03 not a document"));
  z.Add("nested.zip", inner.Finish());
  z.Add("notes.html", Html("papaya"));
  z.Add("empty.html", "");
  std::string type;
  auto c = Children(z.Finish(), "reports.zip", {}, &type);
  EXPECT_EQ(type, "archive");
  ASSERT_EQ(c.size(), 5u);
  EXPECT_EQ(c[0].path, "reports.zip/q1/summary.docx");
  EXPECT_EQ(c[0].type, "docx");
  EXPECT_NE(c[0].text.find("kiwi"), std::string::npos);
  EXPECT_EQ(c[1].path, "reports.zip/q1/picture.bin");
  EXPECT_EQ(c[1].kind, TErrorKind::UnknownFormat);
  // The nested archive's member ends before the archive itself.
  EXPECT_EQ(c[2].path, "reports.zip/nested.zip/deep.html");
  EXPECT_EQ(c[2].depth, 2);
  EXPECT_NE(c[2].text.find("mango"), std::string::npos);
  EXPECT_EQ(c[3].path, "reports.zip/nested.zip");
  EXPECT_EQ(c[3].type, "archive");
  EXPECT_TRUE(c[3].error.empty());
  EXPECT_EQ(c[4].path, "reports.zip/notes.html");
  EXPECT_NE(c[4].text.find("papaya"), std::string::npos);
}

TEST_F(Embedded, NoChildrenWhenOffOrNobodyListens) {
  ZipWriter z;
  z.Add("a.html", Html("kiwi"));
  OpenOptions o;
  o.embedded = false;
  const std::string zip = z.Finish();
  EXPECT_TRUE(Children(zip, "a.zip", o).empty());
  // The archive's own text is empty: nothing in plain text, a whole empty frame in HTML and
  // RTF (also with a limit), the members after it.
  auto plain = OpenDocument(zip.data(), zip.size(), "a.zip");
  EXPECT_EQ(Utf16ToUtf8(plain->Text().GetTextStr()), "");
  for (TMSTextFormating f : {tfHTML, tfRTF}) {
    OpenOptions framed;
    framed.format = f;
    framed.maxLength = 7;
    auto doc = OpenDocument(zip.data(), zip.size(), "a.zip", framed);
    std::string text;
    doc->ForEachTextItem([&](const std::u16string& item, TItemKind) { text += Utf16ToUtf8(item) + "\r\n"; });
    const std::string end = f == tfHTML ? "</html>\r\n" : "}\r\n";
    ASSERT_GE(text.size(), end.size());
    EXPECT_EQ(text.substr(text.size() - end.size()), end);
  }
}

TEST_F(Embedded, TarLinksDevicesAndTraversalNamesAreOnlyNames) {
  const std::string tar = Tar({{"../../etc/passwd", Html("kiwi"), '0'},
                               {"/abs/notes.html", Html("mango"), '0'},
                               {"link", "", '2'},
                               {"hard", "", '1'},
                               {"dev", "", '3'},
                               {"dir/", "", '5'}});
  auto c = Children(tar, "a.tar");
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].path, "a.tar/../../etc/passwd");
  EXPECT_NE(c[0].text.find("kiwi"), std::string::npos);
  EXPECT_EQ(c[1].path, "a.tar/abs/notes.html");
  // A compressed tar and a single compressed document (read as the document it holds).
  c = Children(Gzip(tar), "a.tar.gz");
  ASSERT_EQ(c.size(), 2u);
  // A single compressed document is that document; one inside an archive too.
  const std::string gz = Gzip(Html("papaya"));
  auto doc = OpenDocument(gz.data(), gz.size(), "report.html.gz");
  EXPECT_EQ(doc->Type(), "html");
  EXPECT_NE(Utf16ToUtf8(doc->Text().GetTextStr()).find("papaya"), std::string::npos);
  ZipWriter z;
  z.Add("report.txt.gz", Gzip("mango"));
  c = Children(z.Finish(), "a.zip");
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].path, "a.zip/report.txt.gz");
  EXPECT_EQ(c[0].type, "text");
  EXPECT_EQ(c[0].text, "mango\r\n");
}

// Each limit ends the child that reaches it with a limit error; the parent and the children
// read before it stay.
TEST_F(Embedded, LimitsFailTheChildThatReachesThem) {
  ZipWriter inner;
  inner.Add("deep.html", Html("mango"));
  ZipWriter z;
  z.Add("a.html", Html("kiwi"));
  z.Add("nested.zip", inner.Finish());
  z.Add("b.html", Html(std::string(4000, 'x')));
  const std::string zip = z.Finish();

  OpenOptions depth;
  depth.maxDepth = 1;
  auto c = Children(zip, "z.zip", depth);
  ASSERT_EQ(c.size(), 4u);
  EXPECT_EQ(c[1].path, "z.zip/nested.zip/deep.html");
  EXPECT_EQ(c[1].kind, TErrorKind::Limit);
  EXPECT_TRUE(c[3].error.empty());

  OpenOptions bytes;
  bytes.maxExpandedSize = 1000;
  c = Children(zip, "z.zip", bytes);
  ASSERT_EQ(c.size(), 4u);
  EXPECT_TRUE(c[0].error.empty());
  EXPECT_EQ(c[3].path, "z.zip/b.html");
  EXPECT_EQ(c[3].kind, TErrorKind::Limit);

  // Once a child has met the file's budget it is spent: a small child after it fails too (so
  // that overlapping entries of one bomb are not inflated again and again).
  ZipWriter spent;
  spent.Add("a.txt", std::string(3000, 'a'));
  spent.Add("b.txt", std::string(4000, 'b'));
  spent.Add("c.txt", "c");
  bytes.maxExpandedSize = 5000;
  c = Children(spent.Finish(), "s.zip", bytes);
  ASSERT_EQ(c.size(), 3u);
  EXPECT_TRUE(c[0].error.empty());
  EXPECT_EQ(c[1].kind, TErrorKind::Limit);
  EXPECT_EQ(c[2].kind, TErrorKind::Limit);

  OpenOptions members;
  members.maxMembers = 1;
  std::string error;
  c = Children(zip, "z.zip", members, nullptr, &error);
  EXPECT_EQ(c.size(), 1u);
  EXPECT_NE(error.find("more than 1 entries"), std::string::npos);
}

// Bombs and lies: each ends within the limits, the archive itself read.
TEST_F(Embedded, BombsAndFalseSizesEndWithinTheLimits) {
  // Nested: 8 archives of 8 members of 256 KB of text each, from a few KB.
  ZipWriter leaf;
  for (int i = 0; i < 8; ++i) leaf.Add("t" + std::to_string(i) + ".txt", std::string(256 << 10, 'a'));
  const std::string one = leaf.Finish();
  ZipWriter top;
  for (int i = 0; i < 8; ++i) top.Add("l" + std::to_string(i) + ".zip", one);
  const std::string bomb = top.Finish();
  ASSERT_LT(bomb.size(), 64u << 10);
  std::string error;
  auto c = Children(bomb, "42.zip", {}, nullptr, &error);
  EXPECT_EQ(error, "");
  size_t limited = 0;
  uint64_t read = 0;
  for (const Record& r : c) {
    limited += r.kind == TErrorKind::Limit && !r.error.empty();
    if (r.error.empty()) read += r.text.size();
  }
  EXPECT_GT(limited, 0u);
  EXPECT_LE(read, bomb.size() * 100);

  // A member whose header declares 2^60 bytes and holds four.
  std::string tar = Tar({{"huge.txt", "kiwi", '0'}, {"next.txt", "mango", '0'}});
  const unsigned char size60[12] = {0x80, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0};
  std::memcpy(&tar[124], size60, 12);
  unsigned sum = 0;
  std::memset(&tar[148], ' ', 8);
  for (int i = 0; i < 512; ++i) sum += static_cast<unsigned char>(tar[i]);
  std::snprintf(&tar[148], 8, "%06o", sum);
  error.clear();
  c = Children(tar, "lie.tar", {}, nullptr, &error);
  ASSERT_GE(c.size(), 1u);
  EXPECT_FALSE(c[0].error.empty());
}

TEST_F(Embedded, EncryptedMemberFailsAloneWithAPasswordError) {
  ZipWriter z;
  ZipEntryOptions locked;
  locked.deflate = false;
  locked.flags = 1;  // traditional encryption
  z.Add("secret.html", Html("kiwi"), locked);
  z.Add("open.html", Html("mango"));
  std::string error;
  auto c = Children(z.Finish(), "z.zip", {}, nullptr, &error);
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].kind, TErrorKind::Password);
  EXPECT_NE(c[1].text.find("mango"), std::string::npos);
  EXPECT_EQ(error, "");
}

// A Word package with a body of paragraphs and w:altChunk elements, and extra parts.
std::string WordPackage(const std::string& body,
                        const std::vector<std::pair<std::string, std::string>>& parts,
                        const std::string& rels = "") {
  ZipWriter w;
  w.Add("[Content_Types].xml", "<Types/>");
  w.Add(
      "word/document.xml",
      "<?xml version=\"1.0\"?><w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/"
      "main\" xmlns:r=\"r\"><w:body>" +
          body + "</w:body></w:document>");
  if (!rels.empty()) w.Add("word/_rels/document.xml.rels", "<Relationships>" + rels + "</Relationships>");
  for (const auto& [name, data] : parts) w.Add(name, data);
  return w.Finish();
}

std::string P(const std::string& t) { return "<w:p><w:r><w:t>" + t + "</w:t></w:r></w:p>"; }

std::string ChunkRel(const std::string& id, const std::string& target) {
  return "<Relationship Id=\"" + id +
         "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/aFChunk\" Target=\"" +
         target + "\"/>";
}

// Alternative content chunks are the body's own text, where they stand, in every format and
// whether children are read or not; they are no children.
TEST(EmbeddedInPlace, AltChunksAreReadWhereTheBodyNamesThem) {
  const std::string docx = WordPackage(
      P("before") + "<w:altChunk r:id=\"c1\"/>" + P("between") + "<w:altChunk r:id=\"c2\"/>" +
          "<w:altChunk r:id=\"missing\"/>" + P("after"),
      {{"word/chunk.html", Html("kiwi &amp; mango")}, {"word/sub/chunk2.rtf", "{\\rtf1\\ansi papaya\\par}"}},
      ChunkRel("c1", "chunk.html") + ChunkRel("c2", "/word/sub/chunk2.rtf"));
  for (bool children : {false, true}) {
    OpenOptions o;
    if (children) o.onChildEnd = [](const TChild& c) { ADD_FAILURE() << c.path; };
    auto doc = OpenDocument(docx.data(), docx.size(), "a.docx", o);
    EXPECT_EQ(Utf16ToUtf8(doc->Text().GetTextStr()),
              "before\r\nkiwi & mango\r\nbetween\r\npapaya\r\nafter\r\n");
  }
  OpenOptions html;
  html.format = tfHTML;
  auto doc = OpenDocument(docx.data(), docx.size(), "a.docx", html);
  EXPECT_NE(Utf16ToUtf8(doc->Text().GetTextStr()).find("<p>kiwi &amp; mango</p>"), std::string::npos);
  // A chunk that cannot be read fails the document after its body.
  const std::string broken = WordPackage(P("before") + "<w:altChunk r:id=\"c1\"/>" + P("after"),
                                         {{"word/chunk.bin", "\x01\x02\x03"}}, ChunkRel("c1", "chunk.bin"));
  TDocument d;
  d.Open(broken.data(), broken.size(), "b.docx");
  EXPECT_THROW(d.Load(), Exception);
  EXPECT_EQ(Utf16ToUtf8(d.Text().GetTextStr()), "before\r\nafter\r\n");
}

// Everything the host is told while a document and its children are read, in order: begins,
// text items (with a sink), ends with the child's type, error and (without a sink) text.
std::vector<std::string> HostLog(const std::string& bytes, const std::string& name, OpenOptions o,
                                 bool sink) {
  std::vector<std::string> log;
  if (sink)
    o.textSink = [&](const std::u16string& item, TItemKind) { log.push_back("T " + Utf16ToUtf8(item)); };
  o.onChildBegin = [&](const TChild& c) { log.push_back("B " + c.path + " " + c.document->Type()); };
  o.onChildEnd = [&](const TChild& c) {
    std::string e = "E " + c.path + " " + std::to_string(c.depth) + " " + c.error;
    if (c.document) {
      e += " " + c.document->Type();
      c.document->ForEachTextItem(
          [&](const std::u16string& item, TItemKind) { e += "|" + Utf16ToUtf8(item); });
    }
    log.push_back(e);
  };
  TDocument doc(o);
  try {
    doc.Open(bytes.data(), bytes.size(), name);
    doc.Load();
    log.push_back("done");
  } catch (const std::exception& e) {
    log.push_back(std::string("failed ") + e.what());
  }
  doc.ForEachTextItem(
      [&](const std::u16string& item, TItemKind) { log.push_back("P " + Utf16ToUtf8(item)); });
  return log;
}

using EmbeddedThreads = Embedded;

// Children read side by side on a pool: the host is told the same things in the same order as
// when they are read one after another, whatever the parent, the settings and the failures.
TEST_F(EmbeddedThreads, ChildrenReadSideBySideAreToldAsWhenReadInTurn) {
  ZipWriter inner;
  inner.Add("deep.html", Html("mango"));
  inner.Add("deeper.docx", WordPackage(P("lime"), {{"word/embeddings/Document1.docx", MakeDocx({"plum"})}}));
  ZipWriter z;
  ZipEntryOptions locked;
  locked.deflate = false;
  locked.flags = 1;  // traditional encryption
  for (int i = 0; i < 40; ++i) {
    const std::string n = std::to_string(i);
    if (i == 5) z.Add("nested.zip", inner.Finish());
    if (i == 9) z.Add("secret.html", Html("hidden"), locked);
    if (i == 13) z.Add("noise.bin", std::string("\x89\x01\x02 not a document"));
    if (i % 3 == 0) z.Add("d" + n + ".docx", MakeDocx({"kiwi " + n, "more " + n}));
    else z.Add("h" + n + ".html", Html("papaya " + n));
  }
  const std::string zip = z.Finish();
  // One message quotes a "From " line: its bytes are a copy its part holds.
  std::string box;
  for (int i = 0; i < 12; ++i)
    box += "From a@x Mon Jan  1 00:00:00 2024\nSubject: m" + std::to_string(i) + "\n\nline " +
           std::to_string(i) + (i == 4 ? "\n>From the start\n" : "\n") + "\n";
  struct Case {
    const char* what;
    const std::string* bytes;
    const char* name;
    OpenOptions options;
    const char* shown;  // what the log must hold: the case reaches its path
  };
  OpenOptions html;
  html.format = tfHTML;
  OpenOptions depth;
  depth.maxDepth = 1;
  OpenOptions budget;
  budget.maxExpandedSize = 6000;
  OpenOptions limited;
  limited.maxLength = 50;
  const std::string tgz = Gzip(Tar(
      {{"a.html", Html("one"), '0'}, {"b.docx", MakeDocx({"two"}), '0'}, {"c.html", Html("three"), '0'}}));
  // A package whose objects are folders of it: the children are views of the parent's bytes.
  ZipWriter folders;
  {
    const std::string odf = "application/vnd.oasis.opendocument.";
    auto content = [](const std::string& body) {
      return "<?xml version=\"1.0\"?><office:document-content xmlns:office=\"o\" xmlns:text=\"t\">"
             "<office:body><office:text>" +
             body + "</office:text></office:body></office:document-content>";
    };
    ZipEntryOptions stored;
    stored.deflate = false;
    folders.Add("mimetype", odf + "text", stored);
    folders.Add("content.xml", content("<text:p>kiwi</text:p>"));
    std::string manifest =
        "<?xml version=\"1.0\"?><manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:"
        "opendocument:xmlns:manifest:1.0\"><manifest:file-entry manifest:full-path=\"/\" "
        "manifest:media-type=\"" +
        odf + "text\"/>";
    for (int i = 1; i <= 12; ++i) {
      const std::string folder = "Object " + std::to_string(i) + "/";
      folders.Add(folder + "content.xml", content("<text:p>fig " + std::to_string(i) + "</text:p>"));
      manifest += "<manifest:file-entry manifest:full-path=\"" + folder + "\" manifest:media-type=\"" + odf +
                  "text\"/>";
    }
    folders.Add("META-INF/manifest.xml", manifest + "</manifest:manifest>");
  }
  const std::string odt = folders.Finish();
  for (const Case& c :
       {Case{"zip", &zip, "z.zip", {}, "plum"}, Case{"zip as html", &zip, "z.zip", html, "<p"},
        Case{"object folders", &odt, "o.odt", {}, "fig 12"}, Case{"depth", &zip, "z.zip", depth, "too deep"},
        Case{"budget", &zip, "z.zip", budget, "past the limit"},
        Case{"text limit", &zip, "z.zip", limited, "kiwi 39"}, Case{"tar.gz", &tgz, "t.tar.gz", {}, "three"},
        Case{"mailbox", &box, "box.mbox", html, "From the start"}}) {
    for (bool sink : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (sink ? ", streamed" : ", kept"));
      OpenOptions one = c.options;
      one.readerThreads = 1;
      OpenOptions four = c.options;
      four.readerThreads = 4;
      const auto inTurn = HostLog(*c.bytes, c.name, one, sink);
      EXPECT_GT(inTurn.size(), 6u);
      EXPECT_TRUE(std::any_of(inTurn.begin(), inTurn.end(),
                              [&](const std::string& l) { return l.find(c.shown) != std::string::npos; }));
      EXPECT_EQ(HostLog(*c.bytes, c.name, four, sink), inTurn);
    }
  }
}

// The first archives of a process met on several threads at once: libarchive is loaded once,
// by one of them, and each reads its archive (a tar.gz with members, or one compressed
// document). The fixture is not used: it would load the library first.
TEST(ArchiveLoading, FirstArchivesOnSeveralThreadsAtOnce) {
  const std::string tgz = Gzip(Tar({{"a.html", Html("one"), '0'}, {"b.html", Html("two"), '0'}}));
  const std::string gz = Gzip(Html("single"));
  constexpr int kThreads = 8;
  std::vector<std::vector<Record>> children(kThreads);
  std::vector<std::string> types(kThreads), errors(kThreads);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      if (t % 2 == 0) children[t] = Children(tgz, "t.tar.gz", {}, &types[t], &errors[t]);
      else children[t] = Children(gz, "page.html.gz", {}, &types[t], &errors[t]);
    });
  for (auto& th : threads) th.join();
  if (!TArchiveFile::BuiltIn()) GTEST_SKIP() << "built without libarchive";
  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(errors[t], "");
    if (t % 2 == 0) {
      EXPECT_EQ(types[t], "archive");
      ASSERT_EQ(children[t].size(), 2u);
      EXPECT_NE(children[t][1].text.find("two"), std::string::npos);
    } else {
      EXPECT_EQ(types[t], "html");
      EXPECT_TRUE(children[t].empty());
    }
  }
}

// A host that raises while children are in flight: the error is the document's, and the
// workers end before the document goes.
TEST_F(EmbeddedThreads, HostThatRaisesEndsTheWalk) {
  ZipWriter z;
  for (int i = 0; i < 30; ++i) z.Add("h" + std::to_string(i) + ".html", Html("papaya"));
  const std::string zip = z.Finish();
  OpenOptions o;
  o.readerThreads = 4;
  int ended = 0;
  o.onChildEnd = [&](const TChild&) {
    if (++ended == 3) throw std::runtime_error("host stops");
  };
  auto doc = std::make_unique<TDocument>(o);
  doc->Open(zip.data(), zip.size(), "z.zip");
  EXPECT_THROW(doc->Load(), std::runtime_error);
  doc.reset();
  EXPECT_EQ(ended, 3);
}

// A child whose text is more than a worker holds for the host pauses until it is told; an item
// too large to copy is handed over as it is.
TEST_F(EmbeddedThreads, LargeChildPausesUntilTheHostTakesItsText) {
  std::string big;
  size_t lines = 0;
  for (; big.size() < (size_t(12) << 20); ++lines) big += "line " + std::to_string(lines) + "\n";
  ZipWriter z;
  z.Add("a.html", Html("before"));
  z.Add("big.txt", big);
  z.Add("long.txt", "start " + std::string(300000, 'x') + " end\n");
  z.Add("c.html", Html("after"));
  const std::string zip = z.Finish();
  OpenOptions o;
  o.readerThreads = 3;
  size_t items = 0;
  std::u16string longest;
  std::vector<std::string> order;
  o.textSink = [&](const std::u16string& item, TItemKind) {
    ++items;
    if (item.size() > longest.size()) longest = item;
  };
  o.onChildBegin = [&](const TChild& c) { order.push_back(c.path + " " + std::to_string(items)); };
  o.onChildEnd = [&](const TChild& c) { EXPECT_EQ(c.error, "") << c.path; };
  TDocument doc(o);
  doc.Open(zip.data(), zip.size(), "z.zip");
  doc.Load();
  ASSERT_EQ(order.size(), 4u);
  EXPECT_EQ(order[3].rfind("z.zip/c.html ", 0), 0u);
  // Every line of the large member came before the last member began.
  EXPECT_GT(std::stoul(order[3].substr(order[3].find(' ') + 1)), lines);
  EXPECT_EQ(longest, u"start " + std::u16string(300000, u'x') + u" end");
}

TEST(EmbeddedObjects, OfficeEmbeddingsAreChildrenAfterTheBody) {
  const std::string inner = MakeDocx({"mango"});
  const std::string docx = WordPackage(P("kiwi"), {{"word/embeddings/Document1.docx", inner},
                                                   {"word/media/image1.png", "\x89PNG"},
                                                   {"word/embeddings/oleObject1.bin", "\x01\x02"}});
  std::string type;
  std::string perr;
  auto c = Children(docx, "a.docx", {}, &type, &perr);
  EXPECT_EQ(perr, "");
  EXPECT_EQ(type, "docx");
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].path, "a.docx/word/embeddings/Document1.docx");
  EXPECT_NE(c[0].text.find("mango"), std::string::npos);
  EXPECT_EQ(c[1].kind, TErrorKind::UnknownFormat);
}

// The native data of an OLE package object holding a file.
std::string Ole10Native(const std::string& name, const std::string& data) {
  auto u32 = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  const std::string temp = "C:\\tmp\\" + name + std::string(1, '\0');
  std::string d = std::string("\x02\x00", 2) + name + std::string(1, '\0') + "C:\\" + name +
                  std::string(1, '\0') + u32(0x00030000) + u32(static_cast<uint32_t>(temp.size())) + temp +
                  u32(static_cast<uint32_t>(data.size())) + data;
  return u32(static_cast<uint32_t>(d.size())) + d;
}

// OLE objects: those of a Word binary document's object pool, and the compound files of a
// package's embeddings, give the document they hold (a package, a file of a package object).
TEST(EmbeddedObjects, OleObjectsGiveTheDocumentTheyHold) {
  vextrel::testing::Word97Doc doc;
  doc.text = u"kiwi\r";
  doc.Build();
  const std::string word =
      doc.Compound("", {{"ObjectPool/_1/Package", MakeDocx({"mango"})},
                        {"ObjectPool/_2/\x01Ole10Native", Ole10Native("notes.html", Html("papaya"))},
                        {"ObjectPool/_3/Workbook", "a storage of its own kind"}});
  std::string type;
  auto c = Children(word, "a.doc", {}, &type);
  EXPECT_EQ(type, "doc");
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0].path, "a.doc/ObjectPool/_1");
  EXPECT_NE(c[0].text.find("mango"), std::string::npos);
  EXPECT_EQ(c[1].path, "a.doc/ObjectPool/_2/notes.html");
  EXPECT_NE(c[1].text.find("papaya"), std::string::npos);
  // A workbook stored as a storage, whose stream is no workbook: it fails alone.
  EXPECT_EQ(c[2].path, "a.doc/ObjectPool/_3");
  EXPECT_EQ(c[2].type, "xls");
  EXPECT_NE(c[2].error, "");

  // RTF: the data of an embedded object (OLE 1), in hex: a package object and an object whose
  // native data is an OLE compound file holding a package.
  auto ole1 = [](const std::string& cls, const std::string& native) {
    auto u32 = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    const std::string d = u32(0x0501) + u32(2) + u32(static_cast<uint32_t>(cls.size() + 1)) + cls +
                          std::string(1, '\0') + u32(0) + u32(0) + u32(static_cast<uint32_t>(native.size())) +
                          native;
    static const char* kHex = "0123456789abcdef";
    std::string hex;
    for (size_t i = 0; i < d.size(); ++i) {
      hex += kHex[static_cast<uint8_t>(d[i]) >> 4];
      hex += kHex[static_cast<uint8_t>(d[i]) & 15];
      if (i % 32 == 31) hex += "\r\n";
    }
    return hex;
  };
  vextrel::testing::CfbWriter ole12;
  ole12.AddStream("Package", MakeDocx({"lychee"}));
  const std::string rtf = "{\\rtf1\\ansi kiwi\\par{\\object\\objemb{\\*\\objclass Package}{\\*\\objdata " +
                          ole1("Package", Ole10Native("n.html", Html("guava")).substr(4)) +
                          "}{\\result fallback}}{\\object{\\*\\objdata " +
                          ole1("Word.Document.12", ole12.Build()) + "}} after\\par}";
  c = Children(rtf, "c.rtf");
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].path, "c.rtf/object1/n.html");
  EXPECT_NE(c[0].text.find("guava"), std::string::npos);
  EXPECT_NE(c[1].text.find("lychee"), std::string::npos);
  auto plain = OpenDocument(rtf.data(), rtf.size(), "c.rtf");
  EXPECT_EQ(Utf16ToUtf8(plain->Text().GetTextStr()).find("00"), std::string::npos);

  vextrel::testing::CfbWriter ole;
  ole.AddStream("\x01Ole10Native", Ole10Native("inner.bin", Html("guava")));
  const std::string docx = WordPackage(P("kiwi"), {{"word/embeddings/oleObject1.bin", ole.Build()}});
  c = Children(docx, "b.docx");
  ASSERT_EQ(c.size(), 1u);
  EXPECT_NE(c[0].text.find("guava"), std::string::npos);
}

// Documents stored as storages of a compound file (an embedded Word document, a workbook)
// are read from those storages as files of their own, below them too, within the depth.
TEST(EmbeddedObjects, DocumentsStoredAsStoragesAreReadFromThem) {
  using vextrel::testing::BiffLabel;
  using vextrel::testing::XlsBuilder;
  auto workbook = [](const std::u16string& word) {
    XlsBuilder x;
    x.Add(x.Sheet(u"Sheet1"), BiffLabel(0, 0, word));
    return x.Stream();
  };
  vextrel::testing::Word97Doc inner;
  inner.text = u"mango\r";
  inner.Build();
  vextrel::testing::Word97Doc outer;
  outer.text = u"kiwi\r";
  const std::string word = outer.Compound("", {{"ObjectPool/_1/WordDocument", inner.wordDocument},
                                               {"ObjectPool/_1/1Table", inner.table},
                                               {"ObjectPool/_1/\x05SummaryInformation", ""},
                                               {"ObjectPool/_1/ObjectPool/_9/Workbook", workbook(u"fig")},
                                               {"ObjectPool/_2/Workbook", workbook(u"papaya")}});
  std::string type, error;
  auto c = Children(word, "a.doc", {}, &type, &error);
  EXPECT_EQ(error, "");
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0].path, "a.doc/ObjectPool/_1/ObjectPool/_9");
  EXPECT_EQ(c[0].depth, 2);
  EXPECT_EQ(c[0].type, "xls");
  EXPECT_NE(c[0].text.find("fig"), std::string::npos);
  EXPECT_EQ(c[1].path, "a.doc/ObjectPool/_1");
  EXPECT_EQ(c[1].type, "doc");
  EXPECT_EQ(c[1].error, "");
  EXPECT_NE(c[1].text.find("mango"), std::string::npos);
  EXPECT_EQ(c[1].text.find("kiwi"), std::string::npos);
  EXPECT_EQ(c[2].path, "a.doc/ObjectPool/_2");
  EXPECT_NE(c[2].text.find("papaya"), std::string::npos);
  auto parent = OpenDocument(word.data(), word.size(), "a.doc");
  const std::string own = Utf16ToUtf8(parent->Text().GetTextStr());
  EXPECT_NE(own.find("kiwi"), std::string::npos);
  EXPECT_EQ(own.find("mango"), std::string::npos);

  OpenOptions shallow;
  shallow.maxDepth = 1;
  c = Children(word, "a.doc", shallow);
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0].kind, TErrorKind::Limit);
  EXPECT_NE(c[1].text.find("mango"), std::string::npos);

  // A workbook keeps its objects in "MBD" storages of its root.
  vextrel::testing::CfbWriter xls;
  xls.AddStream("Workbook", workbook(u"plum"));
  xls.AddStream("MBD0012ABCD/WordDocument", inner.wordDocument);
  xls.AddStream("MBD0012ABCD/1Table", inner.table);
  c = Children(xls.Build(), "b.xls", {}, &type);
  EXPECT_EQ(type, "xls");
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].path, "b.xls/MBD0012ABCD");
  EXPECT_NE(c[0].text.find("mango"), std::string::npos);
}

// A presentation's embedded objects: the storages (ExOleObjStg, compressed or not) that its
// object list names, each a child; one whose storage is missing is a warning of the parent.
TEST(EmbeddedObjects, PresentationObjectsAreChildren) {
  using namespace vextrel::testing;
  auto u32 = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  auto embed = [&](uint32_t id, uint32_t persist) {
    return PptContainer(0x0FCC,
                        PptRecord(0x0FC3, u32(1) + u32(0) + u32(id) + u32(0) + u32(persist) + u32(0)));
  };
  XlsBuilder x;
  x.Add(x.Sheet(u"Sheet1"), BiffLabel(0, 0, u"papaya"));
  const std::string workbook = x.File();
  uLongf packedSize = compressBound(workbook.size());
  std::string packed(packedSize, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
           reinterpret_cast<const Bytef*>(workbook.data()), workbook.size());
  packed.resize(packedSize);
  Word97Doc inner;
  inner.text = u"mango\r";
  PptBuilder b;
  b.Slide({PptDrawing(PptShape(PptChars(u"kiwi"))), "", "", {}});
  b.Persist(100, PptRecord(0x1011, u32(static_cast<uint32_t>(workbook.size())) + packed, 1));
  b.Persist(101, PptRecord(0x1011, inner.Compound(), 0));
  b.DocumentRecord(PptContainer(0x0409, embed(7, 100) + embed(8, 101) + embed(9, 555)));
  const std::string ppt = b.File();
  std::string type, error;
  auto c = Children(ppt, "p.ppt", {}, &type, &error);
  EXPECT_EQ(type, "ppt");
  EXPECT_EQ(error, "");
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].path, "p.ppt/object7");
  EXPECT_EQ(c[0].type, "xls");
  EXPECT_NE(c[0].text.find("papaya"), std::string::npos);
  EXPECT_EQ(c[1].path, "p.ppt/object8");
  EXPECT_NE(c[1].text.find("mango"), std::string::npos);
  OpenOptions o;
  o.onChildEnd = [](const TChild&) {};
  auto doc = OpenDocument(ppt.data(), ppt.size(), "p.ppt", o);
  ASSERT_EQ(doc->Warnings().size(), 1u);
  EXPECT_EQ(doc->Warnings()[0].kind, TWarningKind::Skipped);
  EXPECT_EQ(Utf16ToUtf8(doc->Text().GetTextStr()).find("papaya"), std::string::npos);
}

// OpenDocument objects stored as folders of the package ("Object 1/") are children of the
// type the manifest gives them, read from their folders; one that is broken fails alone.
TEST(EmbeddedObjects, OpenDocumentObjectFoldersAreChildren) {
  const std::string ns =
      "xmlns:office=\"o\" xmlns:text=\"t\" xmlns:table=\"ta\" xmlns:chart=\"c\" xmlns:math=\"m\"";
  auto content = [&](const std::string& kind, const std::string& body) {
    return "<?xml version=\"1.0\"?><office:document-content " + ns + "><office:body><office:" + kind + ">" +
           body + "</office:" + kind + "></office:body></office:document-content>";
  };
  auto entry = [](const std::string& path, const std::string& type) {
    return "<manifest:file-entry manifest:full-path=\"" + path + "\" manifest:media-type=\"" + type + "\"/>";
  };
  const std::string odf = "application/vnd.oasis.opendocument.";
  ZipWriter w;
  ZipEntryOptions stored;
  stored.deflate = false;
  w.Add("mimetype", odf + "text", stored);
  w.Add("content.xml", content("text", "<text:p>kiwi</text:p>"));
  w.Add("Object 1/content.xml",
        content("chart",
                "<chart:chart><chart:title><text:p>Yield</text:p></chart:title><table:table>"
                "<table:table-row><table:table-cell><text:p>mango</text:p></table:table-cell>"
                "</table:table-row></table:table></chart:chart>"));
  w.Add("Object 2/content.xml", content("spreadsheet",
                                        "<table:table><table:table-row><table:table-cell>"
                                        "<text:p>papaya</text:p></table:table-cell>"
                                        "</table:table-row></table:table>"));
  w.Add(
      "Object 3/content.xml",
      "<?xml version=\"1.0\"?><math:math xmlns:math=\"m\"><math:semantics><math:mi>x</math:mi>"
      "<math:annotation math:encoding=\"StarMath 5.0\">a^2 + b^2</math:annotation></math:semantics></math:math>");
  ZipEntryOptions badCrc;
  badCrc.overrideCrc = true;
  badCrc.crc = 1;
  w.Add("Object 4/content.xml", content("text", "<text:p>lost</text:p>"), badCrc);
  w.Add("META-INF/manifest.xml",
        "<?xml version=\"1.0\"?><manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:"
        "manifest:1.0\">" +
            entry("/", odf + "text") + entry("Object 1/content.xml", "text/xml") +
            entry("Object 1/", odf + "chart") + entry("Object 2/", odf + "spreadsheet") +
            entry("Object 3/", odf + "formula") + entry("Object 4/", odf + "text") + "</manifest:manifest>");
  const std::string odt = w.Finish();
  std::string type, error;
  auto c = Children(odt, "a.odt", {}, &type, &error);
  EXPECT_EQ(type, "odt");
  EXPECT_EQ(error, "");
  ASSERT_EQ(c.size(), 4u);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"odc", "Yield"}, {"ods", "papaya"}, {"odf", "a^2 + b^2"}, {"odt", ""}};
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(c[i].path, "a.odt/Object " + std::to_string(i + 1));
    EXPECT_EQ(c[i].type, expected[i].first);
    if (!expected[i].second.empty()) {
      EXPECT_NE(c[i].text.find(expected[i].second), std::string::npos);
    }
    EXPECT_EQ(c[i].text.find("kiwi"), std::string::npos);
  }
  EXPECT_NE(c[0].text.find("mango"), std::string::npos);
  EXPECT_EQ(c[2].text.find('x'), std::string::npos);  // the presentation markup is no text
  EXPECT_NE(c[3].error, "");
  EXPECT_EQ(c[3].text.find("lost"), std::string::npos);
  // The parent's text is its own.
  auto parent = OpenDocument(odt.data(), odt.size(), "a.odt");
  const std::string own = Utf16ToUtf8(parent->Text().GetTextStr());
  EXPECT_NE(own.find("kiwi"), std::string::npos);
  EXPECT_EQ(own.find("papaya"), std::string::npos);
  // Each folder spends a share of the package's size of the file's budget: a package of a
  // million folders ends within the limits.
  OpenOptions tight;
  tight.maxExpandedSize = 2 * std::max<uint64_t>(odt.size() / 1024, 1) - 1;
  c = Children(odt, "a.odt", tight);
  ASSERT_EQ(c.size(), 4u);
  EXPECT_EQ(c[0].error, "");
  EXPECT_EQ(c[1].kind, TErrorKind::Limit);
  EXPECT_EQ(c[3].kind, TErrorKind::Limit);

  // An object with objects of its own: its manifest names them from its folder.
  ZipWriter nested;
  nested.Add("mimetype", odf + "text", stored);
  nested.Add("content.xml", content("text", "<text:p>kiwi</text:p>"));
  nested.Add("Object 1/content.xml", content("text", "<text:p>mango</text:p>"));
  nested.Add("Object 1/META-INF/manifest.xml", "<manifest:manifest xmlns:manifest=\"m\">" +
                                                   entry("Object 2/", odf + "text") + "</manifest:manifest>");
  nested.Add("Object 1/Object 2/content.xml", content("text", "<text:p>deep</text:p>"));
  nested.Add("META-INF/manifest.xml", "<manifest:manifest xmlns:manifest=\"m\">" +
                                          entry("Object 1/", odf + "text") + "</manifest:manifest>");
  c = Children(nested.Finish(), "b.odt");
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].path, "b.odt/Object 1/Object 2");
  EXPECT_EQ(c[0].error, "");
  EXPECT_NE(c[0].text.find("deep"), std::string::npos);
  EXPECT_EQ(c[1].path, "b.odt/Object 1");
  EXPECT_NE(c[1].text.find("mango"), std::string::npos);
}

// The objects of a package saved with a password are encrypted as the rest: the package's
// manifest and password open them.
TEST(EmbeddedObjects, ObjectFoldersOfAnEncryptedPackageOpenWithItsPassword) {
  vextrel::testing::OdfCryptOptions crypt;
  crypt.entries = {{"Object 1/content.xml",
                    "<?xml version=\"1.0\"?><office:document-content xmlns:office=\"o\" xmlns:text=\"t\">"
                    "<office:body><office:text><text:p>papaya</text:p></office:text></office:body>"
                    "</office:document-content>"}};
  crypt.manifestLines =
      " <manifest:file-entry manifest:full-path=\"Object 1/\" "
      "manifest:media-type=\"application/vnd.oasis.opendocument.text\"/>\n";
  const std::string odt = vextrel::testing::EncryptOpenDocument("<text:p>kiwi</text:p>", "pw", crypt);
  OpenOptions o;
  o.passwords = {"pw"};
  std::string error;
  auto c = Children(odt, "a.odt", o, nullptr, &error);
  EXPECT_EQ(error, "");
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].error, "");
  EXPECT_NE(c[0].text.find("papaya"), std::string::npos);

  // A package encrypted whole: its objects are read from the decrypted package.
  vextrel::testing::OdfWholeOptions whole;
  whole.entries = crypt.entries;
  whole.manifestLines = crypt.manifestLines;
  const std::string locked = vextrel::testing::EncryptOpenDocumentWhole("<text:p>kiwi</text:p>", "pw", whole);
  c = Children(locked, "b.odt", o, nullptr, &error);
  EXPECT_EQ(error, "");
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].path, "b.odt/Object 1");
  EXPECT_NE(c[0].text.find("papaya"), std::string::npos);
}

// PDF: the files of the /EmbeddedFiles name tree (below its kids) and of file attachment
// annotations, each once, named by their file dictionaries (/F, /UF).
TEST(EmbeddedObjects, PdfEmbeddedFilesAndAttachments) {
  vextrel::testing::PdfWriter w;
  w.Object(1, "<< /Type /Catalog /Pages 2 0 R /Names << /EmbeddedFiles 6 0 R >> >>");
  w.Object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  w.Object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Annots [10 0 R] >>");
  w.Stream(4, "", "BT ET");
  w.Object(6, "<< /Kids [7 0 R] >>");
  w.Object(7, "<< /Names [(a) 8 0 R (again) 8 0 R] >>");
  w.Object(8, "<< /Type /Filespec /F (notes.html) /EF << /F 9 0 R >> >>");
  w.Stream(9, "/Type /EmbeddedFile /Filter /FlateDecode", vextrel::testing::Deflate(Html("kiwi")));
  w.Object(10, "<< /Type /Annot /Subtype /FileAttachment /FS 11 0 R >>");
  w.Object(11, "<< /Type /Filespec /UF (note.txt) /EF << /F 12 0 R >> >>");
  w.Stream(12, "/Type /EmbeddedFile", "mango");
  w.EndRevision(vextrel::testing::PdfWriter::kTable, "/Root 1 0 R");
  std::string type;
  auto c = Children(w.Bytes(), "a.pdf", {}, &type);
  EXPECT_EQ(type, "pdf");
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].path, "a.pdf/notes.html");
  EXPECT_NE(c[0].text.find("kiwi"), std::string::npos);
  EXPECT_EQ(c[1].path, "a.pdf/note.txt");
  EXPECT_NE(c[1].text.find("mango"), std::string::npos);
}

// The encodings of plain text, with and without a byte-order mark; binary noise is no text.
TEST(PlainText, EncodingsAndDetection) {
  auto u16 = [](const std::u16string& s, bool be) {
    std::string out;
    for (char16_t c : s) {
      out += static_cast<char>(be ? c >> 8 : c & 0xFF);
      out += static_cast<char>(be ? c & 0xFF : c >> 8);
    }
    return out;
  };
  auto u32le = [](const std::u32string& s) {
    std::string out;
    for (char32_t c : s)
      for (int k = 0; k < 4; ++k) out += static_cast<char>((c >> (8 * k)) & 0xFF);
    return out;
  };
  struct Case {
    const char* what;
    std::string bytes;
    std::string text;  // "" when it is no text
  } cases[] = {
      {"ASCII lines, CR LF and LF", "one\r\ntwo\nthree", "one\r\ntwo\r\nthree\r\n"},
      {"UTF-8", "Gr\xC3\xBC\xC3\x9F\xE6\x9D\xB1", "Grüß東\r\n"},
      {"UTF-8 with a mark", "\xEF\xBB\xBFkiwi", "kiwi\r\n"},
      {"UTF-16LE with a mark", "\xFF\xFE" + u16(u"kiwi \u00E9", false), "kiwi é\r\n"},
      {"UTF-16BE without a mark", u16(u"kiwi mango", true), "kiwi mango\r\n"},
      {"UTF-16LE without a mark", u16(u"kiwi mango", false), "kiwi mango\r\n"},
      {"UTF-32LE with a mark", u32le(U"\uFEFFkiwi \U0001F600"), "kiwi \xF0\x9F\x98\x80\r\n"},
      {"XML: character data only",
       "<?xml version=\"1.0\"?><!-- c --><a x=\"1>2\"><b>kiwi &amp; &#x41;</b>"
       "<![CDATA[<raw>]]></a>",
       "kiwi & A\r\n<raw>\r\n"},
      {"binary noise", std::string("\x89\x01\x02\x03\x00\x10\x80\x00\x7F\x00", 10), ""},
      {"control characters",
       "abc\x01\x02"
       "def",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto* d = reinterpret_cast<const uint8_t*>(c.bytes.data());
    if (c.text.empty()) {
      EXPECT_EQ(DetectType(d, c.bytes.size(), "x.bin"), "");
      continue;
    }
    EXPECT_EQ(DetectType(d, c.bytes.size(), "x.bin"), "text");
    auto doc = OpenDocument(c.bytes.data(), c.bytes.size(), "x.bin");
    EXPECT_EQ(Utf16ToUtf8(doc->Text().GetTextStr()), c.text);
  }
  // Text is the weakest claim: a named format's extension wins, text names only fill in.
  const std::string words = "plain words";
  EXPECT_EQ(DetectType(reinterpret_cast<const uint8_t*>(words.data()), words.size(), "a.docx"), "docx");
}

TEST(PlainText, LegacyEncodingsByTheDetector) {
  if (!TPlainTextDocument::DetectorBuiltIn()) GTEST_SKIP() << "built without uchardet";
  // Russian in windows-1251 and Japanese in Shift_JIS, long enough for the detector.
  std::string cyr, sjis;
  for (int i = 0; i < 20; ++i) {
    cyr += "\xCF\xF0\xE8\xE2\xE5\xF2, \xEC\xE8\xF0! \xDD\xF2\xEE \xF2\xE5\xF1\xF2 \xF2\xE5\xEA\xF1\xF2\xE0. ";
    sjis += "\x82\xB1\x82\xEA\x82\xCD\x83\x65\x83\x58\x83\x67\x82\xC5\x82\xB7\x81\x42";
  }
  auto doc = OpenDocument(cyr.data(), cyr.size(), "ru.txt");
  const std::string ru = "Привет, мир!", ja = "これはテストです。";
  EXPECT_EQ(Utf16ToUtf8(doc->Text().GetTextStr()).substr(0, ru.size()), ru);
  doc = OpenDocument(sjis.data(), sjis.size(), "ja.txt");
  EXPECT_EQ(Utf16ToUtf8(doc->Text().GetTextStr()).substr(0, ja.size()), ja);
}

TEST(ArchiveDetection, SignaturesAndPackagesStayDocuments) {
  EXPECT_EQ(
      DetectByContent(reinterpret_cast<const uint8_t*>(MakeDocx({"kiwi"}).data()), MakeDocx({"kiwi"}).size()),
      "docx");
  for (const std::string& bytes :
       {Tar({{"a.txt", "kiwi", '0'}}), Gzip("kiwi"), std::string("7z\xBC\xAF\x27\x1C....", 10)})
    EXPECT_EQ(DetectByContent(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), "archive");
  ZipWriter z;
  z.Add("photo.jpg", "\xFF\xD8\xFF");
  const std::string zip = z.Finish();
  EXPECT_EQ(DetectByContent(reinterpret_cast<const uint8_t*>(zip.data()), zip.size()), "archive");
}

}  // namespace
