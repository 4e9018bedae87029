/*
 * Tests a set of string values under string keys that can also be read and written as integers,
 * with its parsing limits and fallbacks.
 */
#include "core/OPropertySet.h"

#include <gtest/gtest.h>

namespace {

TEST(OPropertySetTest, IntegersAndStrings) {
  OPropertySet set;
  set.SetString(OString("a"), OString(" 42abc"));
  set.SetString(OString("b"), OString("abc"));
  set.SetString(OString("e"), OString(""));
  set.SetString(OString("big"), OString("99999999999"));
  set.SetString(OString("small"), OString("-99999999999"));
  // Parsing skips leading blanks and stops at the first character that is no digit. The default
  // covers only absent and empty values; "abc" gives 0.
  EXPECT_EQ(set.GetInt(OString("a"), 7), 42);
  EXPECT_EQ(set.GetInt(OString("b"), 7), 0);
  EXPECT_EQ(set.GetInt(OString("e"), 7), 7);
  EXPECT_EQ(set.GetInt(OString("absent"), 7), 7);
  // Values out of range are held at the nearest INT32 limit.
  EXPECT_EQ(set.GetInt(OString("big"), 7), 0x7FFFFFFF);
  EXPECT_EQ(set.GetInt(OString("small"), 7), static_cast<INT32>(0x80000000u));
  set.SetInt(OString("n"), -5);
  EXPECT_STREQ(set.GetString(OString("n")).GetNarrow(), "-5");
  EXPECT_TRUE(set.GetString(OString("absent")).IsEmpty());

  // The very object stored for the key: nothing changes.
  int idx = set.Find(OString("a"));
  OString* stored = set.GetValueAt(idx);
  // Source and target are one object, so its text must survive the assignment.
  set.SetString(OString("a"), *stored);
  EXPECT_EQ(set.GetValueAt(idx), stored);
  EXPECT_STREQ(stored->GetNarrow(), " 42abc");
  set.SetString(OString("a"), OString("1"));
  EXPECT_EQ(set.GetValueAt(idx), stored);  // assigned in place
  EXPECT_EQ(set.GetInt(OString("a"), 0), 1);

  set.RemoveAll();
  EXPECT_EQ(set.GetCount(), 0);
  EXPECT_EQ(set.GetKeys().GetSize(), 0);
}

}  // namespace
