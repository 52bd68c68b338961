#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <sstream>

#include "builders/PalmDocWriter.h"
#include "builders/WellFormed.h"
#include "framework/CodePages.h"
#include "legacy/MSPalmDoc.h"

using namespace vextrel;
using namespace vextrel::builders;

namespace {

std::u16string Load(TPalmDocFile& doc, const std::string& bytes) {
  TMemoryStream s(bytes);
  doc.LoadFromStream(s);
  return doc.DocumentText().GetTextStr();
}

std::string Decompress(const std::string& src) {
  return TPalmDocFile::DecompressText(src, static_cast<uint16_t>(src.size()), 4096);
}

}  // namespace

TEST(PalmDoc, DecompressionCodes) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"\x41\xC2", "A B"},
      {std::string("\x61\x80\x0A", 3), "aaaaaa"},              // distance 1, length 5: overlapping copy
      {std::string("x\0y", 3), "x y"},                         // a zero byte is a space
      {std::string("\x03\x01\xFF\x80z", 5), "\x01\xFF\x80z"},  // literal run
      {std::string("ab\x80\x11", 4), "abab\x61"},              // distance 2, length 4 ... ends
      // Malformed: runs and references that reach past the input or the output.
      {std::string("\x08"
                   "ab",
                   3),
       "ab"},
      {std::string("a\x80", 2), "a"},
      {std::string("\x80\x08", 2), ""},    // distance 1 with no output yet
      {std::string("a\x80\x00", 3), "a"},  // distance 0
  };
  // "ab" then distance 2 length 4 gives "ab" "abab", the last case of the table row above
  cases[4].out = "ababab";
  for (const auto& c : cases) EXPECT_EQ(Decompress(c.in), c.out) << ::testing::PrintToString(c.in);
}

TEST(PalmDoc, CompressorRoundTrip) {
  std::string text;
  for (int i = 0; i < 300; ++i) text += "Line " + std::to_string(i) + " caf\xE9 \x01\x02 na\xEFve\n";
  std::string c = PalmDocCompress(text);
  EXPECT_LT(c.size(), text.size());
  EXPECT_EQ(Decompress(c), text);
}

TEST(PalmDoc, RejectsOtherDatabases) {
  for (auto tc : {std::pair<const char*, const char*>{"TEXt", "XXXX"}, {"PNRD", "REAd"}, {"BOOK", "MOBI"}}) {
    PalmDocOptions o;
    o.type = tc.first;
    o.creator = tc.second;
    TPalmDocFile doc;
    doc.DocumentText().Add(u"old");
    try {
      Load(doc, MakePalmDoc("text", o));
      FAIL() << "accepted " << tc.first << tc.second;
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "Not valid PalmDoc text file.");
    }
    EXPECT_EQ(doc.DocumentText().Count(), 0);
  }
}

TEST(PalmDoc, RecordBoundariesKeepTheBooksLineBreaks) {
  // Records split inside a word and inside a CR LF pair.
  std::vector<std::string> recs = {"Hello wo", "rld\r", "\nsecond line\nthi", "rd"};
  TPalmDocFile doc;
  EXPECT_EQ(Load(doc, MakePalmDocRecords(recs, 1)), u"\r\nHello world\r\nsecond line\r\nthird\r\n\r\n");
  EXPECT_EQ(doc.TextRecordCount(), 4);
  EXPECT_EQ(doc.Header().numRecords, 5);
  EXPECT_EQ(doc.Compression(), 1);
}

TEST(PalmDoc, EmptyBookHasPrologueAndEpilogueOnly) {
  TPalmDocFile doc;
  Load(doc, MakePalmDocRecords({}, 2));
  ASSERT_EQ(doc.DocumentText().Count(), 2);
  EXPECT_EQ(doc.DocumentText().Get(0), u"");
  EXPECT_EQ(doc.DocumentText().Get(1), u"");
}

TEST(PalmDoc, CompressedPeanutAndCodePage) {
  std::string text = "Caf\xE9 au lait\nZ\xFCrich\n";
  for (bool peanut : {false, true}) {
    PalmDocOptions o;
    o.peanut = peanut;
    o.recordSize = 7;
    TPalmDocFile doc;
    EXPECT_EQ(Load(doc, MakePalmDoc(text, o)), u"\r\nCaf\u00E9 au lait\r\nZ\u00FCrich\r\n\r\n");
    EXPECT_EQ(doc.IsPeanutFile(), peanut);
  }
  SetAnsiCodePage(1251);
  TPalmDocFile doc;
  EXPECT_EQ(Load(doc, MakePalmDoc("\xCF\xF0\xE8\xE2\xE5\xF2")),
            u"\r\n\u041F\u0440\u0438\u0432\u0435\u0442\r\n\r\n");
  SetAnsiCodePage(1252);
}

TEST(PalmDoc, MarkupIsEscapedAndLinesEnded) {
  std::string book = MakePalmDoc("a <b> & {c} \\d\nnext");
  TPalmDocFile html;
  html.SetTextFormating(tfHTML);
  std::u16string h = Load(html, book);
  EXPECT_NE(h.find(u"a &lt;b&gt; &amp; {c} \\d<br>\r\nnext\r\n"), std::u16string::npos);
  EXPECT_EQ(h.find(u"<b>"), std::u16string::npos);
  TPalmDocFile rtf;
  rtf.SetTextFormating(tfRTF);
  std::u16string r = Load(rtf, book);
  EXPECT_NE(r.find(u"a <b> & \\{c\\} \\\\d\\par\r\nnext\r\n"), std::u16string::npos);
  EXPECT_EQ(r.substr(0, 5), u"{\\rtf");
  EXPECT_EQ(r.substr(r.size() - 3), u"}\r\n");
}

TEST(PalmDoc, LimitStopsAtTheNextRecordBoundary) {
  std::vector<std::string> recs = {"aaaa\n", "bbbb\n", "cccc\n", "dddd\n"};
  TPalmDocFile doc;
  doc.SetMaxTextLength(6);
  // The limit is reached in the second record; the third is never read, so a third record
  // whose bytes lie beyond the end of the file raises nothing.
  std::string book = MakePalmDocRecords(recs, 1);
  Load(doc, book);
  EXPECT_EQ(doc.DocumentText().Count(), 1);
  // The limit counts the book's characters, not its line ends: the cut line ends its item,
  // and the (empty) epilogue follows.
  EXPECT_EQ(doc.DocumentText().Get(0), u"\r\naaaa\r\nbb\r\n\r\n");
  EXPECT_TRUE(doc.TextTruncated());
}

// Cut at any length, HTML and RTF keep their epilogue; control characters of the book never
// reach the output.
TEST(PalmDoc, LimitGivesWellFormedHtmlAndRtf) {
  const std::string book = MakePalmDocRecords({"one <&>\n{two}\x01\n", "thr",
                                               "ee\x0B"
                                               "four\nfive\n"},
                                              1);
  for (int n = 1; n <= 30; ++n) {
    for (TMSTextFormating f : {tfHTML, tfRTF}) {
      TPalmDocFile doc;
      doc.SetTextFormating(f);
      doc.SetMaxTextLength(n);
      const std::u16string out = Load(doc, book);
      EXPECT_EQ(f == tfHTML ? HtmlProblem(out) : RtfProblem(out), "") << n << " " << f;
      EXPECT_EQ(out.find(u'\x01'), std::u16string::npos);
      if (n <= 25 || n == 30) {
        EXPECT_EQ(doc.TextTruncated(), n != 30) << n;  // 26 characters of text
      }
    }
  }
  TPalmDocFile plain;
  EXPECT_EQ(Load(plain, book), u"\r\none <&>\r\n{two}\r\nthree\r\nfour\r\nfive\r\n\r\n");
}

TEST(PalmDoc, TruncatedAndHostileFiles) {
  std::string good = MakePalmDoc("some text\nmore text\n");
  // A header cut short raises the stream's read error.
  for (size_t n : {0, 10, 77, 80}) {
    TPalmDocFile doc;
    EXPECT_THROW(Load(doc, good.substr(0, n)), EReadError) << n;
  }
  // Offsets beyond the end, records ending before they start, 65535 records announced.
  std::string bad = good;
  bad[78 + 8 + 0] = '\x7F';  // record 1 starts far beyond the end
  TPalmDocFile doc;
  EXPECT_NO_THROW(Load(doc, bad));
  std::string many = good;
  many[76] = '\xFF';
  many[77] = '\xFF';
  TPalmDocFile doc2;
  EXPECT_THROW(Load(doc2, many), EReadError);  // the record list ends early
}

TEST(PalmDoc, LoadFromFileReportsMissingFile) {
  TPalmDocFile doc;
  try {
    doc.LoadFromFile("/nonexistent/book.pdb");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "File /nonexistent/book.pdb is not found.");
  }
}

TEST(PalmDoc, CorpusBooksMatchTheirReferences) {
  std::string dir = std::string(VEXTREL_CORPUS_DIR) + "/pdb";
  DIR* d = opendir(dir.c_str());
  if (!d) GTEST_SKIP() << "no corpus";
  int checked = 0;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n.size() < 4 || n.substr(n.size() - 4) != ".pdb") continue;
    std::ifstream ref(dir + "/" + n + ".ref.txt", std::ios::binary);
    if (!ref) continue;
    std::stringstream ss;
    ss << ref.rdbuf();
    TPalmDocFile doc;
    doc.LoadFromFile(dir + "/" + n);
    std::string got = Utf16ToUtf8(doc.DocumentText().GetTextStr());
    std::string clean;
    for (size_t i = 0; i < got.size(); ++i)
      if (!(got[i] == '\r' && i + 1 < got.size() && got[i + 1] == '\n')) clean.push_back(got[i]);
    // The text between the empty prologue and epilogue lines.
    EXPECT_EQ(clean.substr(1, clean.size() - 2), ss.str()) << n;
    ++checked;
  }
  closedir(d);
  EXPECT_GT(checked, 0);
}

TEST(PalmDoc, DecodingThreadsGiveTheSameText) {
  // Lines of every length: some span several records, some records hold none or several,
  // blank lines and CR LF pairs fall on record boundaries.
  std::string text;
  unsigned seed = 12345;
  for (int i = 0; i < 3000; ++i) {
    seed = seed * 1103515245 + 12345;
    int len = (seed >> 16) % 9000 < 8000 ? (seed >> 16) % 90 : (seed >> 16) % 9000;
    for (int k = 0; k < len; ++k) text.push_back(static_cast<char>('a' + (k * 7 + i) % 26));
    text += (i % 5 == 0) ? "\r\n" : (i % 7 == 0) ? "\n\n" : " caf\xE9 <&>\n";
  }
  PalmDocOptions o;
  o.recordSize = 512;
  for (bool peanut : {false, true}) {
    o.peanut = peanut;
    std::string book = MakePalmDoc(text, o);
    for (auto fmt : {tfPlainText, tfHTML}) {
      for (int limit : {0, 70001}) {
        TPalmDocFile one, many;
        one.SetTextFormating(fmt);
        many.SetTextFormating(fmt);
        one.SetMaxTextLength(limit);
        many.SetMaxTextLength(limit);
        many.SetThreads(4);
        EXPECT_EQ(Load(one, book), Load(many, book)) << peanut << fmt << limit;
        EXPECT_EQ(one.TextTruncated(), many.TextTruncated());
      }
    }
  }
}

namespace {

// What a load gives a host: the items as cut, the warnings and the error.
struct Reading {
  std::vector<std::u16string> items;
  std::vector<std::string> warnings;
  std::string error;
  bool operator==(const Reading& o) const {
    return items == o.items && warnings == o.warnings && error == o.error;
  }
};

Reading Read(const std::string& book, int threads, TMSTextFormating fmt = tfPlainText) {
  TPalmDocFile doc;
  doc.SetThreads(threads);
  doc.SetTextFormating(fmt);
  Reading r;
  try {
    Load(doc, book);
  } catch (const Exception& e) {
    r.error = e.what();
  }
  for (int i = 0; i < doc.DocumentText().Count(); ++i) r.items.push_back(doc.DocumentText().Get(i));
  for (const TWarning& w : doc.Warnings()) r.warnings.push_back(WarningKindName(w.kind) + (": " + w.message));
  return r;
}

void PrintTo(const Reading& r, std::ostream* os) {
  *os << r.items.size() << " items, " << Utf16ToUtf8(r.items.empty() ? u"" : r.items.back()).substr(0, 40)
      << "... last; error \"" << r.error << "\"";
  for (const auto& w : r.warnings) *os << "; " << w;
}

std::string Joined(const Reading& r) {
  std::u16string s;
  for (const auto& item : r.items) s += item + u"\r\n";
  return Utf16ToUtf8(s);
}

// Points entry i of the record list at offset.
void SetOffset(std::string& book, size_t i, uint32_t offset) {
  for (int k = 0; k < 4; ++k) book[78 + 8 * i + k] = static_cast<char>(offset >> (24 - 8 * k));
}
uint32_t OffsetOf(const std::string& book, size_t i) {
  return GetU32BE(reinterpret_cast<const uint8_t*>(book.data()) + 78 + 8 * i);
}

}  // namespace

// A host sees the same items, warnings and error whatever the number of decoding threads,
// also where the record list is damaged or cut short.
TEST(PalmDoc, DecodingThreadsGiveTheSameReading) {
  // Lines that span records and records that hold several lines, for several batches.
  std::vector<std::string> recs;
  for (int i = 0; i < 300; ++i)
    recs.push_back(i % 3 ? "rec" + std::to_string(i) + " a\nb <" + std::to_string(i) : " no break ");
  const std::string sound = MakePalmDocRecords(recs, 1);
  std::string damaged = sound;
  SetOffset(damaged, 40, OffsetOf(sound, 10));  // overlaps records 10 to 39
  damaged[76] = damaged[77] = '\0';             // no records: 65535 announced, the list ends early
  for (const std::string* book : {&sound, static_cast<const std::string*>(&damaged)}) {
    for (TMSTextFormating fmt : {tfPlainText, tfHTML}) {
      const Reading one = Read(*book, 1, fmt);
      for (int threads : {2, 3, 8}) EXPECT_EQ(Read(*book, threads, fmt), one) << threads << " " << fmt;
    }
  }
  const Reading cut = Read(damaged, 1);
  EXPECT_EQ(cut.error, "Stream read error");
  EXPECT_EQ(cut.warnings.size(), 2u);
  // The text before the failure keeps its last line, which no line feed ended.
  const std::string text = Joined(cut);
  EXPECT_EQ(text.substr(text.size() - 18), "rec298 a\r\nb <298\r\n");
}

// Records read beyond what the format allows (before the record before them ends, beyond the
// file, past the record size) give the text of the sound ones and say what was left out.
TEST(PalmDoc, DamagedRecordsAreLeftOutWithAWarning) {
  const std::vector<std::string> recs = {"one\n", "two\n", "three\n", "four\n"};
  const std::string book = MakePalmDocRecords(recs, 1);
  PalmDocOptions small;
  small.recordSize = 4;
  struct Case {
    const char* name;
    std::string book;
    std::string text;
    std::vector<std::string> warnings;
  } cases[] = {
      {"sound", book, "\r\none\r\ntwo\r\nthree\r\nfour\r\n\r\n", {}},
      {"overlap",
       book,
       "\r\none\r\nfour\r\n\r\n",
       {"skipped: the record list is damaged: text records that end before they start or overlap the one "
        "before, left out: 2"}},
      // The record before one beyond the end runs to the end of the file.
      {"beyond",
       book,
       "\r\none\r\ntwo\r\nthree\r\nfour\r\n\r\n",
       {"incomplete: text records that lie beyond the end of the file, their text lost: 1"}},
      {"record size",
       MakePalmDocRecords(recs, 1, small),
       "\r\none\r\ntwo\r\nthrefour\r\n\r\n",
       {"skipped: text records longer than the book's record size of 4 bytes, the bytes past it left out: 2"}},
      {"record size, compressed",
       MakePalmDocRecords({PalmDocCompress("abcabcabc\n"), "d\n"}, 2, small),
       "\r\nabcad\r\n\r\n",
       {"skipped: text records longer than the book's record size of 4 bytes, the bytes past it left out: 1"}},
  };
  SetOffset(cases[1].book, 3, OffsetOf(book, 1));
  SetOffset(cases[2].book, 4, 0x7FFFFFF0);
  for (const Case& c : cases) {
    for (int threads : {1, 3}) {
      const Reading r = Read(c.book, threads);
      EXPECT_EQ(Joined(r), c.text) << c.name;
      EXPECT_EQ(r.warnings, c.warnings) << c.name;
    }
  }
  // A Peanut Press book states no record size: its records are not cut.
  small.peanut = true;
  EXPECT_EQ(Joined(Read(MakePalmDocRecords(recs, 1, small), 1)), "\r\none\r\ntwo\r\nthree\r\nfour\r\n\r\n");
}
