/*
 * Exercises the shared framework layer: the wide string list, the document base class with its
 * limits, events and warnings, code page conversion, streams, small utilities and run-time library
 * loading. Each test builds its own objects and compares exact results, so the expected literals
 * serve as the specification of formats such as the RTF and HTML prologues. The ANSI code page is
 * the one setting that outlives an object here: the conversion test changes it and must put it
 * back. Files come from TempFile, and the test that asks for one also removes it.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>

#include "framework/CodePages.h"
#include "framework/KxWUtils.h"
#include "framework/MSWBase.h"
#include "framework/MSW_Sum.h"
#include "framework/SharedLibrary.h"

using namespace vextrel;

namespace {
// A component that records what reaches its loading operations.
class Probe : public TMSWBaseDocument {
 public:
  // Starts at -1 so that a load beginning at offset 0 differs from no load at all.
  int64_t startedAt = -1;
  // The base loader runs first, so the recorded position is the one it leaves behind. The offsets
  // expected in LoadingProtocol therefore also require that the base loader reads nothing of the
  // payload.
  void LoadFromStream(TStream& s) override {
    TMSWBaseDocument::LoadFromStream(s);
    startedAt = s.Position();
  }
};

// mkstemp writes the final name over the X characters, which is why the name is a writable array.
// A short write is reported as a non-fatal failure and the path is still returned. The caller owns
// the file and has to unlink it.
std::string TempFile(const std::string& content) {
  char name[] = "/tmp/vextrel-test-XXXXXX";
  int fd = mkstemp(name);
  if (write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) ADD_FAILURE();
  close(fd);
  return name;
}
}  // namespace

TEST(TWideStrings, InsertPutGetAndJoin) {
  TWideStrings l;
  l.Insert(0, u"a");
  EXPECT_THROW(l.Insert(-1, u"x"), Exception);
  // Valid positions run from 0 to Count, so with one item 1 would append and 2 is refused. A
  // refused insert leaves the list unchanged.
  EXPECT_THROW(l.Insert(2, u"x"), Exception);
  EXPECT_EQ(l.Count(), 1);
  // Put inserts instead of overwriting: [a] becomes [x, a] and the count rises to 2.
  l.Put(0, u"x");
  EXPECT_EQ(l.Count(), 2);
  EXPECT_EQ(l.Get(0), u"x");
  EXPECT_EQ(l.Get(1), u"a");
  // Unlike Insert, Get answers an index outside the list with an empty string, below zero as well
  // as past the end.
  EXPECT_EQ(l.Get(5), u"");
  EXPECT_EQ(l.Get(-1), u"");
  TWideStrings j;
  EXPECT_EQ(j.GetTextStr(), u"");
  j.Add(u"a");
  j.Add(u"");
  EXPECT_EQ(j.GetTextStr(), u"a\r\n\r\n");
}

TEST(TWideStrings, SearchAndSave) {
  TWideStrings l;
  l.Add(u"Abc");
  l.Add(u"\u00C9t\u00E9");
  EXPECT_EQ(l.IndexOf(u"abc"), -1);
  EXPECT_EQ(l.IndexOfIgnoreCase(u"abc"), 0);
  EXPECT_EQ(l.IndexOfIgnoreCase(u"\u00E9T\u00C9"), 1);
  // Ordering ignores case: by code unit, B (0x42) would come before a (0x61).
  EXPECT_LT(TWideStrings::WideCompareText(u"a", u"B"), 0);

  TWideStrings empty;
  TMemoryStream u, a;
  empty.SaveToStream(u);
  // The byte order mark is written even when there are no items, whereas the ANSI form of an empty
  // list is zero bytes.
  EXPECT_EQ(u.Data(), "\xFF\xFE");
  empty.SetSaveAsUnicode(false);
  empty.SaveToStream(a);
  EXPECT_EQ(a.Data(), "");

  TMemoryStream u2, a2;
  l.SaveToStream(u2);
  // The length is given because the literal holds NUL bytes that would otherwise end it early. It
  // is 2 bytes of mark plus two lines of 5 UTF-16 units each: 2 + 10 + 10 = 22.
  EXPECT_EQ(u2.Data(), std::string("\xFF\xFE"
                                   "A\0b\0c\0\r\0\n\0\xC9\0t\0\xE9\0\r\0\n\0",
                                   22));
  l.SetSaveAsUnicode(false);
  l.SaveToStream(a2);
  EXPECT_EQ(a2.Data(), "Abc\r\n\xC9t\xE9\r\n");
}

TEST(TMSWBaseDocument, Defaults) {
  TMSWBaseDocument d;
  EXPECT_EQ(d.TextFormating(), tfPlainText);
  EXPECT_EQ(d.MaxTextLength(), 0);
  EXPECT_EQ(d.ParseItems().Bits(), 9);
  EXPECT_TRUE(d.ConvertSysCharacters());
  EXPECT_EQ(d.About(), "1.48");
  // The setter accepts a value and discards it, so the version string stays the same.
  d.SetAbout("2.0");
  EXPECT_EQ(d.About(), "1.48");
  EXPECT_EQ(d.DocumentText().Count(), 0);
  EXPECT_FALSE(d.IsPasswordProtected());
  EXPECT_EQ(d.GetTextStart(), u"");
  EXPECT_EQ(d.GetTextFinish(), u"");
}

// With a positive limit all text grows inside item 0 and carries its own CR LF pairs, which count
// towards the limit. The two additions make 8 + 6 = 14 characters: a limit of 10 leaves room for
// "gh", 7 cuts between CR and LF, and 14 holds everything yet still reports truncation. A limit of
// 0 means no limit, and each addition becomes an item of its own.
TEST(TMSWBaseDocument, AddTextWithLimit) {
  struct Case {
    int limit;
    std::u16string item;
    bool truncated;
  } cases[] = {
      {0, u"", false},
      {10, u"abcdef\r\ngh", true},
      {100, u"abcdef\r\nghij\r\n", false},
      {14, u"abcdef\r\nghij\r\n", true},
      {7, u"abcdef\r", true},
  };
  for (const auto& c : cases) {
    TMSWBaseDocument d;
    d.SetMaxTextLength(c.limit);
    d.AddText(u"abcdef", d.DocumentText());
    d.AddText(u"ghij", d.DocumentText());
    if (c.limit == 0) {
      EXPECT_EQ(d.DocumentText().Count(), 2);
      continue;
    }
    ASSERT_EQ(d.DocumentText().Count(), 1) << c.limit;
    EXPECT_EQ(d.DocumentText().Get(0), c.item) << c.limit;
    EXPECT_EQ(d.TextTruncated(), c.truncated) << c.limit;
  }
  // Characters outside the ANSI code page survive the limit.
  TMSWBaseDocument d;
  d.SetMaxTextLength(100);
  d.AddText(u"\u4E2D\u6587 \u0416", d.DocumentText());
  EXPECT_EQ(d.DocumentText().Get(0), u"\u4E2D\u6587 \u0416\r\n");
}

TEST(TMSWBaseDocument, SinkSeesWhatTheListWouldHold) {
  for (int limit : {0, 9, 100}) {
    TMSWBaseDocument kept, streamed;
    kept.SetMaxTextLength(limit);
    streamed.SetMaxTextLength(limit);
    std::u16string seen;
    int items = 0;
    // Text passed to a sink is not stored, so the list stays empty while the handler collects the
    // pieces.
    streamed.DocumentText().SetSink([&](const std::u16string& s) {
      seen += s;
      if (limit <= 0) seen += u"\r\n";  // without a limit each item is followed by CR LF when joined
      ++items;
    });
    TWideStrings other;  // an auxiliary list of the same component keeps its own count
    for (auto* d : {&kept, &streamed}) {
      d->AddText(u"abcdef", d->DocumentText());
      d->AddText(u"xy", other);
      d->AddText(u"ghij", d->DocumentText());
    }
    // GetTextStr adds a CR LF after the last item even when that item already ends in one, so the
    // kept text can be longer than what the sink saw. Comparing a prefix allows for that.
    EXPECT_EQ(seen, kept.DocumentText().GetTextStr().substr(0, seen.size())) << limit;
    // A limit of 9 yields 9 characters, that is "abcdef", CR LF and "g". The limits 0 and 100 both
    // yield the full 14, and the text added to the other list uses up none of it.
    EXPECT_EQ(seen.size(), limit > 0 ? std::min<size_t>(limit, 14) : 14u) << limit;
    EXPECT_EQ(streamed.DocumentText().Count(), 0);
    EXPECT_GT(items, 0);
  }
}

TEST(TMSWBaseDocument, AddTextIsLinear) {
  // A million additions under a large limit stay fast because the item grows in place.
  TMSWBaseDocument d;
  d.SetMaxTextLength(50000000);
  // Each call adds 4 letters and CR LF, so the total is 6,000,000 characters, well below the
  // limit.
  for (int i = 0; i < 1000000; ++i) d.AddText(u"word", d.DocumentText());
  EXPECT_EQ(d.DocumentText().Get(0).size(), 6000000u);
  EXPECT_FALSE(d.TextTruncated());
}

TEST(TMSWBaseDocument, ProloguesAndEpilogues) {
  TMSWBaseDocument d;
  d.SetTextFormating(tfRTF);
  std::u16string r = d.GetTextStart();
  // The RTF prologue is compared in pieces: the first 30 characters, a middle run that stops at
  // the creation year, and the last 40. The date values themselves are left out of the comparison.
  EXPECT_EQ(r.substr(0, 30), u"{\\rtf1\\ansi\\ansicpg1252\\uc1\r\n{");
  EXPECT_NE(
      r.find(u"{\\*\\generator Vextrel Word Document Parser;}{\\info{\\operator Vextrel Word Document Parser}"
             u"{\\*\\company Vextrel Software}{\\creatim\\yr"),
      std::u16string::npos);
  EXPECT_EQ(r.substr(r.size() - 40), u"{\\title Vextrel Word Document Parser}}\r\n");
  EXPECT_EQ(d.GetTextFinish(), u"\r\n}");
  d.SetTextFormating(tfHTML);
  EXPECT_EQ(
      d.GetTextStart(),
      u"<html>\r\n<head>\r\n<meta http-equiv=\"Content-Type\"\r\ncontent=\"text/html; charset=windows-1252\">\r\n"
      u"<meta name=\"GENERATOR\" content=\"Vextrel Word Document Parser\">\r\n"
      u"<title>Vextrel Word Document Parser</title>\r\n</head>\r\n\r\n<body bgcolor=\"#FFFFFF\">\r\n");
  EXPECT_EQ(d.GetTextFinish(), u"\r\n</body>\r\n</html>");
  // The handlers receive the text by reference and may empty or replace it; what they leave there
  // is what the getters return, whatever the format.
  d.OnBeforeText = [](TMSWBaseDocument&, std::u16string& t) { t.clear(); };
  d.OnAfterText = [](TMSWBaseDocument&, std::u16string& t) { t = u"end"; };
  EXPECT_EQ(d.GetTextStart(), u"");
  EXPECT_EQ(d.GetTextFinish(), u"end");
}

TEST(TMSWBaseDocument, LoadingProtocol) {
  Probe p;
  // The stream is 4 signature bytes, 8 zero bytes and 4 bytes of data. Loading has to begin at 12,
  // just behind this header; a stream without the signature is loaded from 0.
  auto bdoc = TMemoryStream(std::string("BDOC\0\0\0\0\0\0\0\0data", 16));
  p.LoadFromOLEStream(bdoc);
  EXPECT_EQ(p.startedAt, 12);
  auto plain = TMemoryStream(std::string("PK\3\4 other data"));
  p.LoadFromOLEStream(plain);
  EXPECT_EQ(p.startedAt, 0);
  // Two bytes are fewer than the signature needs. The check must cope with the short read and
  // rewind, or the load would start at the wrong place.
  auto tiny = TMemoryStream(std::string("ab"));
  p.LoadFromOLEStream(tiny);
  EXPECT_EQ(p.startedAt, 0);

  // Execute: events around LoadFromFile; a failing load skips OnAfterExecute and clears nothing.
  std::string events;
  p.OnBeforeExecute = [&](TMSWBaseDocument&) { events += "before "; };
  p.OnAfterExecute = [&](TMSWBaseDocument&) { events += "after"; };
  p.DocumentText().Add(u"kept");
  p.SetFileName("/no/such/file.doc");
  try {
    p.Execute();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "File /no/such/file.doc is not found.");
  }
  EXPECT_EQ(events, "before ");
  EXPECT_EQ(p.DocumentText().Count(), 1);
  std::string f = TempFile("x");
  p.SetFileName(f);
  p.Execute();
  // The log is not reset between the two runs, so the first "before" belongs to the failed load.
  EXPECT_EQ(events, "before before after");
  unlink(f.c_str());
}

TEST(TMSWBaseDocument, WarningsAreKeptOnceBoundedAndClearedByALoad) {
  TMSWBaseDocument d;
  d.AddWarning(TWarningKind::Incomplete, "stopped at the table");
  d.AddWarning(TWarningKind::Skipped, "stopped at the table");  // another kind: kept
  // A repeat is dropped when both kind and message match an earlier entry, which leaves two of the
  // three.
  d.AddWarning(TWarningKind::Incomplete, "stopped at the table");
  ASSERT_EQ(d.Warnings().size(), 2u);
  EXPECT_EQ(d.Warnings()[1].kind, TWarningKind::Skipped);
  EXPECT_STREQ(WarningKindName(d.Warnings()[0].kind), "incomplete");
  // A hostile file cannot make the list grow without end.
  for (int i = 0; i < 10000; ++i) d.AddWarning(TWarningKind::Skipped, "part " + std::to_string(i));
  // The extra entry is the closing note that says more warnings were dropped.
  ASSERT_EQ(d.Warnings().size(), TMSWBaseDocument::kMaxWarnings + 1);
  EXPECT_EQ(d.Warnings().back().message, "further warnings left out");
  TMemoryStream empty;
  d.LoadFromStream(empty);
  EXPECT_TRUE(d.Warnings().empty());
}

TEST(TMSWBaseDocument, HtmlFontSizesAndEscaping) {
  // The pairs probe the edges of each band, for example 14 and 17 for "4". Sizes that belong to no
  // band, such as 10 to 13 or 36, give the string "-1".
  std::pair<int, const char*> sizes[] = {{6, "1"},   {7, "1"},   {8, "2"},  {9, "2"},   {10, "-1"},
                                         {12, "-1"}, {13, "-1"}, {14, "4"}, {17, "4"},  {18, "5"},
                                         {23, "5"},  {24, "6"},  {35, "6"}, {36, "-1"}, {5, "-1"}};
  for (auto [size, v] : sizes) EXPECT_EQ(GetHTMLFontSize(size), v) << size;
  EXPECT_EQ(Escaped(u"a<b>&\"{}\\", tfHTML), u"a&lt;b&gt;&amp;\"{}\\");
  // The third argument adds quotation marks to the escaped characters, as an attribute value
  // needs; without it they pass unchanged.
  EXPECT_EQ(Escaped(u"\"", tfHTML, true), u"&quot;");
  EXPECT_EQ(Escaped(u"a<b>&{}\\", tfRTF), u"a<b>&\\{\\}\\\\");
  EXPECT_EQ(Escaped(u"a<b>", tfPlainText), u"a<b>");
}

TEST(CodePages, Conversions) {
  EXPECT_EQ(AnsiToUnicode("\x80\xE9\x9F", 1252), u"\u20AC\u00E9\u0178");
  EXPECT_EQ(AnsiToUnicode("\xC0\xFF", 1251), u"\u0410\u044F");
  EXPECT_EQ(AnsiToUnicode("\xE0", 1255), u"\u05D0");
  EXPECT_EQ(AnsiToUnicode("\xB9", 28592), u"\u0161");
  EXPECT_EQ(AnsiToUnicode("\x82\xA0", 932), u"\u3042");
  EXPECT_EQ(AnsiToUnicode("\xC4\xE3", 936), u"\u4F60");
  EXPECT_EQ(AnsiToUnicode("\xA4\x40", 950), u"\u4E00");
  // A character the code page cannot express becomes a question mark, here the Chinese one, while
  // the euro sign maps to 0x80.
  EXPECT_EQ(UnicodeToAnsi(u"\u20AC\u4E2D", 1252), "\x80?");
  EXPECT_EQ(Utf8ToUtf16("a\xC3\xA9\xF0\x9F\x98\x80"), u"a\u00E9\U0001F600");
  // An invalid byte and a sequence cut off by the end each become one U+FFFD, and decoding carries
  // on after them. The literal is split because b is a hex digit and would be taken into the
  // escape.
  EXPECT_EQ(Utf8ToUtf16("a\xFF"
                        "b\xC3"),
            u"a\uFFFDb\uFFFD");
  EXPECT_EQ(Utf16ToUtf8(u"\u00E9\U0001F600"), "\xC3\xA9\xF0\x9F\x98\x80");
  // A surrogate without its partner has no UTF-8 form and is written as U+FFFD.
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
  EXPECT_EQ(CodePageFromName("Windows-1251"), 1251);
  EXPECT_EQ(CodePageFromName("ISO-8859-2"), 28592);
  EXPECT_EQ(CodePageFromName("UTF-8"), 65001);
  EXPECT_EQ(CodePageFromName("x-unknown"), 0);
  // An unknown code page is refused and the current one stays in force.
  EXPECT_FALSE(SetAnsiCodePage(12345));
  EXPECT_EQ(GetAnsiCodePage(), 1252);
  EXPECT_TRUE(SetAnsiCodePage(1250));
  EXPECT_EQ(GetAnsiCodePage(), 1250);
  TMSWBaseDocument d;
  d.SetTextFormating(tfHTML);
  EXPECT_NE(d.GetTextStart().find(u"charset=windows-1250"), std::u16string::npos);
  // Must be restored: other tests expect windows-1252 in the prologues, and the run order can be
  // shuffled. The checks above are EXPECTs, so a failure there does not skip this line.
  SetAnsiCodePage(1252);
}

TEST(Streams, MemoryFileAndSubRanges) {
  TMemoryStream m(std::string("0123456789"));
  char buf[4];
  m.Seek(-3, soEnd);
  // Read may return less than asked, here the 3 bytes left of 4, while ReadBuffer throws unless it
  // gets all of them.
  EXPECT_EQ(m.Read(buf, 4), 3u);
  EXPECT_THROW(m.ReadBuffer(buf, 1), EReadError);
  EXPECT_THROW(m.Seek(-1, soBeginning), EReadError);
  // Seeking past the end is allowed and reads nothing; a position before the start throws.
  m.SetPosition(100);
  EXPECT_EQ(m.Read(buf, 4), 0u);
  // The window counts its own positions from 0. The parent stands at 100 at this point, so the
  // window must position it itself before reading.
  TSubStream sub(m, 2, 5);
  EXPECT_EQ(sub.Size(), 5);
  EXPECT_EQ(sub.ReadString(100), "23456");
  // The requested length is cut to what the parent holds: 10 - 8 = 2.
  TSubStream past(m, 8, 100);
  EXPECT_EQ(past.Size(), 2);

  std::string f = TempFile("hello file");
  TFileStream fs(f);
  EXPECT_EQ(fs.Size(), 10);
  ASSERT_NE(fs.Memory(), nullptr);
  fs.Seek(6, soBeginning);
  EXPECT_EQ(fs.ReadString(10), "file");
  unlink(f.c_str());
  EXPECT_THROW(TFileStream("/no/such/file"), EFOpenError);
}

TEST(KxWUtils, NumbersZipTestAndDates) {
  // Comma and point both serve as decimal separator, and a leading blank makes the whole text
  // invalid, which gives the default.
  EXPECT_EQ(StrToFloatDef("2,5", 0), 2.5);
  EXPECT_EQ(StrToFloatDef("2.5", 0), 2.5);
  EXPECT_EQ(StrToFloatDef("-1e3", 0), -1000);
  EXPECT_EQ(StrToFloatDef("x", 7), 7);
  EXPECT_EQ(StrToFloatDef(" 2", 7), 7);
  EXPECT_EQ(StrToFloatDef("", 7), 7);
  std::string zip = TempFile("PK\x03\x04 whatever");
  std::string small = TempFile("PK");
  EXPECT_TRUE(FileIsZipArchive(zip));
  EXPECT_FALSE(FileIsZipArchive(small));
  EXPECT_THROW(FileIsZipArchive("/no/such"), EFOpenError);
  unlink(zip.c_str());
  unlink(small.c_str());

  // Dates count days from 30 December 1899, with the time as a fraction, so noon adds 0.5. Zero
  // doubles as "no date" and formats as an empty string.
  EXPECT_EQ(EncodeDateTime(1899, 12, 30), 0);
  EXPECT_EQ(EncodeDateTime(1900, 1, 1), 2);
  EXPECT_DOUBLE_EQ(EncodeDateTime(2009, 3, 5, 12), 39877.5);
  EXPECT_EQ(DateTimeToISO8601(EncodeDateTime(2009, 3, 5, 14, 7, 2)), "2009-03-05T14:07:02");
  EXPECT_EQ(DateTimeToISO8601(0), "");
}

TEST(SummaryInformation, AssignClearAndVisit) {
  TKxWordSummaryInformation a, b;
  a.Title = "T";
  a.Created = 40000.5;
  a.CharCount2 = 3;
  b.Assign(a);
  EXPECT_EQ(b.Title, "T");
  EXPECT_EQ(b.Created, 40000.5);
  int n = 0;
  b.ForEach([&](const char*, TKxWordSummaryInformation::Kind, const std::string&, double, int16_t) { ++n; });
  // Just three fields were set, so the visitor also reports those still at their defaults.
  EXPECT_EQ(n, 29);
  b.Clear();
  EXPECT_EQ(b.Title, "");
  EXPECT_EQ(b.Created, 0);
  EXPECT_EQ(b.CharCount2, 0);
}

// A library opened when first needed: its functions bound into a table, and the reason when it
// is not installed or lacks one of them (the feature's "not built in" message).
TEST(SharedLibrary, TablesAndWhyTheyAreMissing) {
  struct Zlib {
    const char* (*version)() = nullptr;
    int (*missing)() = nullptr;
  };
  auto table = [](const char* soname, bool withMissing) {
    // The loader returns the table together with a reason, which is empty on success. The last two
    // arguments are the reasons for a library that cannot be opened and for one that lacks a
    // function.
    return LoadLibraryTable<Zlib>(
        soname,
        [&](TSharedLibrary& lib, Zlib& f) {
          lib.Bind("zlibVersion", f.version);
          if (withMissing) lib.Bind("no_such_function_in_zlib", f.missing);
        },
        "not installed", "too old");
  };
  const auto ok = table("libz.so.1", false);
  EXPECT_EQ(ok.why, "");
  // Stops the test here if binding failed, since the next line calls through the pointer.
  ASSERT_NE(ok.functions.version, nullptr);
  EXPECT_STREQ(ok.functions.version(), zlibVersion());  // the library the program links
  const auto old = table("libz.so.1", true);
  EXPECT_EQ(old.why, "too old");
  EXPECT_EQ(old.functions.missing, nullptr);
  const auto absent = table("libvextrel-absent.so.0", false);
  EXPECT_EQ(absent.why, "not installed");
  EXPECT_EQ(absent.functions.version, nullptr);
}
