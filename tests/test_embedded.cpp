// Documents inside documents: archive members and embedded objects read through the front
// door, depth-first, within the limits; archive detection and the archive reader.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "archive/KxWArchive.h"
#include "builders/Documents.h"
#include "builders/ZipWriter.h"
#include "formats/Detect.h"
#include "formats/Document.h"
#include "framework/CodePages.h"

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
  EXPECT_TRUE(Children(z.Finish(), "a.zip", o).empty());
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
  c = Children(Gzip(Html("papaya")), "report.html.gz");
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].path, "report.html.gz/report.html");
  EXPECT_EQ(c[0].type, "html");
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

  OpenOptions members;
  members.maxMembers = 1;
  std::string error;
  c = Children(zip, "z.zip", members, nullptr, &error);
  EXPECT_EQ(c.size(), 1u);
  EXPECT_NE(error.find("more than 1 entries"), std::string::npos);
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
