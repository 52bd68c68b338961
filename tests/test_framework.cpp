#include <gtest/gtest.h>

#include "framework/CodePages.h"
#include "framework/MSWBase.h"

using namespace vextrel;

TEST(TWideStrings, InsertPutGetAndJoin) {
  TWideStrings l;
  l.Insert(0, u"a");
  EXPECT_THROW(l.Insert(-1, u"x"), Exception);
  EXPECT_THROW(l.Insert(2, u"x"), Exception);
  l.Put(0, u"x");
  EXPECT_EQ(l.Count(), 2);
  EXPECT_EQ(l.Get(0), u"x");
  EXPECT_EQ(l.Get(5), u"");
  TWideStrings j;
  j.Add(u"a");
  j.Add(u"");
  EXPECT_EQ(j.GetTextStr(), u"a\r\n\r\n");
}
