// VBA projects: decompression, the dir stream and the _VBA_PROJECT cache, the module
// sources of binary Word documents (the "Macros" storage) and of Word XML packages
// (word/vbaProject.bin).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "builders/Bytes.h"
#include "builders/CfbWriter.h"
#include "builders/VbaBuilder.h"
#include "builders/WordDocBuilder.h"
#include "builders/ZipWriter.h"
#include "framework/CodePages.h"
#include "word/KxWVBA.h"
#include "word/MSWord.h"
#include "word/MSWordX.h"

using namespace vextrel;
using namespace vextrel::testing;

namespace {

std::string Hex(const char* hex) {
  std::string out;
  for (const char* p = hex; p[0] && p[1];) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    out.push_back(char(std::stoi(std::string(p, 2), nullptr, 16)));
    p += 2;
  }
  return out;
}

bool Decompress(const std::string& in, std::string& out, uint64_t limit = uint64_t(1) << 30) {
  out.clear();
  return VBADecompress(reinterpret_cast<const uint8_t*>(in.data()), in.size(), out, limit);
}

// Source lines of a length that spans chunks and repeats enough to be compressed.
std::string LongSource(size_t size) {
  std::string s;
  for (int i = 0; s.size() < size; ++i)
    s += "    Debug.Print \"line " + std::to_string(i * 7919 % 1000) + "\"\r\n";
  s.resize(size);
  return s;
}

VbaProject TwoModules() {
  VbaProject p;
  p.modules.push_back({"ThisDocument", u"", "", "", "Attribute VB_Name = \"ThisDocument\"\r\n", false, 20});
  p.modules.push_back(
      {"Module1", u"", "", "", "Sub AutoOpen()\r\n  MsgBox \"hi\"\r\nEnd Sub\r\n", false, 300});
  return p;
}

// A Word 97 document with a project in its "Macros" storage.
std::string DocWith(const VbaProject& p, const std::u16string& text = u"Body text\r") {
  Word97Doc w;
  w.text = text;
  return w.Compound("", p.Streams("Macros/"));
}

struct Loaded {
  std::vector<std::u16string> macros;
  std::u16string text;
};

Loaded LoadDoc(const std::string& bytes, TKxWParseItems items = {wpiText, wpiVBA}) {
  TMSWordDocument d;
  d.SetParseItems(items);
  TMemoryStream m(bytes);
  d.LoadFromStream(m);
  Loaded r;
  for (int i = 0; i < d.Macros().Count(); ++i) r.macros.push_back(d.Macros().Item(i));
  r.text = d.DocumentText().GetTextStr();
  return r;
}

std::vector<std::u16string> Banner(const std::u16string& module, const std::u16string& source) {
  return {u"'===================================", u"'  Macro(s) from " + module,
          u"'===================================", source + u"\r\n"};
}

std::vector<std::u16string> Join(std::vector<std::u16string> a, const std::vector<std::u16string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

// Containers as the published compression writes them, and our own compressed and raw
// chunks across chunk boundaries.
TEST(VBADecompress, PublishedExamplesAndChunkKinds) {
  std::string out;
  EXPECT_TRUE(Decompress(
      Hex("01 19 B0 00 61 62 63 64 65 66 67 68 00 69 6A 6B 6C 6D 6E 6F 70 00 71 72 73 74 75 76 2E"), out));
  EXPECT_EQ(out, "abcdefghijklmnopqrstuv.");
  EXPECT_TRUE(
      Decompress(Hex("01 2F B0 00 23 61 61 61 62 63 64 65 82 66 00 70 61 67 68 69 6A 01 38 08 61 6B 6C 00 30 "
                     "6D 6E 6F 70 06 71 02 70 04 10 72 73 74 75 76 10 77 78 79 7A 00 3C"),
                 out));
  EXPECT_EQ(out, "#aaabcdefaaaaghijaaaaaklaaamnopqaaaaaaaaaaaarstuvwxyzaaa");

  const std::string src = LongSource(5000);
  for (bool raw : {false, true}) {
    for (bool literals : {false, true}) {
      SCOPED_TRACE(std::to_string(raw) + std::to_string(literals));
      const std::string packed = VbaCompress(src, raw, literals);
      EXPECT_TRUE(Decompress(packed, out));
      EXPECT_EQ(out.size(), 5000u);  // 4096 from the first chunk, 904 from the second
      EXPECT_EQ(out, src);
    }
  }
  // Exactly two chunks, the second raw too; a source of 0 bytes is an empty container.
  const std::string two = LongSource(8192);
  EXPECT_TRUE(Decompress(VbaCompress(two, true), out));
  EXPECT_EQ(out, two);
  EXPECT_TRUE(Decompress(VbaCompress(""), out));
  EXPECT_EQ(out, "");
}

// Damage stops the module where it begins, with what came before it.
TEST(VBADecompress, DamageKeepsWhatCameBefore) {
  std::string out;
  const std::string src = LongSource(6000);
  const std::string packed = VbaCompress(src);
  struct Case {
    const char* what;
    std::string data;
    std::string expect;
  };
  std::string badSignature = packed;
  badSignature[0] = '\x02';
  std::string badChunk = packed;
  // The second chunk's header follows the first chunk's bytes.
  const size_t second = 1 + 2 + (GetU16LE(reinterpret_cast<const uint8_t*>(packed.data()) + 1) & 0x0FFF) + 1;
  badChunk[second + 1] = char(badChunk[second + 1] & 0x8F);  // signature bits cleared
  const std::string rawPacked = VbaCompress(src, true);
  std::string tokenBefore = Hex("01 03 B0 01 00 00");  // a copy token as the first token
  std::vector<Case> cases = {
      {"empty", "", ""},
      {"bad container signature", badSignature, ""},
      {"bad chunk signature", badChunk, src.substr(0, 4096)},
      {"truncated compressed chunk", packed.substr(0, second - 40), ""},
      {"truncated raw chunk", rawPacked.substr(0, 3 + 1000), src.substr(0, 1000)},
      {"copy before the output", tokenBefore, ""},
      {"copy before the output, later", Hex("01 04 B0 02 61 00 10"), "a"},
      {"lone byte after a chunk", VbaCompress("abc") + "\x01", "abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(Decompress(c.data, out));
    if (std::string(c.what) == "truncated compressed chunk") {
      EXPECT_EQ(out, src.substr(0, out.size()));  // a prefix of the source
      EXPECT_GT(out.size(), 3000u);
    } else {
      EXPECT_EQ(out, c.expect);
    }
  }
  // The output limit cuts the source.
  EXPECT_FALSE(Decompress(packed, out, 100));
  EXPECT_LE(out.size(), 100u);
  EXPECT_EQ(out, src.substr(0, out.size()));
}

// The dir stream: modules with their stream names and offsets, references, the project's
// code page for the 8-bit names and the Unicode names where they are given; damage keeps
// the records before it.
TEST(VBADir, ModulesReferencesAndCodePage) {
  VbaProject p;
  p.codePage = 1251;
  p.modules.push_back({"\xCC\xEE\xE4\xF3\xEB\xFC", u"", "Module1", "", "", false, 11});
  p.modules.push_back({"ignored", u"\u041B\u0438\u0441\u04421", "Sheet", "", "", false, 12});
  TVBADirInfo info = ReadVBADir(p.Dir());
  EXPECT_TRUE(info.Complete);
  EXPECT_EQ(info.CodePage, 1251);
  ASSERT_EQ(info.References.size(), 1u);
  EXPECT_EQ(info.References[0].substr(0, 3), u"*\\G");
  ASSERT_EQ(info.Modules.size(), 2u);
  EXPECT_EQ(info.Modules[0].Name, u"\u041C\u043E\u0434\u0443\u043B\u044C");
  EXPECT_EQ(info.Modules[0].StreamName, u"Module1");
  EXPECT_EQ(info.Modules[0].SourceOffset, 11u);
  EXPECT_EQ(info.Modules[1].Name, u"\u041B\u0438\u0441\u04421");
  EXPECT_EQ(info.Modules[1].SourceOffset, 12u);

  // Cut inside the second module's records: the first module stays.
  const std::string dir = p.Dir();
  const size_t cut = dir.find("Sheet") + 2;
  info = ReadVBADir(dir.substr(0, cut));
  EXPECT_FALSE(info.Complete);
  ASSERT_EQ(info.Modules.size(), 2u);
  EXPECT_TRUE(info.Modules[0].HasOffset);
  EXPECT_FALSE(info.Modules[1].HasOffset);
  // A record longer than the stream, and one of huge size: nothing after them is read.
  std::string huge = dir.substr(0, 6);
  Append16(huge, 0x0019);
  Append32(huge, 0xFFFFFFF0u);
  info = ReadVBADir(huge);
  EXPECT_TRUE(info.Modules.empty());
  // An unknown code page falls back to the ANSI code page.
  p.codePage = 12345;
  EXPECT_EQ(ReadVBADir(p.Dir()).CodePage, 0);
}

// The _VBA_PROJECT cache: reference items first, module items reuse them in order.
TEST(VBADir, ProjectCacheReading) {
  VbaProject p = TwoModules();
  p.references.push_back("*\\G{00020430-0000-0000-C000-000000000046}#2.0#0#stdole2.tlb#OLE Automation");
  p.references.push_back("*\\CNormal");
  p.references.push_back("*\\CProject2");
  TVBAProjectItems items;
  ReadVBAProjectCache(p.Cache(), items);
  ASSERT_EQ(items.Count(), 4);
  EXPECT_EQ(items.Item(0).Reference.substr(0, 3), u"*\\G");
  EXPECT_EQ(items.Item(0).ModuleName, u"ThisDocument");
  EXPECT_EQ(items.Item(0).SourceOffset, 20u);
  EXPECT_EQ(items.Item(1).ModuleName, u"Module1");
  EXPECT_EQ(items.Item(1).StreamName, u"Module1");
  EXPECT_EQ(items.Item(1).SourceOffset, 300u);
  EXPECT_EQ(items.Item(3).Reference, u"*\\CProject2");
  EXPECT_TRUE(items.Item(3).ModuleName.empty());

  // Truncated inside the second module: only complete modules are taken.
  const std::string cache = p.Cache();
  for (size_t cut = 0; cut < cache.size(); ++cut) {
    TVBAProjectItems part;
    ReadVBAProjectCache(cache.substr(0, cut), part);
    ASSERT_LE(part.Count(), 4);
    for (int i = 0; i < part.Count(); ++i)
      if (!part.Item(i).ModuleName.empty()) {
        EXPECT_EQ(part.Item(i).SourceOffset, i == 0 ? 20u : 300u);
      }
  }
}

// The modules of a Word document come out under their banners, in the project's order,
// from the dir stream or (without one, or with a damaged one) from the cache.
TEST(TMSWordDocumentVBA, ModulesUnderTheirBanners) {
  const std::string big = LongSource(9000);
  VbaProject p = TwoModules();
  p.modules.push_back({"Big", u"", "", "", big, true, 64});
  const auto expected = Join(Join(Banner(u"ThisDocument", u"Attribute VB_Name = \"ThisDocument\"\r\n"),
                                  Banner(u"Module1", u"Sub AutoOpen()\r\n  MsgBox \"hi\"\r\nEnd Sub\r\n")),
                             Banner(u"Big", Utf8ToUtf16(big)));
  struct Case {
    const char* what;
    bool dir, cache, breakDir;
  } cases[] = {{"dir and cache", true, true, false},
               {"dir only", true, false, false},
               {"cache only", false, true, false},
               {"damaged dir, cache", true, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VbaProject q = p;
    q.withDir = c.dir;
    q.withCache = c.cache;
    std::vector<std::pair<std::string, std::string>> streams = q.Streams("Macros/");
    if (c.breakDir)
      for (auto& s : streams)
        if (s.first == "Macros/VBA/dir") s.second[0] = '\x07';
    Word97Doc w;
    w.text = u"Body text\r";
    Loaded r = LoadDoc(w.Compound("", streams));
    EXPECT_EQ(r.macros, expected);
    EXPECT_NE(r.text.find(u"Body text"), std::u16string::npos);
  }

  // Without wpiVBA nothing is read.
  EXPECT_TRUE(LoadDoc(DocWith(p), {wpiText}).macros.empty());
}

// Stream names match regardless of case; names and source are decoded in the project's
// code page; the project and its items replace the previous document's.
TEST(TMSWordDocumentVBA, CodePageCaseAndReload) {
  VbaProject p;
  p.codePage = 1251;
  p.modules.push_back({"\xCC\xEE\xE4\xF3\xEB\xFC", u"", "MODULE1", "Module1",
                       "' \xCF\xF0\xE8\xE2\xE5\xF2\r\nSub A()\r\nEnd Sub\r\n", false, 8});
  p.projectText = "Module=Module1\r\n";
  TMSWordDocument d;
  d.SetParseItems({wpiText, wpiVBA});
  TMemoryStream m(DocWith(p));
  d.LoadFromStream(m);
  ASSERT_EQ(d.Macros().Count(), 4);
  EXPECT_EQ(d.Macros().Item(1), u"'  Macro(s) from \u041C\u043E\u0434\u0443\u043B\u044C");
  EXPECT_EQ(d.Macros().Item(3), u"' \u041F\u0440\u0438\u0432\u0435\u0442\r\nSub A()\r\nEnd Sub\r\n\r\n");
  EXPECT_EQ(d.VBAProjectText(), "Module=Module1\r\n");
  EXPECT_EQ(d.VBAProjectItems().CodePage(), 1251);

  TMemoryStream m2(DocWith(TwoModules()));
  d.LoadFromStream(m2);
  EXPECT_EQ(d.Macros().Count(), 8);
  EXPECT_EQ(d.VBAProjectItems().Count(),
            2);  // one reference item reused by the first module, then the second
  EXPECT_EQ(d.VBAProjectItems().CodePage(), 1252);
}

// A damaged project never costs the document's text: broken streams, offsets past the end,
// a module stream that is missing, a "Macros" element that is not a project.
TEST(TMSWordDocumentVBA, DamagedProjectsKeepTheText) {
  VbaProject p = TwoModules();
  p.modules[1].cacheSize = 5;
  std::vector<std::pair<std::string, std::string>> streams = p.Streams("Macros/");
  std::vector<std::vector<std::pair<std::string, std::string>>> variants;
  variants.push_back({{"Macros/VBA/dir", "\x01"}, {"Macros/VBA/_VBA_PROJECT", "short"}});
  auto without = streams;
  without.erase(without.begin() + 3);  // ThisDocument's stream
  variants.push_back(without);
  auto cut = streams;
  cut.back().second.resize(12);  // Module1 cut inside its source
  variants.push_back(cut);
  auto offset = streams;
  offset.back().second.resize(4);  // the source offset lies past the end
  variants.push_back(offset);
  Word97Doc w;
  w.text = u"Kept\r";
  for (size_t i = 0; i < variants.size(); ++i) {
    SCOPED_TRACE(i);
    Loaded r = LoadDoc(w.Compound("", variants[i]));
    EXPECT_NE(r.text.find(u"Kept"), std::u16string::npos);
    for (size_t k = 0; k + 3 < r.macros.size(); k += 4) EXPECT_FALSE(r.macros[k + 3].empty());
  }
  // Only ThisDocument is left when Module1's stream is gone.
  auto gone = streams;
  gone.pop_back();
  EXPECT_EQ(LoadDoc(w.Compound("", gone)).macros,
            Banner(u"ThisDocument", u"Attribute VB_Name = \"ThisDocument\"\r\n"));
  // Module1 cut in its source: its first bytes are kept.
  Loaded c = LoadDoc(w.Compound("", cut));
  ASSERT_EQ(c.macros.size(), 8u);
  EXPECT_EQ(std::u16string(u"Sub AutoOpen()").substr(0, c.macros[7].size() - 2),
            c.macros[7].substr(0, c.macros[7].size() - 2));
}

// A macro-enabled Word XML package: the project in word/vbaProject.bin.
TEST(TMSWordXDocumentVBA, ModulesOfADocm) {
  VbaProject p = TwoModules();
  const std::string docm = p.Docm("Docm text");

  TMSWordXDocument d;
  d.SetParseItems({wpiText, wpiVBA});
  auto s = TMemoryStream::View(docm.data(), docm.size());
  d.LoadFromStream(*s);
  std::vector<std::u16string> macros;
  for (int i = 0; i < d.Macros().Count(); ++i) macros.push_back(d.Macros().Item(i));
  EXPECT_EQ(macros, Join(Banner(u"ThisDocument", u"Attribute VB_Name = \"ThisDocument\"\r\n"),
                         Banner(u"Module1", u"Sub AutoOpen()\r\n  MsgBox \"hi\"\r\nEnd Sub\r\n")));
  EXPECT_NE(d.DocumentText().GetTextStr().find(u"Docm text"), std::u16string::npos);
  EXPECT_EQ(d.VBAProjectItems().Count(), 2);

  // A damaged project part: the text stays, no macros.
  builders::ZipWriter bad;
  bad.Add("word/document.xml",
          "<w:document><w:body><w:p><w:r><w:t>Still</w:t></w:r></w:p></w:body></w:document>");
  bad.Add("word/vbaProject.bin", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1garbage", 15));
  const std::string badDocm = bad.Finish();
  auto s2 = TMemoryStream::View(badDocm.data(), badDocm.size());
  d.LoadFromStream(*s2);
  EXPECT_EQ(d.Macros().Count(), 0);
  EXPECT_NE(d.DocumentText().GetTextStr().find(u"Still"), std::u16string::npos);
  // Without wpiVBA the part is not read.
  d.SetParseItems({wpiText});
  auto s3 = TMemoryStream::View(docm.data(), docm.size());
  d.LoadFromStream(*s3);
  EXPECT_EQ(d.Macros().Count(), 0);
}

// The corpus document with macros: both modules, from the dir stream and from the cache.
TEST(TMSWordDocumentVBA, CorpusSimpleMacro) {
  const std::string path = std::string(VEXTREL_CORPUS_DIR) + "/doc/poi-SimpleMacro.doc";
  struct stat st;
  if (stat(path.c_str(), &st) != 0) GTEST_SKIP() << "no corpus at " << path;
  TMSWordDocument d;
  d.SetParseItems({wpiText, wpiVBA});
  d.LoadFromFile(path);
  const std::u16string macros = d.Macros().GetTextStr();
  EXPECT_NE(macros.find(u"'  Macro(s) from Module1"), std::u16string::npos);
  EXPECT_NE(macros.find(u"'  Macro(s) from ThisDocument"), std::u16string::npos);
  EXPECT_NE(
      macros.find(
          u"    ActiveDocument.Paragraphs(1).Range.Text = \"This is a macro word processing document\"\r\n"
          u"End Sub"),
      std::u16string::npos);
  EXPECT_NE(d.VBAProjectText().find("Module=Module1"), std::string::npos);

  // The cache alone names the same modules at the same offsets.
  std::unique_ptr<TOleStorage> root = TOleStorage::OpenFile(path);
  std::unique_ptr<TOleStorage> vba = root->OpenChildStorage("Macros")->OpenChildStorage("VBA");
  std::unique_ptr<TStream> cache = vba->OpenChildStream("_VBA_PROJECT");
  TVBAProjectItems items;
  ReadVBAProjectCache(cache->ReadRest(), items);
  std::vector<std::pair<std::u16string, uint32_t>> fromCache, fromDir;
  for (int i = 0; i < items.Count(); ++i)
    if (!items.Item(i).ModuleName.empty())
      fromCache.emplace_back(items.Item(i).ModuleName, items.Item(i).SourceOffset);
  for (int i = 0; i < d.VBAProjectItems().Count(); ++i)
    if (!d.VBAProjectItems().Item(i).ModuleName.empty())
      fromDir.emplace_back(d.VBAProjectItems().Item(i).ModuleName, d.VBAProjectItems().Item(i).SourceOffset);
  EXPECT_EQ(fromCache, fromDir);
  EXPECT_EQ(fromDir.size(), 2u);
}

// The command line writes the modules after the text with --macros (escaped for HTML), and
// in the json "macros" list; a .docm the same way.
TEST(VBACli, MacrosFollowTheText) {
  char tmpl[] = "/tmp/vextrel-vba-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  VbaProject p;
  p.modules.push_back({"Module1", u"", "", "", "If a < b Then Beep\r\n", false, 4});
  auto write = [&](const std::string& name, const std::string& data) {
    std::ofstream(dir + "/" + name, std::ios::binary) << data;
    return dir + "/" + name;
  };
  const std::string doc = write("m.doc", DocWith(p));
  const std::string docm = write("m.docm", p.Docm("Body text"));
  auto run = [&](const std::string& args) {
    const std::string out = dir + "/out";
    EXPECT_EQ(std::system((std::string("'") + VEXTREL_CLI_PATH + "' " + args + " >'" + out + "'").c_str()),
              0);
    std::ifstream f(out, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  };
  const std::string banner =
      "'===================================\n'  Macro(s) from Module1\n'===================================\n";
  for (const std::string& file : {doc, docm}) {
    SCOPED_TRACE(file);
    const std::string text = run("'" + file + "'");
    EXPECT_EQ(text.substr(0, 10), "Body text\n");
    EXPECT_EQ(run("--macros '" + file + "'"), text + banner + "If a < b Then Beep\n\n\n");
    EXPECT_NE(run("-f html --macros '" + file + "'").find("If a &lt; b Then Beep"), std::string::npos);
    EXPECT_NE(run("--json --macros '" + file + "'").find("\"macros\": \"'===="), std::string::npos);
  }
  std::system(("rm -rf '" + dir + "'").c_str());
}
