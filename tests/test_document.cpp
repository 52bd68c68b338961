// The front door: opening a document of any format by file, stream or memory.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "builders/Documents.h"
#include "builders/PalmDocWriter.h"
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
    int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? pos_ : static_cast<int64_t>(data_.size());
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
  for (const auto& [type, bytes] : all) EXPECT_NE(ss.str().find("file-" + type + ".dat: " + type + " ("), std::string::npos) << ss.str();
  std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(Document, CallerSettingsAndErrors) {
  // The type may be given instead of detected; a limit stops the reader.
  const std::string book = MakePalmDoc("one two three four five\n");
  OpenOptions o;
  o.type = "pdb";
  o.maxLength = 7;
  auto doc = OpenDocument(book.data(), book.size(), "", o);
  EXPECT_TRUE(doc->TextTruncated());
  EXPECT_EQ(Utf8(doc->Text()), "\r\none t\r\n");  // the empty prologue item counts
  // A limit on Word XML: the reader stops within its first part.
  std::vector<std::string> paragraphs(5000, "many words in a paragraph");
  paragraphs[0] = "first";
  const std::string docx = MakeDocx(paragraphs);
  OpenOptions limited;
  limited.maxLength = 12;
  auto x = OpenDocument(docx.data(), docx.size(), "", limited);
  EXPECT_TRUE(x->TextTruncated());
  EXPECT_EQ(Utf16ToUtf8(x->Text().Item(0)), "first\r\nmany ");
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
    EXPECT_TRUE(d->Text().Item(0) == whole.substr(0, static_cast<size_t>(limit))) << limit;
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
  EXPECT_EQ(message([] { OpenDocument("plain words", 11, "note.txt"); }), "Unknown document format");
  OpenOptions bad;
  bad.type = "nonsense";
  EXPECT_EQ(message([&] { OpenDocument(book.data(), book.size(), "", bad); }), "Unknown document type nonsense");
  EXPECT_EQ(message([] { OpenDocument("/nonexistent/x.doc"); }), "File /nonexistent/x.doc is not found.");
  for (const auto& row : Readers()) {
    if (row.create) continue;
    TDocument d;
    EXPECT_NE(message([&] { d.Open("no signature", 12, std::string("f") + row.extensions[0]); }).find(row.description),
              std::string::npos);
    EXPECT_EQ(d.Type(), row.type);
    EXPECT_EQ(d.Reader(), nullptr);
  }
  // The format table is public: names and extensions.
  ASSERT_NE(FindReaderByExtension("A.ODT"), nullptr);
  EXPECT_EQ(std::string(FindReaderByExtension("A.ODT")->type), "odt");
  EXPECT_EQ(FindReaderByExtension("noext"), nullptr);
}
