#include <gtest/gtest.h>

#include "framework/CodePages.h"
#include "framework/MSW_CP.h"

using namespace vextrel;

TEST(MSW_CP, UnicodeBlocksAreOrderedAndBounded) {
  EXPECT_EQ(UnicodeBlocks[0].Name, "Basic Latin");
  EXPECT_EQ(UnicodeBlocks[0].Last, 0x007F);
  for (int i = 1; i < kUnicodeBlockCount; ++i) {
    EXPECT_LE(UnicodeBlocks[i].First, UnicodeBlocks[i].Last) << UnicodeBlocks[i].Name;
    EXPECT_GT(UnicodeBlocks[i].First, UnicodeBlocks[i - 1].Last) << UnicodeBlocks[i].Name;
  }
  const TUnicodeRange& last = UnicodeBlocks[kUnicodeBlockCount - 1];
  EXPECT_EQ(last.Name, "Specials");
  EXPECT_EQ(last.First, 0xFFF0);
  EXPECT_EQ(last.Last, 0xFFFF);
  EXPECT_EQ(UnicodeBlocks[kUnicodeBlockCount - 4].Last, 0xFEFE);
  EXPECT_EQ(UnicodeBlocks[kUnicodeBlockCount - 4].Name, "Arabic Presentation Forms-B");
}

TEST(MSW_CP, CodePageFunctionsKnowTheirSubsetWithPublishedBytes) {
  struct {
    uint16_t (*fn)(char16_t);
    int codePage;
    int count;
  } pages[] = {
      {UnicodeToWin1250, 1250, 61},  {UnicodeToWin1251, 1251, 97}, {UnicodeToWin1252, 1252, 12},
      {UnicodeToWin1253, 1253, 80},  {UnicodeToWin1254, 1254, 16}, {UnicodeToWin1255, 1255, 59},
      {UnicodeToWin1256, 1256, 108}, {UnicodeToWin1257, 1257, 65},
  };
  for (auto& p : pages) {
    const char16_t* table = SingleByteTable(p.codePage);
    ASSERT_NE(table, nullptr);
    int mapped = 0;
    for (uint32_t c = 0; c <= 0xFFFF; ++c) {
      uint16_t b = p.fn(static_cast<char16_t>(c));
      if (b == 0) continue;
      ++mapped;
      EXPECT_GE(c, 0x80u);
      bool special = c == 0xFFFF || (p.codePage == 1255 && c == 0x0160);
      if (!special) {
        EXPECT_EQ(table[b], c) << p.codePage << " U+" << std::hex << c;
      }
    }
    EXPECT_EQ(mapped, p.count) << p.codePage;
  }
  EXPECT_EQ(UnicodeToWin1252(u'A'), 0);
  EXPECT_EQ(UnicodeToWin1252(0x0160), 0x8A);
  EXPECT_EQ(UnicodeToWin1251(0xFFFF), 0x98);
  EXPECT_EQ(UnicodeToWin1250(0xFFFF), 0x81);
  EXPECT_EQ(UnicodeToWin1256(0xFFFF), 0);
  EXPECT_EQ(UnicodeToWin1255(0x0160), 0x8A);
  for (auto fn : {UnicodeToWin874, UnicodeToWin932, UnicodeToWin936, UnicodeToWin949, UnicodeToWin950})
    EXPECT_EQ(fn(0x0E01) | fn(0x3042) | fn(0xFFFF), 0);
}

TEST(MSW_CP, RangeByLanguage) {
  TUnicodeRange r;
  GetUnicodeRangeByLID(0x0419, r);  // Russian
  EXPECT_EQ(r.Name, "Cyrillic");
  GetUnicodeRangeByLID(0x0408, r);
  EXPECT_EQ(r.Name, "Greek");
  GetUnicodeRangeByLID(0x0409, r);  // English
  EXPECT_EQ(r.Name, "Basic Latin");
  GetUnicodeRangeByLID(0xFFFF, r);
  EXPECT_EQ(r.Name, "Basic Latin");
}
