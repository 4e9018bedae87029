/*
 * Fills string arrays and compares their contents, their two flat layouts and the reference counts
 * of the strings they hold. Items turns an array into plain std::string values so that whole
 * arrays compare in one step. The layout checks reuse one output buffer from call to call, which
 * also shows that each call replaces the earlier result. The ownership test is one long sequence:
 * each count it expects depends on the steps before it.
 */
#include "core/OStringArray.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> Items(const OStringArray& a) {
  std::vector<std::string> v;
  // A null pointer would be undefined behaviour in the std::string constructor, hence the fallback
  // to "".
  for (int i = 0; i < a.GetSize(); ++i) v.push_back(a[i].GetNarrow() ? a[i].GetNarrow() : "");
  return v;
}

typedef std::vector<std::string> Strings;

TEST(OStringArrayTest, Split) {
  struct Case {
    const char* text;
    const char* separator;
    Strings expect;
  } cases[] = {
      {"a,b,", ",", {"a", "b", ""}},
      {",a", ",", {"", "a"}},
      {"a", ",", {"a"}},
      {"", ",", {}},
      {"a,b", "", {"a,b"}},
      {"a,b", nullptr, {"a,b"}},
      {"a,,b", ",", {"a", "", "b"}},
      {"x::y::", "::", {"x", "y", ""}},
  };
  for (const Case& c : cases) {
    OStringArray a;
    // Split must replace what the array held; were it to append, "stale" would lead every result.
    a.Add(OString("stale"));
    a.Split(OString(c.text), c.separator);
    EXPECT_EQ(Items(a), c.expect) << c.text;
  }
  // The text may be one of the array's own strings.
  OStringArray self;
  self.Add(OString("p;q"));
  // Split has to keep the source text alive while it clears the array that owns it.
  self.Split(self[0], ";");
  EXPECT_EQ(Items(self), (Strings{"p", "q"}));
}

TEST(OStringArrayTest, SortIsByteOrder) {
  OStringArray a;
  for (const char* s : {"b", "a", "B", "", "ab"}) a.Add(OString(s));
  a.Sort();
  EXPECT_EQ(Items(a), (Strings{"", "B", "a", "ab", "b"}));
}

TEST(OStringArrayTest, Layouts) {
  OStringArray a;
  a.Add(OString("a"));
  a.Add(OString(""));
  OBuffer<unsigned char> bytes;
  // Each string is followed by CR LF, the last one too: 1 + 2 for "a" and 0 + 2 for the empty
  // string give 5, with no terminator counted.
  ASSERT_EQ(a.JoinUtf8Lines(bytes), 5);
  ASSERT_EQ(bytes.count, 5u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes.data), 5), std::string("a\r\n\r\n"));

  OStringArray wide;
  const WCHAR e_acute[] = {0xE9, 0};
  wide.Add(OString(e_acute));
  wide.JoinUtf8Lines(bytes);
  ASSERT_EQ(bytes.count, 4u);
  EXPECT_EQ(bytes.data[0], 0xC3);
  EXPECT_EQ(bytes.data[1], 0xA9);

  // A UTF-8 string gives its bytes as they stand, also where they are not well-formed; a
  // string of another code page is converted.
  OStringArray mixed;
  OString utf8;
  utf8.SetCodePage(1208);
  utf8 = "\xC0\x80x\xE2\x82";
  mixed.Add(utf8);
  OString latin1;
  latin1.SetCodePage(1252);
  latin1 = "\xE9";
  mixed.Add(latin1);
  // 5 bytes as they stand plus CR LF, then 0xE9 converted to two bytes plus CR LF: 7 + 4 = 11.
  ASSERT_EQ(mixed.JoinUtf8Lines(bytes), 11);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes.data), 11), std::string("\xC0\x80x\xE2\x82\r\n\xC3\xA9\r\n"));

  OStringArray m;
  m.Add(OString("a"));
  m.Add(OString());
  m.Add(OString("b"));
  OBuffer<WCHAR> units;
  // The empty string is left out, since its lone zero would read as the end of the list: a, 0, b,
  // 0 and the closing 0.
  ASSERT_EQ(m.ToMultiString(units), 5);
  ASSERT_EQ(units.count, 5u);
  const WCHAR expect[] = {'a', 0, 'b', 0, 0};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(units.data[i], expect[i]) << i;

  OStringArray empty;
  EXPECT_EQ(empty.ToMultiString(units), 1);
  ASSERT_EQ(units.count, 1u);
  EXPECT_EQ(units.data[0], 0);
  EXPECT_EQ(empty.JoinUtf8Lines(bytes), 0);
  EXPECT_EQ(bytes.count, 0u);
}

TEST(OStringArrayTest, OwnsItsStrings) {
  OString first("one"), second("two"), third("three");
  {
    OStringArray a;
    a.Add(first);
    a.Add(second);
    a.Add(third);
    // One reference is the local variable's, the other the array's.
    ASSERT_EQ(second.GetData()->GetRefCount(), 2u);
    a.SetSize(1);  // releases the second and third
    EXPECT_EQ(second.GetData()->GetRefCount(), 1u);
    EXPECT_EQ(third.GetData()->GetRefCount(), 1u);
    a.SetSize(3);
    EXPECT_TRUE(a[1].IsEmpty());
    EXPECT_TRUE(a[2].IsEmpty());

    a.InsertAt(0, a[0]);  // shares the body
    EXPECT_EQ(a[0].GetData(), first.GetData());
    // The local variable and two elements now share the body.
    EXPECT_EQ(first.GetData()->GetRefCount(), 3u);
    a.SetAt(0, a[0]);
    EXPECT_EQ(first.GetData()->GetRefCount(), 3u);
    a.RemoveAt(0);
    EXPECT_EQ(first.GetData()->GetRefCount(), 2u);
    // Indexes outside the array are ignored, on both sides.
    a.RemoveAt(7);
    a.RemoveAt(-1);
    EXPECT_EQ(a.GetSize(), 3);

    // A negative index inserts at the front. An index past the end, 6 in an array of 4, first
    // fills places 4 and 5 with empty strings.
    a.InsertAt(-2, second);
    a.InsertAt(6, third);
    EXPECT_EQ(Items(a), (Strings{"two", "one", "", "", "", "", "three"}));

    OStringArray copy(a);  // the registry's purge walks a copy of the keys
    EXPECT_EQ(Items(copy), Items(a));
    EXPECT_EQ(second.GetData()->GetRefCount(), 3u);
    for (int i = 0; i < 100; ++i)  // growth moves the handles
      a.Add(a[0]);
    // 3 references before the loop and 100 more from it; growth that copied or dropped handles
    // would miss this number.
    EXPECT_EQ(second.GetData()->GetRefCount(), 103u);
    a.RemoveAll();
    // What stays is the local variable and the element in copy.
    EXPECT_EQ(second.GetData()->GetRefCount(), 2u);
  }
  EXPECT_EQ(first.GetData()->GetRefCount(), 1u);
  EXPECT_EQ(second.GetData()->GetRefCount(), 1u);
  EXPECT_EQ(third.GetData()->GetRefCount(), 1u);
}

}  // namespace
