/*
 * Checks the string class from its null state up to long texts built by appends, then the UTF-8
 * codec, the number texts and the buffer template under it. A string points to a counted body that
 * holds a narrow form, a wide form or both; reading one form fills it from the other, and changing
 * one makes the other stale. The cases therefore look at the body as well as the text: its address
 * and count for sharing, its capacity, and which form holds text. Most expectations on wide text
 * go through U8, which encodes it as UTF-8 first.
 */
#include "core/OString.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/OBuffer.h"
#include "core/OTextUtilities.h"

namespace {

using WString = std::basic_string<WCHAR>;

// Wide text as UTF-8, so that failures print readably on both targets.
std::string U8(const WCHAR* text) {
  // The added 1 takes the terminator into the buffer. The encoder writes a zero at the end of its
  // output, so the result can be read as a C string below.
  OBuffer<WCHAR> in(text, WString(text).size() + 1);
  OBuffer<unsigned char> out;
  Utf8Encode(in, out);
  return std::string(reinterpret_cast<const char*>(out.data));
}
std::string U8(const OString& s) { return U8(s.GetWide()); }

// The code page is set before the text, so that the bytes are taken as text of that page. Set
// afterwards, it would convert text already read under code page 0.
OString WithCodePage(UINT codePage, const char* bytes) {
  OString s;
  s.SetCodePage(codePage);
  s = bytes;
  return s;
}

OString WideWithCodePage(UINT codePage, const WCHAR* text) {
  OString s;
  s.SetCodePage(codePage);
  s = text;
  return s;
}

}  // namespace

// ---- Null and zero-filled strings ----------------------------------------------------------

TEST(OStringNull, ZeroFilledMemoryHoldsAValidEmptyString) {
  // No constructor runs here: the object is nothing but zero bytes, and each call below must cope
  // with the missing body.
  alignas(OString) unsigned char raw[sizeof(OString)];
  std::memset(raw, 0, sizeof(raw));
  OString* s = reinterpret_cast<OString*>(raw);
  EXPECT_EQ(s->GetLength(), 0);
  EXPECT_TRUE(s->IsEmpty());
  EXPECT_FALSE(s->IsWideMode());
  EXPECT_STREQ(s->GetNarrow(), "");
  EXPECT_EQ(s->GetWide()[0], 0);
  EXPECT_EQ(s->Compare(OString("")), 0);
  EXPECT_EQ(s->GetCodePage(), 0u);
  // Even an empty needle is not found, because start 0 is already the end of an empty text.
  EXPECT_EQ(s->Find("", 0), -1);
  EXPECT_EQ(s->Mid(0).GetLength(), 0);
  OString copy(*s);
  // Copying a string without a body gives another one without a body; nothing is allocated.
  EXPECT_EQ(copy.GetData(), nullptr);
  *s += "abc";
  EXPECT_STREQ(s->GetNarrow(), "abc");
  // The append gave the string a body, and raw memory has no destructor of its own, so the body is
  // released by hand.
  s->~OString();
}

// ---- Capacity ------------------------------------------------------------------------------

TEST(OStringCapacity, AssignmentRoundsUpToMultiplesOf32) {
  // The capacity is (length / 32 + 1) * 32, which leaves room for the terminator: 31 characters
  // fit in 32, while 32 characters need 33 places and get 64.
  struct Case {
    size_t length;
    UINT64 capacity;
  } cases[] = {{1, 32}, {31, 32}, {32, 64}, {63, 64}, {64, 96}, {100, 128}};
  for (const Case& c : cases) {
    OString s;
    s = std::string(c.length, 'x').c_str();
    EXPECT_EQ(s.GetData()->GetCapacity(), c.capacity) << c.length;
    EXPECT_EQ(s.GetLength(), static_cast<int>(c.length));
  }
}

TEST(OStringCapacity, EmptyAssignmentGivesCapacityWithoutBuffer) {
  OString s("");
  // Assigning "" creates a body with a capacity but puts off both buffers until a form is needed,
  // so callers must not take a capacity as proof of a buffer.
  ASSERT_NE(s.GetData(), nullptr);
  EXPECT_EQ(s.GetData()->GetCapacity(), 32u);
  EXPECT_FALSE(s.GetData()->HasNarrowBuffer());
  EXPECT_FALSE(s.GetData()->HasWideBuffer());
}

TEST(OStringCapacity, ShorterTextKeepsCapacityAndAppendsGrowInSteps) {
  OString s(std::string(70, 'a').c_str());
  // 70 / 32 is 2, so the capacity is 3 * 32 = 96. The shorter text assigned next keeps it.
  EXPECT_EQ(s.GetData()->GetCapacity(), 96u);
  s = "b";
  EXPECT_EQ(s.GetData()->GetCapacity(), 96u);
  OString t;
  // 31 characters and the terminator fill the 32 places exactly; the next character forces the
  // step to 64.
  for (int i = 0; i < 31; ++i) t += 'x';
  EXPECT_EQ(t.GetData()->GetCapacity(), 32u);
  t += 'x';
  EXPECT_EQ(t.GetData()->GetCapacity(), 64u);
  EXPECT_EQ(t.GetLength(), 32);
}

// ---- Sharing and copy on write -------------------------------------------------------------

TEST(OStringSharing, CopiesShareAndChangesCopyFirst) {
  OString a("hello");
  a.SetCodePage(1252);
  OString b(a);
  EXPECT_EQ(a.GetData(), b.GetData());
  EXPECT_EQ(a.GetData()->GetRefCount(), 2u);
  // The body has two owners, so the append must copy it first. The copy takes the code page along,
  // otherwise b would fall back to 0.
  b += " world";
  EXPECT_NE(a.GetData(), b.GetData());
  EXPECT_STREQ(a.GetNarrow(), "hello");
  EXPECT_STREQ(b.GetNarrow(), "hello world");
  EXPECT_EQ(b.GetCodePage(), 1252u);
  EXPECT_EQ(a.GetData()->GetRefCount(), 1u);

  OString c;
  c = a;
  c = c;  // self-assignment changes nothing
  EXPECT_EQ(c.GetData(), a.GetData());
  // MakeUnique copies although the text stays the same, and the new body keeps capacity and code
  // page.
  c.MakeUnique();
  EXPECT_NE(c.GetData(), a.GetData());
  EXPECT_EQ(c.GetData()->GetCapacity(), a.GetData()->GetCapacity());
  EXPECT_EQ(c.GetCodePage(), 1252u);
  EXPECT_STREQ(c.GetNarrow(), "hello");
}

TEST(OStringSharing, EveryChangeLeavesTheSharedOriginalAlone) {
  const OString original("abcabc");
  // One entry for each way to write to a string. A new changing method belongs in this table,
  // since one that forgets to copy a shared body would alter other strings unseen.
  struct Change {
    const char* name;
    void (*apply)(OString&);
  } changes[] = {
      {"+=", [](OString& s) { s += "x"; }},
      {"+= char", [](OString& s) { s += 'x'; }},
      {"Insert", [](OString& s) { s.Insert(1, "x", 1); }},
      {"Delete", [](OString& s) { s.Delete(0, 1); }},
      {"Replace", [](OString& s) { s.Replace(OString("a"), OString("x")); }},
      {"Replace same length", [](OString& s) { s.Replace("b", "y"); }},
      {"TrimLeft", [](OString& s) { s.TrimLeft(OString("a")); }},
      {"TrimRight", [](OString& s) { s.TrimRight(OString("c")); }},
      {"MakeUpper", [](OString& s) { s.MakeUpper(); }},
      {"PadLeftZeros", [](OString& s) { s.PadLeftZeros(10); }},
      {"Format", [](OString& s) { s.Format("%d", 5); }},
      {"SetHex", [](OString& s) { s.SetHex("\x01", 1); }},
      {"GetBuffer", [](OString& s) { StringCopy(s.GetBuffer(3), "xyz"); }},
      {"Assign", [](OString& s) { s.Assign("xyz", 2); }},
      {"SetCodePage", [](OString& s) { s.SetCodePage(1208); }},
  };
  for (const Change& change : changes) {
    OString copy(original);
    change.apply(copy);
    EXPECT_STREQ(original.GetNarrow(), "abcabc") << change.name;
    // The copy is still alive here, so a count of 1 means that it has let go of the shared body.
    EXPECT_EQ(original.GetData()->GetRefCount(), 1u) << change.name;
  }
}

TEST(OStringSharing, AppendToEmptySharesTheOtherBody) {
  OString piece("piece");
  OString line;
  line += piece;
  EXPECT_EQ(line.GetData(), piece.GetData());
  // This string has a body of its own, emptied but with capacity. The append still drops it and
  // shares the other one, as both have code page 0.
  OString other("x");
  other = "";
  other += piece;
  EXPECT_EQ(other.GetData(), piece.GetData());
}

TEST(OStringSharing, AppendToEmptyKeepsItsCodePage) {
  // Sharing the other body would change the code page: the text is converted instead.
  OString out;
  out.SetCodePage(OSTRING_CP_UTF8);
  // The source has code page 0 and a wide form, so its units are encoded to the target's page:
  // each U+00E9 becomes two bytes.
  OString text(TEXT("\u00e9t\u00e9"));
  out += text;
  EXPECT_EQ(out.GetCodePage(), OSTRING_CP_UTF8);
  EXPECT_STREQ(out.GetNarrow(), "\xC3\xA9t\xC3\xA9");
}

TEST(OStringSharing, MoveHandsTheBodyOver) {
  OString a("abc");
  const OStringData* body = a.GetData();
  OString b(std::move(a));
  EXPECT_EQ(b.GetData(), body);
  OString c;
  c = std::move(b);
  EXPECT_EQ(c.GetData(), body);
  // Both moves passed the one reference along; a move that copied would leave a higher count while
  // its source lives.
  EXPECT_EQ(body->GetRefCount(), 1u);
}

// ---- Forms and conversions -----------------------------------------------------------------

TEST(OStringForms, EachFormIsFilledOnceAndKept) {
  OString s = WithCodePage(1252, "caf\xE9");
  EXPECT_FALSE(s.IsWideMode());
  EXPECT_EQ(s.GetLength(), 4);
  const WCHAR* wide = s.GetWide();
  EXPECT_EQ(U8(wide), "caf\xC3\xA9");
  EXPECT_TRUE(s.GetData()->WideHoldsText());
  EXPECT_TRUE(s.IsWideMode());  // the wide form now holds text
  // The same address comes back, so the second call did not convert or allocate again.
  EXPECT_EQ(s.GetWide(), wide);

  // The other direction: 0xEF is U+00EF in code page 1252.
  OString w = WideWithCodePage(1252, TEXT("na\u00efve"));
  EXPECT_STREQ(w.GetNarrow(), "na\xEFve");
  w.EnsureNarrow();
  EXPECT_TRUE(w.GetData()->NarrowHoldsText());
}

TEST(OStringForms, WideModeByCodePage) {
  // Wide mode is tied to particular code pages. 65001 stays narrow although its characters can
  // take several bytes, whereas OSTRING_CP_UTF8, a separate value, is wide.
  struct Case {
    UINT codePage;
    bool wide;
  } cases[] = {{1252, false}, {OSTRING_CP_UTF8, true}, {932, true},   {936, true}, {949, true}, {950, true},
               {1361, true},  {54936, true},           {65001, false}};
  for (const Case& c : cases) {
    OString s = WithCodePage(c.codePage, "abc");
    EXPECT_EQ(s.IsWideMode(), c.wide) << c.codePage;
  }
  EXPECT_FALSE(OString().IsWideMode());
}

TEST(OStringForms, ChangingOneFormEmptiesTheOther) {
  OString s = WithCodePage(1252, "ab");
  // Called only to fill the wide form, so that the narrow append after it has something to make
  // stale.
  s.GetWide();
  s += 'c';
  EXPECT_FALSE(s.GetData()->WideHoldsText());
  EXPECT_STREQ(s.GetNarrow(), "abc");
  EXPECT_EQ(U8(s), "abc");
  // Appending a wide unit works on the wide form and empties the narrow one. The next narrow read
  // converts again, and U+20AC is 0x80 in code page 1252.
  s += static_cast<WCHAR>(0x20AC);
  EXPECT_FALSE(s.GetData()->NarrowHoldsText());
  EXPECT_STREQ(s.GetNarrow(), "abc\x80");
}

TEST(OStringForms, Utf8CodePageUsesTheOwnCodec) {
  // Characters of two, three and four bytes give 2 + 3 + 4 = 9 bytes. The last is a surrogate
  // pair, so the wide length is 4 for three characters.
  OString s = WideWithCodePage(OSTRING_CP_UTF8, TEXT("\u00e9\u4e2d") TEXT("\xD83D\xDE00"));
  EXPECT_STREQ(s.GetNarrow(), "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80");
  OString back = WithCodePage(OSTRING_CP_UTF8, "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80");
  EXPECT_EQ(WString(back.GetWide()), WString(s.GetWide()));
  EXPECT_EQ(back.GetLength(), 4);  // wide mode counts units
}

TEST(OStringForms, NarrowFormIsSizedFromTheConvertedLength) {
  // 65001 and 54936 take three and four bytes for units that two bytes per capacity unit cannot hold.
  WString wide;
  for (int i = 0; i < 31; ++i) wide += static_cast<WCHAR>(0x4E2D);
  // 31 units give a capacity of 32, but their narrow form needs 31 * 3 = 93 bytes and a
  // terminator, more than the 64 bytes that two per unit would allow.
  OString s = WideWithCodePage(65001, wide.c_str());
  EXPECT_EQ(s.GetData()->GetCapacity(), 32u);
  const char* narrow = s.GetNarrow();
  ASSERT_EQ(std::strlen(narrow), 93u);
  // Filling the narrow form raised the capacity that both forms share, so a mere read can change
  // it.
  EXPECT_GT(s.GetData()->GetCapacity(), 93u);
  EXPECT_EQ(WString(WithCodePage(65001, narrow).GetWide()), wide);
  OString copy(s);
  // The copy must be made with the enlarged capacity; one sized from the 31 units would cut the 93
  // bytes.
  copy.MakeUnique();
  EXPECT_STREQ(copy.GetNarrow(), narrow);
  copy += 'x';  // narrow append on the converted form
  EXPECT_EQ(std::strlen(copy.GetNarrow()), 94u);
}

TEST(OStringForms, Gb18030NarrowFormTakesFourBytesPerCharacter) {
#ifdef _WIN32
  // Wine has no GB18030 tables; Windows has.
  if (WideCharToMultiByte(54936, 0, TEXT("a"), -1, nullptr, 0, nullptr, nullptr) == 0)
    GTEST_SKIP() << "code page 54936 not available";
#endif
  // U+0080 and the supplementary characters take four bytes each.
  WString wide(31, static_cast<WCHAR>(0x80));
  // 31 * 4 = 124 bytes, again far beyond two bytes for each unit of the capacity of 32.
  OString gb = WideWithCodePage(54936, wide.c_str());
  EXPECT_EQ(std::strlen(gb.GetNarrow()), 124u);
  EXPECT_GT(gb.GetData()->GetCapacity(), 124u);
  EXPECT_EQ(WString(WithCodePage(54936, gb.GetNarrow()).GetWide()), wide);
  WString pairs;
  // 15 pairs are 30 units, and each pair becomes one four-byte character: 60 bytes.
  for (int i = 0; i < 15; ++i) pairs += TEXT("\xD83D\xDE00");
  OString supplementary = WideWithCodePage(54936, pairs.c_str());
  EXPECT_EQ(std::strlen(supplementary.GetNarrow()), 60u);
  EXPECT_EQ(WString(WithCodePage(54936, supplementary.GetNarrow()).GetWide()), pairs);
}

TEST(OStringForms, WideFormIsSizedFromTheConvertedLength) {
  // 31 three-byte characters replaced in place by three ASCII letters give 93 units for a
  // capacity of 32: the wide fill must not cut them.
  WString wide;
  for (int i = 0; i < 31; ++i) wide += static_cast<WCHAR>(0x4E2D);
  OString s = WideWithCodePage(65001, wide.c_str());
  s.GetNarrow();
  s.SetCodePage(65001);
  OString t = WithCodePage(65001, s.GetNarrow());
  // Pattern and replacement both have three bytes, so the byte length stays 93 while the number of
  // wide units grows from 31 to 93.
  EXPECT_EQ(t.Replace("\xE4\xB8\xAD", "abc"), 31);
  EXPECT_EQ(WString(t.GetWide()).size(), 93u);
}

TEST(OStringForms, SetCodePageKeepsTheText) {
  OString s = WithCodePage(1252, "\xE9");
  // The text is converted, not just relabelled: 0xE9 becomes C3 A9 and, on the way back, 0xE9
  // again.
  s.SetCodePage(OSTRING_CP_UTF8);
  EXPECT_STREQ(s.GetNarrow(), "\xC3\xA9");
  s.SetCodePage(1252);
  EXPECT_STREQ(s.GetNarrow(), "\xE9");
}

TEST(OStringForms, MixedCodePagesAppendThroughWide) {
  OString ansi = WithCodePage(0, "a");
  OString utf8 = WithCodePage(OSTRING_CP_UTF8, "\xC3\xA9");
  // The left side keeps its code page 0. The result is checked through the wide form, because the
  // narrow bytes would depend on the ANSI code page of the process.
  ansi += utf8;
  EXPECT_EQ(ansi.GetCodePage(), 0u);
  EXPECT_EQ(U8(ansi), "a\xC3\xA9");
  OString latin = WithCodePage(1252, "x\xE9");
  OString plain("y");
  // Here the right side has code page 0 and the left one 1252; again the left one decides.
  latin += plain;
  EXPECT_STREQ(latin.GetNarrow(), "x\xE9y");
  EXPECT_EQ(latin.GetCodePage(), 1252u);
}

TEST(OStringForms, SelfAppendDoubles) {
  OString s("ab");
  // Source and target are one body, so the append must fix the source's length before it writes,
  // or it would chase its own end.
  s += s;
  EXPECT_STREQ(s.GetNarrow(), "abab");
  OString w(TEXT("\u00e9"));
  w += w;
  EXPECT_EQ(U8(w), "\xC3\xA9\xC3\xA9");
  OString e;
  // With no body on either side, the append has nothing to share and nothing to copy.
  e += e;
  EXPECT_TRUE(e.IsEmpty());
}

TEST(OStringForms, ZeroCharacter) {
  // A zero character gives an empty text but still a body with the first capacity step, unlike a
  // default string.
  OString z('\0');
  EXPECT_TRUE(z.IsEmpty());
  EXPECT_EQ(z.GetData()->GetCapacity(), 32u);
  OString s("ab");
  // Appending a zero in either width leaves the text as it was.
  s += '\0';
  s += static_cast<WCHAR>(0);
  EXPECT_STREQ(s.GetNarrow(), "ab");
  EXPECT_STREQ(OString('q').GetNarrow(), "q");
}

TEST(OStringForms, OperatorPlusFamily) {
  const OString a("ab");
  EXPECT_STREQ((a + OString("cd")).GetNarrow(), "abcd");
  EXPECT_STREQ((a + "cd").GetNarrow(), "abcd");
  EXPECT_STREQ(("cd" + a).GetNarrow(), "cdab");
  // The operators build a new string; neither operand changes.
  EXPECT_STREQ(a.GetNarrow(), "ab");
  OString crlf("x");
  crlf.AppendCrLf();
  EXPECT_STREQ(crlf.GetNarrow(), "x\r\n");
}

TEST(OStringForms, AssignAndBuffers) {
  OString s;
  s.Assign("abcdef", 3);
  EXPECT_STREQ(s.GetNarrow(), "abc");
  // The count is an upper limit. The text still ends at the first zero, so the "cd" behind it is
  // lost.
  s.Assign("ab\0cd", 5);
  EXPECT_STREQ(s.GetNarrow(), "ab");
  s.Assign(TEXT("wxyz"), 2);
  EXPECT_EQ(U8(s), "wx");
  // The request for 40 characters empties the string and, with the terminator, rounds up to 64.
  // The text written into the buffer counts without a closing call.
  char* buffer = s.GetBuffer(40);
  EXPECT_TRUE(s.IsEmpty());
  StringCopy(buffer, "written");
  EXPECT_STREQ(s.GetNarrow(), "written");
  EXPECT_EQ(s.GetData()->GetCapacity(), 64u);
  // Handing out the wide buffer makes the narrow form stale, so the read below converts "hi"
  // instead of returning "written".
  WCHAR* wide = s.GetWideBuffer(3);
  wide[0] = 'h';
  wide[1] = 'i';
  wide[2] = 0;
  EXPECT_STREQ(s.GetNarrow(), "hi");
  s = static_cast<const char*>(nullptr);
  EXPECT_TRUE(s.IsEmpty());
  // A size whose buffers cannot exist fails as an allocation does, before anything is written.
  EXPECT_THROW(s.Assign("abc", SIZE_MAX), std::bad_alloc);
  // Half of SIZE_MAX is enough here, as each unit takes two bytes and the size in bytes would pass
  // the limit once rounded up.
  EXPECT_THROW(s.Assign(TEXT("abc"), SIZE_MAX / 2), std::bad_alloc);
}

// ---- Aliasing ------------------------------------------------------------------------------

TEST(OStringAliasing, SourcesInsideTheStringItself) {
  OString s("abcdefghijklmnopqrstuvwxyz0123");  // 30 bytes: capacity 32, growth frees buffers
  // The source is the last 10 bytes of the target. 30 + 10 needs more than the capacity of 32, so
  // the old buffer must live until the bytes are copied.
  s += s.GetNarrow() + 20;
  EXPECT_STREQ(s.GetNarrow(), "abcdefghijklmnopqrstuvwxyz0123uvwxyz0123");

  OString i("abcdefghijklmnopqrstuvwxyz0123");
  // The source covers the place where the gap opens, so moving the tail first would change what is
  // inserted. The result is 2 + 30 + 28 = 60 characters.
  i.Insert(2, i.GetNarrow(), 30);
  EXPECT_STREQ(i.GetNarrow(), "ababcdefghijklmnopqrstuvwxyz0123cdefghijklmnopqrstuvwxyz0123");

  OString r("aXbXc");
  // The pattern runs to the terminator, so it is "XbXc" and matches once. The \"a\" before it
  // stays and the whole old text follows: "a" + "aXbXc".
  EXPECT_EQ(r.Replace(r.GetNarrow() + 1, r.GetNarrow()), 1);
  EXPECT_STREQ(r.GetNarrow(), "aaXbXc");
  OString r2("aXbXc");
  // Both matches must receive the old text, and an X that came in with a replacement is not
  // searched again; otherwise this would not end.
  EXPECT_EQ(r2.Replace("X", r2.GetNarrow()), 2);
  EXPECT_STREQ(r2.GetNarrow(), "aaXbXcbaXbXcc");

  OString a("abcdefghijklmnopqrstuvwxyz0123");
  // Source and target overlap in one buffer, which calls for a move that allows it or a copy
  // beforehand.
  a = a.GetNarrow() + 3;
  EXPECT_STREQ(a.GetNarrow(), "defghijklmnopqrstuvwxyz0123");
  // The count of 40 is larger than the 26 characters left, so the copy has to stop at the
  // terminator.
  a.Assign(a.GetNarrow() + 1, 40);
  EXPECT_STREQ(a.GetNarrow(), "efghijklmnopqrstuvwxyz0123");

  OString w(TEXT("abcdefghijklmnopqrstuvwxyz\u00e9123"));
  // Units 26 to 29, U+00E9 and "123", go to the front: 30 + 4 = 34 units, past the capacity of 32,
  // so the wide buffer is replaced while it is the source.
  w.Insert(0, w.GetWide() + 26, 4);
  EXPECT_EQ(U8(w),
            "\xC3\xA9"
            "123abcdefghijklmnopqrstuvwxyz\xC3\xA9"
            "123");
  w = w.GetWide() + 4;
  EXPECT_EQ(U8(w),
            "abcdefghijklmnopqrstuvwxyz\xC3\xA9"
            "123");
  w.Replace(TEXT("z"), w.GetWide());
  // The text had 30 units; one z goes and all 30 come in its place.
  EXPECT_EQ(w.GetLength(), 29 + 30);

  OString f("abc");
  // Both arguments point into the text being replaced, so the result must be complete before the
  // old text is overwritten.
  f.Format("%s-%s", f.GetNarrow(), f.GetNarrow());
  EXPECT_STREQ(f.GetNarrow(), "abc-abc");
  OString h("\x12\xAB");
  // Two source bytes become four characters in the same string; writing the first pair in place
  // would destroy the second byte.
  h.SetHex(h.GetNarrow(), 2);
  EXPECT_STREQ(h.GetNarrow(), "12AB");
  OString t("xxaxx");
  // The set of characters to trim is the string itself, so each character belongs to it and
  // nothing is left.
  t.TrimLeft(t);
  EXPECT_TRUE(t.IsEmpty());
}

// ---- Comparison ----------------------------------------------------------------------------

TEST(OStringCompare, Table) {
  // Results are exactly -1, 0 or 1. Narrow bytes compare signed, so 0xE9 is -23 and comes before
  // 'e' at 101. Without case, letters fold to upper case: 'a' becomes 'A' (0x41), which lies below
  // '[' (0x5B), so that pair changes its sign.
  struct Case {
    OString a, b;
    int compare, noCase;
  } cases[] = {
      {WithCodePage(1252, "\xE9"), WithCodePage(1252, "e"), -1, -1},  // signed bytes
      {OString("abc"), OString("ABD"), 1, -1},
      {OString("ab"), OString("abc"), -1, -1},
      {WithCodePage(1252, "ab"), WithCodePage(1252, "ab\xE9"), -1, -1},  // ends first, before a negative byte
      {OString("abc"), OString("abc"), 0, 0},
      {OString("abc"), OString("ABC"), 1, 0},
      {OString(), OString(""), 0, 0},
      {OString("a"), OString(), 1, 1},
      {OString("["), OString("a"), -1, 1},                       // '[' lies between 'Z' and 'a'
      {OString(TEXT("\u00e9")), OString(TEXT("e")), 1, 1},       // wide: unsigned units
      {OString(TEXT("\u00e9")), OString(TEXT("\u00c9")), 1, 1},  // only a-z fold
      {WithCodePage(1252, "\xE9"), OString(TEXT("e")), 1, 1},    // one wide: wide compare
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a.Compare(c.b), c.compare) << U8(c.a) << " / " << U8(c.b);
    // Swapping the operands must only turn the sign, also where one side is wide and the other
    // narrow.
    EXPECT_EQ(c.b.Compare(c.a), -c.compare) << U8(c.a) << " / " << U8(c.b);
    EXPECT_EQ(c.a.CompareNoCase(c.b), c.noCase) << U8(c.a) << " / " << U8(c.b);
  }
}

// ---- Search --------------------------------------------------------------------------------

TEST(OStringFind, SubstringTable) {
  const OString s("abcdabcd");
  // A negative start counts as 0. An empty needle is found at the start position as long as that
  // lies before the end: 2 gives 2, but 8, the length, gives -1. A null needle is not found.
  struct Case {
    const char* needle;
    int start, expected;
  } cases[] = {{"", 2, 2},   {"", -3, 0},          {"", 8, -1},      {"", 9, -1}, {"cd", -5, 2}, {"cd", 3, 6},
               {"x", 0, -1}, {"abcdabcde", 0, -1}, {nullptr, 0, -1}, {"d", 7, 7}, {"d", 8, -1}};
  for (const Case& c : cases) {
    EXPECT_EQ(s.Find(c.needle, c.start), c.expected) << (c.needle ? c.needle : "(null)") << " " << c.start;
    // The same rules in wide mode.
    const OString w(TEXT("abcdabcd"));
    EXPECT_EQ(w.Find(c.needle, c.start), c.expected) << (c.needle ? c.needle : "(null)") << " " << c.start;
  }
  EXPECT_EQ(OString("").Find("", 0), -1);
  EXPECT_EQ(FindWideSubstring(nullptr, TEXT(""), 0), -1);
  EXPECT_EQ(FindWideSubstring(TEXT("abc"), nullptr, 0), -1);
  // The free function treats a negative start like the method does.
  EXPECT_EQ(FindWideSubstring(TEXT("abc"), TEXT("c"), -1), 2);
}

TEST(OStringFind, CharactersAndSets) {
  // The slashes are at 1 and 5, the backslash at 3, and the length is 7, so a search from 7 has
  // nothing left to look at.
  const OString s("a/b\\c/d");
  EXPECT_EQ(s.Find('/'), 1);
  EXPECT_EQ(s.Find('/', 2), 5);
  EXPECT_EQ(s.Find('/', -4), 1);
  EXPECT_EQ(s.Find('/', 7), -1);
  EXPECT_EQ(s.ReverseFind('/'), 5);
  EXPECT_EQ(s.ReverseFind('x'), -1);
  // The result is the last position of any character in the set: the slash at 5 wins over the
  // backslash at 3, whatever their order in the set.
  EXPECT_EQ(s.ReverseFindOneOf(OString("\\/")), 5);
  EXPECT_EQ(s.ReverseFindOneOf(OString("a")), 0);
  EXPECT_EQ(s.ReverseFindOneOf(OString("xyz")), -1);
  EXPECT_EQ(OString().ReverseFindOneOf(OString("a")), -1);
  // Wide mode compares the character's code with units: only characters below 0x80 are found.
  const OString w(TEXT("x\u00e9y\u00e9"));
  EXPECT_EQ(w.Find('y'), 2);
  EXPECT_EQ(w.Find('\xE9'), -1);
  EXPECT_EQ(w.ReverseFind('x'), 0);
  // A set given as a string is compared unit by unit, so a character above 0x7F is found here.
  EXPECT_EQ(w.ReverseFindOneOf(OString(TEXT("\u00e9"))), 3);
  const OString latin = WithCodePage(1252, "x\xE9y");
  // In narrow mode both sides are bytes, and the same character is found.
  EXPECT_EQ(latin.Find('\xE9'), 1);
}

TEST(OStringFind, Wildcards) {
  // A star stands for any run, even an empty one, a question mark for exactly one character, and
  // case counts. The last entry has many stars and no final b to find: a matcher that tried each
  // split would practically not finish.
  struct Case {
    const WCHAR* pattern;
    const WCHAR* text;
    bool match;
  } cases[] = {
      {TEXT("a*c"), TEXT("abbc"), true},
      {TEXT("a*"), TEXT("a"), true},
      {TEXT("*"), TEXT(""), true},
      {TEXT("a?c"), TEXT("ac"), false},
      {TEXT("A*"), TEXT("a"), false},
      {TEXT("a?c"), TEXT("abc"), true},
      {TEXT("*.txt"), TEXT("a.txt.txt"), true},
      {TEXT("*b*b"), TEXT("abab"), true},
      {TEXT("**a"), TEXT("ba"), true},
      {TEXT(""), TEXT(""), true},
      {TEXT(""), TEXT("a"), false},
      {TEXT("abc"), TEXT("ab"), false},
      {TEXT("*a*a*a*a*a*a*a*b"), TEXT("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(OString::WildcardMatch(c.pattern, c.text), c.match) << U8(c.pattern) << " ~ " << U8(c.text);
  // The pattern is treated as if a star stood before it: it must match some tail of the text to
  // its end. "c" is such a tail of "abc"; "b" leaves the c over.
  EXPECT_TRUE(OString::WildcardMatchStar(TEXT("c"), TEXT("abc")));
  EXPECT_FALSE(OString::WildcardMatchStar(TEXT("b"), TEXT("abc")));
}

// ---- Changing ------------------------------------------------------------------------------

TEST(OStringChange, InsertTable) {
  // The position is brought into the range from 0 to the length, so -5 inserts in front and 100
  // appends. A count of 0 or less inserts nothing, and the return value is the new length.
  struct Case {
    const char* text;
    int position;
    const char* bytes;
    int count;
    const char* expected;
  } cases[] = {{"abcd", 2, "XY", 2, "abXYcd"}, {"abcd", -5, "XY", 1, "Xabcd"}, {"abcd", 100, "XY", 2, "abcdXY"},
               {"", 0, "XYZ", 2, "XY"},        {"abcd", 1, "XY", 0, "abcd"},   {"abcd", 1, "XY", -1, "abcd"}};
  for (const Case& c : cases) {
    OString s(c.text);
    EXPECT_EQ(s.Insert(c.position, c.bytes, c.count), static_cast<int>(std::strlen(c.expected)));
    EXPECT_STREQ(s.GetNarrow(), c.expected);
    OString w(OString(c.text).GetWide());
    // This overload takes no count, so the text is cut beforehand to what the narrow call would
    // insert.
    w.Insert(c.position, OString(c.bytes).Left(c.count < 0 ? 0 : c.count));
    EXPECT_EQ(U8(w), c.expected);
  }
  OString n;
  EXPECT_EQ(n.Insert(0, OString("ab")), 2);
  OString mixed = WithCodePage(1252, "a\xE9");
  // The text goes in by way of the wide form and comes back in the target's code page, where
  // U+20AC is the single byte 0x80.
  mixed.Insert(1, OString(TEXT("\u20ac")));
  EXPECT_STREQ(mixed.GetNarrow(), "a\x80\xE9");
}

TEST(OStringChange, DeleteTable) {
  // A negative start becomes 0 while the count stays, so -3 with 1 deletes only the first
  // character. A count past the end is cut, and a start at or behind the end, or a count below 1,
  // deletes nothing.
  struct Case {
    int start, count;
    const char* expected;
  } cases[] = {{2, 100, "ab"}, {-3, 1, "bcd"}, {1, 2, "ad"},    {4, 1, "abcd"},
               {9, 1, "abcd"}, {0, 0, "abcd"}, {1, -1, "abcd"}, {0, 4, ""}};
  for (const Case& c : cases) {
    OString s("abcd");
    EXPECT_EQ(s.Delete(c.start, c.count), static_cast<int>(std::strlen(c.expected)));
    EXPECT_STREQ(s.GetNarrow(), c.expected);
    OString w(TEXT("abcd"));
    w.Delete(c.start, c.count);
    EXPECT_EQ(U8(w), c.expected);
  }
  // In wide mode positions are units, also where the narrow form holds several bytes.
  OString u = WithCodePage(OSTRING_CP_UTF8, "\xC3\xA9\xC3\xA9x");
  // Position 1 is the second character, so both of its bytes go. 2 is the number of units left,
  // not of bytes.
  EXPECT_EQ(u.Delete(1, 1), 2);
  EXPECT_STREQ(u.GetNarrow(), "\xC3\xA9x");
}

TEST(OStringChange, ReplaceTable) {
  // The text is searched from left to right and goes on behind each match: "aaa" with "aa" gives
  // one match and "ba". An empty pattern, or one equal to its replacement, counts as 0
  // replacements.
  struct Case {
    const char* text;
    const char* pattern;
    const char* replacement;
    int count;
    const char* expected;
  } cases[] = {{"abab", "ab", "x", 2, "xx"}, {"aa", "a", "bb", 2, "bbbb"},    {"abab", "ab", "ab", 0, "abab"},
               {"abab", "", "x", 0, "abab"}, {"aXbXc", "X", "Y", 2, "aYbYc"}, {"aaa", "aa", "b", 1, "ba"},
               {"abc", "abc", "", 1, ""},    {"abc", "x", "y", 0, "abc"},     {"abcabc", "bc", "", 2, "aa"},
               {"", "a", "b", 0, ""}};
  for (const Case& c : cases) {
    OString s(c.text);
    EXPECT_EQ(s.Replace(OString(c.pattern), OString(c.replacement)), c.count) << c.text << " " << c.pattern;
    EXPECT_STREQ(s.GetNarrow(), c.expected);
    OString n(c.text);
    EXPECT_EQ(n.Replace(c.pattern, c.replacement), c.count);
    EXPECT_STREQ(n.GetNarrow(), c.expected);
    // The third overload works on wide text and has to give the same counts as the two above.
    OString w(OString(c.text).GetWide());
    EXPECT_EQ(w.Replace(OString(c.pattern).GetWide(), OString(c.replacement).GetWide()), c.count);
    EXPECT_EQ(U8(w), c.expected);
  }
  OString same("abab");
  const OStringData* body = same.GetData();
  // With a second owner, any write would have to move same to a new body, which the address check
  // would show.
  OString share(same);
  EXPECT_EQ(same.Replace(OString("ab"), OString("ab")), 0);
  EXPECT_EQ(same.GetData(), body);  // nothing changed, not even made unique
  // Patterns in another code page go through the wide form.
  OString latin = WithCodePage(1252, "caf\xE9!");
  EXPECT_EQ(latin.Replace(OString(TEXT("\u00e9")), OString("e")), 1);
  EXPECT_STREQ(latin.GetNarrow(), "cafe!");
  EXPECT_EQ(latin.GetCodePage(), 1252u);
}

TEST(OStringChange, TrimAndPad) {
  OString s("  \t x y \r\n");
  // The call without a set takes off blanks and line ends, here a space, a CR and an LF.
  // Whitespace at the front and inside stays.
  s.TrimRight();
  EXPECT_STREQ(s.GetNarrow(), "  \t x y");
  s.TrimLeft(OString(" \t"));
  EXPECT_STREQ(s.GetNarrow(), "x y");
  // An empty set trims nothing; it does not stand for whitespace.
  s.TrimLeft(OString());
  EXPECT_STREQ(s.GetNarrow(), "x y");
  OString all("xxxx");
  // Trimming must stop at the front when each character belongs to the set.
  all.TrimRight(OString("x"));
  EXPECT_TRUE(all.IsEmpty());
  OString w(TEXT("\u00e9\u00e9a\u00e9"));
  w.TrimLeft(OString(TEXT("\u00e9")));
  EXPECT_EQ(U8(w), "a\xC3\xA9");
  w.TrimRight(OString(TEXT("\u00e9")));
  EXPECT_EQ(U8(w), "a");

  // The width is a minimum for the whole text: "7" with 3 gets two zeros, while "1234" is not cut.
  // A width of 0 or less changes nothing.
  struct Pad {
    const char* text;
    int width;
    const char* expected;
  } pads[] = {{"7", 3, "007"}, {"1234", 3, "1234"}, {"", 2, "00"}, {"5", 0, "5"}, {"5", -1, "5"}};
  for (const Pad& p : pads) {
    OString n(p.text);
    n.PadLeftZeros(p.width);
    EXPECT_STREQ(n.GetNarrow(), p.expected);
  }
  OString wide(TEXT("\u00e9"));
  wide.PadLeftZeros(3);
  EXPECT_EQ(U8(wide), "00\xC3\xA9");
}

TEST(OStringChange, CaseMapping) {
  OString s(TEXT("ab\u00e9z"));
  // Upper case reaches beyond a-z here, from U+00E9 to U+00C9, although CompareNoCase keeps those
  // two apart.
  s.MakeUpper();
  EXPECT_EQ(U8(s), "AB\xC3\x89Z");
  s.MakeLower();
  EXPECT_EQ(U8(s), "ab\xC3\xA9z");
  OString latin = WithCodePage(1252, "ab\xE9");
  // The narrow form follows its code page: 0xE9 becomes 0xC9 in 1252.
  latin.MakeUpper();
  EXPECT_STREQ(latin.GetNarrow(), "AB\xC9");
  OString empty;
  empty.MakeUpper();
  EXPECT_TRUE(empty.IsEmpty());
}

// ---- Substrings ----------------------------------------------------------------------------

TEST(OStringSubstring, Table) {
  const OString s("abcd");
  // A negative start counts as 0, so Mid(-2) gives the whole text; a negative length gives an
  // empty one. Counts past the end are cut, and a start behind the end gives an empty string.
  struct Case {
    OString result;
    const char* expected;
  } cases[] = {{s.Mid(4), ""},     {s.Mid(1), "bcd"},  {s.Mid(-2), "abcd"}, {s.Mid(1, 2), "bc"}, {s.Mid(2, 100), "cd"},
               {s.Mid(1, -1), ""}, {s.Mid(5, 1), ""},  {s.Left(-1), ""},    {s.Left(2), "ab"},   {s.Left(9), "abcd"},
               {s.Right(-1), ""},  {s.Right(2), "cd"}, {s.Right(9), "abcd"}};
  for (const Case& c : cases) EXPECT_STREQ(c.result.GetNarrow(), c.expected);
  // A part that turns out to be the whole text costs no copy: the result is another owner of the
  // same body.
  EXPECT_EQ(s.Mid(0, 4).GetData(), s.GetData());  // whole text: shared
  EXPECT_EQ(s.Left(4).GetData(), s.GetData());

  const OString latin = WithCodePage(1252, "x\xE9y");
  EXPECT_EQ(latin.Mid(1, 1).GetCodePage(), 1252u);
  // The start lies behind the end, yet the empty result still carries the code page, so later
  // appends to it convert as they would for the source.
  EXPECT_EQ(latin.Mid(7).GetCodePage(), 1252u);
  EXPECT_STREQ(latin.Mid(1, 1).GetNarrow(), "\xE9");
  const OString u = WithCodePage(OSTRING_CP_UTF8, "\xC3\xA9\xE4\xB8\xADz");
  // Unit 1 is the three-byte character, so the cut falls behind the two bytes of the first one.
  EXPECT_STREQ(u.Mid(1).GetNarrow(), "\xE4\xB8\xADz");  // units, not bytes
  EXPECT_EQ(u.Right(1).GetLength(), 1);
}

// ---- Formatting and hexadecimal text -------------------------------------------------------

TEST(OStringFormat, FormatsAndCutsAt1024) {
  OString s;
  s.Format("%d-%s-%08X", -5, "x", 0x1A2Bu);
  EXPECT_STREQ(s.GetNarrow(), "-5-x-00001A2B");
  const std::string longText(2000, 'y');
  s.Format("%s", longText.c_str());
  // wvsprintf fills at most 1024 characters including the terminator.
  EXPECT_EQ(s.GetLength(), 1023);
  // The capacity comes from the room set aside before formatting, not from the 1023 characters:
  // 4096 rounds up to (4096 / 32 + 1) * 32.
  EXPECT_EQ(s.GetData()->GetCapacity(), 4096u + 32u);
  OString w;
  w.Format(TEXT("%d|%s"), 7, TEXT("\u00e9"));
  EXPECT_EQ(U8(w), "7|\xC3\xA9");
  const WString longWide(2000, WCHAR('z'));
  w.Format(TEXT("%s"), longWide.c_str());
  // The wide variant has the same limit, counted in units.
  EXPECT_EQ(w.GetLength(), 1023);
}

TEST(OStringFormat, Hex) {
  // The text is padded with zeros to the full width of the type, 8 digits here and 16 for the
  // 64-bit variant, in upper case.
  EXPECT_STREQ(OString::Hex32(0x1A2B).GetNarrow(), "00001A2B");
  EXPECT_STREQ(OString::Hex32(0xFFFFFFFFu).GetNarrow(), "FFFFFFFF");
  EXPECT_STREQ(OString::Hex64(0x0123456789ABCDEFull).GetNarrow(), "0123456789ABCDEF");
  const unsigned char bytes[] = {0x12, 0xAB};
  OString s(TEXT("\u00e9"));
  s.SetHex(bytes, 2);
  EXPECT_STREQ(s.GetNarrow(), "12AB");
  // The digits go into the narrow form, so the earlier wide text must be dropped, or a wide read
  // would still return it.
  EXPECT_FALSE(s.GetData()->WideHoldsText());
  // A negative count reads the same number of bytes from the last to the first: AB, then 12.
  // Within a byte the order of the digits stays.
  s.SetHex(bytes, -2);
  EXPECT_STREQ(s.GetNarrow(), "AB12");
  s.SetHex(bytes, 0);
  EXPECT_TRUE(s.IsEmpty());
  char out[8];
  // StringCopy returns its target.
  EXPECT_EQ(StringCopy(out, "abc"), out);
  EXPECT_STREQ(out, "abc");
}

// ---- UTF-8 codec ---------------------------------------------------------------------------

namespace {

// Returns all that the encoder wrote, the closing zero included, so the tables must list that zero
// too.
std::vector<unsigned char> Encode(const std::vector<WCHAR>& units) {
  OBuffer<WCHAR> in(units.data(), units.size());
  OBuffer<unsigned char> out;
  Utf8Encode(in, out);
  return std::vector<unsigned char>(out.data, out.data + out.count);
}

// Like Encode, it keeps the closing zero, which the decoder adds even when its input has none.
std::vector<WCHAR> Decode(const std::vector<unsigned char>& bytes) {
  OBuffer<unsigned char> in(bytes.data(), bytes.size());
  OBuffer<WCHAR> out;
  Utf8Decode(in, out);
  return std::vector<WCHAR>(out.data, out.data + out.count);
}

}  // namespace

TEST(Utf8Codec, EncodeTable) {
  // 0x7FF and 0x800 sit on both sides of the step from two to three bytes. Of two high surrogates
  // in a row only the first is dropped; the second still pairs with the low one: 0x10000 + (0x3D
  // << 10) + 0x200 = 0x1F600.
  struct Case {
    std::vector<WCHAR> in;
    std::vector<unsigned char> out;
  } cases[] = {
      {{0x41, 0}, {0x41, 0}},
      {{0xE9, 0}, {0xC3, 0xA9, 0}},
      {{0x7FF, 0x800, 0}, {0xDF, 0xBF, 0xE0, 0xA0, 0x80, 0}},
      {{0xD83D, 0xDE00, 0}, {0xF0, 0x9F, 0x98, 0x80, 0}},
      {{0xD83D, 0x41, 0}, {0x41, 0}},  // lone high surrogate dropped
      {{0xDE00, 0x42, 0}, {0x42, 0}},  // lone low surrogate dropped
      {{0xD83D, 0xD83D, 0xDE00, 0}, {0xF0, 0x9F, 0x98, 0x80, 0}},
      {{0xFFFF, 0}, {0xEF, 0xBF, 0xBF, 0}},
      {{0x41, 0, 0x42, 0}, {0x41, 0}},  // ends at the first zero
      {{0x41, 0x42}, {0x41, 0x42, 0}},  // no zero: ends at the count
      {{}, {0}},
  };
  for (const Case& c : cases) EXPECT_EQ(Encode(c.in), c.out);
}

TEST(Utf8Codec, DecodeTableWithMalformedInput) {
  // The second byte of C3 29 gives its low six bits: (3 << 6) | 0x29 = 0xE9. 0x80 and 0xFF are
  // both read as the lead of a four-byte sequence. Four times 0x80 makes the value 0, and
  // subtracting 0x10000 from it wraps, so the first unit is the truncated sum 0xD7C0, no surrogate
  // at all.
  struct Case {
    std::vector<unsigned char> in;
    std::vector<WCHAR> out;
  } cases[] = {
      {{0x41, 0}, {0x41, 0}},
      {{0xC3, 0xA9, 0}, {0xE9, 0}},
      {{0xE4, 0xB8, 0xAD, 0}, {0x4E2D, 0}},
      {{0xF0, 0x9F, 0x98, 0x80, 0}, {0xD83D, 0xDE00, 0}},
      {{0x41, 0xC3, 0}, {0x41, 0}},  // cut short by the end
      {{0xE4, 0xB8, 0}, {0}},
      {{0xF0, 0x9F, 0x98, 0}, {0}},
      {{0xC3, 0x29, 0}, {0xE9, 0}},  // continuation bits taken whatever the top bits
      {{0x80, 0x80, 0x80, 0x80, 0}, {static_cast<WCHAR>(0xD800u + ((0u - 0x10000u) >> 10)), 0xDC00, 0}},
      {{0xFF, 0xBF, 0xBF, 0xBF, 0}, {static_cast<WCHAR>(0xD800 + ((0x3FFFFF - 0x10000) >> 10)), 0xDFFF, 0}},
      {{0xC3, 0xA9}, {0xE9, 0}},  // no zero: ends at the count
      {{0xC3}, {0}},
      {{0xF0, 0x9F}, {0}},
      {{}, {0}},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.in), c.out);
}

TEST(Utf8Codec, RoundTripsEveryScalarValue) {
  std::vector<WCHAR> units;
  // Starts at 1, since a zero would end the encoding at once. The surrogate range is left out
  // because single surrogates do not survive the encoder.
  for (UINT32 cp = 1; cp < 0x110000; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    if (cp < 0x10000) {
      units.push_back(static_cast<WCHAR>(cp));
    } else {
      // The value less 0x10000 has 20 bits: the upper ten go into the high surrogate, the lower
      // ten into the low one.
      units.push_back(static_cast<WCHAR>(0xD800 + ((cp - 0x10000) >> 10)));
      units.push_back(static_cast<WCHAR>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    }
  }
  units.push_back(0);
  const std::vector<unsigned char> bytes = Encode(units);
  // 0x7F values take one byte, 0x780 take two, the rest below 0x10000 without the 0x800 surrogates
  // take three, and 0x100000 take four. The last 1 is the closing zero.
  EXPECT_EQ(bytes.size(), 0x7F + 2 * 0x780 + 3 * (0x10000 - 0x800 - 0x800) + 4 * 0x100000 + 1u);
  EXPECT_EQ(Decode(bytes), units);
}

TEST(Utf8Codec, OutputIsResizedToExactlyWhatWasWritten) {
  const WCHAR text[] = {0x41, 0xE9, 0};
  OBuffer<WCHAR> in(text, 3);
  OBuffer<unsigned char> out;
  // Starts larger than needed, so that the encoder has to shrink the buffer. The count after it
  // must be 4: one byte, two bytes and the zero.
  out.Resize(100);
  Utf8Encode(in, out);
  EXPECT_EQ(out.count, 4u);
  OBuffer<unsigned char> bytes(out.data, out.count);
  OBuffer<WCHAR> back;
  Utf8Decode(bytes, back);
  EXPECT_EQ(back.count, 3u);
  EXPECT_EQ(std::memcmp(back.data, text, sizeof(text)), 0);
}

TEST(Utf8Codec, OStringFromUtf8) {
  OString s = OStringFromUtf8("caf\xC3\xA9 \xF0\x9F\x98\x80");
  // The text is kept in the wide form only and the code page stays 0, so no character depends on
  // what the ANSI page can hold until someone asks for the narrow form.
  EXPECT_EQ(s.GetCodePage(), 0u);
  EXPECT_TRUE(s.GetData()->WideHoldsText());
  EXPECT_FALSE(s.GetData()->NarrowHoldsText());
  EXPECT_EQ(U8(s), "caf\xC3\xA9 \xF0\x9F\x98\x80");
  EXPECT_TRUE(OStringFromUtf8("").IsEmpty());
  EXPECT_TRUE(OStringFromUtf8(nullptr).IsEmpty());
}

// ---- Number texts --------------------------------------------------------------------------

TEST(NumberTexts, Table) {
  EXPECT_STREQ(IntToString(-45).GetNarrow(), "-45");
  EXPECT_STREQ(IntToString(0).GetNarrow(), "0");
  EXPECT_STREQ(IntToString(INT_MAX).GetNarrow(), "2147483647");
  // The magnitude of INT_MIN does not fit in an int, so a conversion that merely negates the value
  // would overflow.
  EXPECT_STREQ(IntToString(INT_MIN).GetNarrow(), "-2147483648");
  // Zero must still give one digit; a loop that stops at a value of 0 would give none.
  EXPECT_STREQ(UIntToString(0).GetNarrow(), "0");
  EXPECT_STREQ(UIntToString(4294967295u).GetNarrow(), "4294967295");
  EXPECT_STREQ(UInt64ToString(0).GetNarrow(), "0");
  EXPECT_STREQ(UInt64ToString(18446744073709551615ull).GetNarrow(), "18446744073709551615");
  EXPECT_STREQ(UInt64ToString(1000000000000ull).GetNarrow(), "1000000000000");
}

// Appending a number's text straight away gives what appending its string gives, on every kind
// of string (narrow, wide mode, another code page, empty).
TEST(NumberTexts, AppendedWithoutAString) {
  struct Case {
    UINT codePage;
    const char* start;
    bool wide;
  } cases[] = {{0, "n=", false}, {0, "", false}, {0, "w=", true}, {OSTRING_CP_UTF8, "u=", false}, {1252, "c=", false}};
  for (const Case& c : cases) {
    // For a wide case the start text is fixed here and c.start serves only as the label in failure
    // messages.
    OString direct = c.wide ? WideWithCodePage(c.codePage, TEXT("w=")) : WithCodePage(c.codePage, c.start);
    OString viaString = c.wide ? WideWithCodePage(c.codePage, TEXT("w=")) : WithCodePage(c.codePage, c.start);
    // The same values go to both strings in the same order, so the second and later appends also
    // check that the first left the kept length right.
    direct.AppendUInt(4294967295u);
    viaString += UIntToString(4294967295u);
    direct.AppendInt(INT_MIN);
    viaString += IntToString(INT_MIN);
    direct.AppendInt(0);
    viaString += IntToString(0);
    direct.AppendUInt64(18446744073709551615ull);
    viaString += UInt64ToString(18446744073709551615ull);
    direct.AppendHex32(0x1A2B);
    viaString += OString::Hex32(0x1A2B);
    EXPECT_EQ(U8(direct), U8(viaString)) << c.start;
    EXPECT_EQ(direct.GetLength(), viaString.GetLength()) << c.start;
    // The text alone would not show an append that switched the string to its other form.
    EXPECT_EQ(direct.IsWideMode(), viaString.IsWideMode()) << c.start;
    EXPECT_EQ(direct.GetCodePage(), c.codePage) << c.start;
  }
}

// ---- The narrow length the body keeps -------------------------------------------------------

// Text written through a buffer, or made by an operation that can leave a zero inside, is measured
// again at the next write; appends after it continue behind the real end.
TEST(OStringKeptLength, WritesThroughBuffersAndZerosInside) {
  OString s("abcdef");
  s += "gh";
  // The body has kept a length of 8 until here. The text written by hand is shorter, and an append
  // that trusted the 8 would land behind the terminator and be lost.
  StringCopy(s.GetBuffer(10), "xy");
  EXPECT_EQ(s.GetLength(), 2);
  s += "z";
  s += '!';
  EXPECT_STREQ(s.GetNarrow(), "xyz!");
  EXPECT_EQ(s.GetLength(), 4);
  char* buffer = s.GetBuffer(40);
  StringCopy(buffer, "long text written by hand");
  buffer[4] = 0;  // the caller shortens it again before the next write
  s += "+";
  EXPECT_STREQ(s.GetNarrow(), "long+");
  // The bytes are now "lo", two zeros and "ng+". The text ends at the first zero, so the next
  // append must write at position 2, not behind the old tail.
  s.Insert(2, "\0\0", 2);
  EXPECT_STREQ(s.GetNarrow(), "lo");
  s += "ng";
  EXPECT_STREQ(s.GetNarrow(), "long");
  // Deleting the first character gives "ong", and the append has to follow at 3.
  s.Delete(0, 1);
  s += "s";
  EXPECT_STREQ(s.GetNarrow(), "ongs");
  s.Assign("ab\0cd", 5);
  // The count given to Assign was 5, but the text ends after 2, and the c belongs there.
  s += "c";
  EXPECT_STREQ(s.GetNarrow(), "abc");
  // Through the wide form and back.
  WCHAR* wide = s.GetWideBuffer(3);
  wide[0] = 'q';
  wide[1] = 0;
  // The last write was to the wide buffer, so the append has to start from "q" and not from the
  // older narrow text.
  s += "r";
  EXPECT_EQ(U8(s), "qr");
  EXPECT_STREQ(s.GetNarrow(), "qr");
}

// A long text built by appends equals the same text built by std::string; the capacity it
// reports keeps the steps of 32 whatever the storage underneath, and copies stay apart.
TEST(OStringKeptLength, LongBuildsKeepTheCapacitySteps) {
  OString s;
  std::string expected;
  for (int i = 0; i < 3000; ++i) {
    // The pieces differ in length, so the text reaches the capacity steps at changing offsets; the
    // two append overloads take turns below.
    const std::string piece = std::to_string(i) + (i % 7 == 0 ? "" : ", ");
    if (i % 5 == 0)
      s += OString(piece.c_str());
    else
      s += piece.c_str();
    expected += piece;
    if (i % 11 == 0) {
      s += 'x';
      expected += 'x';
    }
    if (i == 1500) {
      // For this one append the long body has a second owner, so it must be copied first; the copy
      // then stays one character shorter.
      const OString copy(s);
      s += "|";
      expected += "|";
      EXPECT_EQ(copy.GetLength() + 1, s.GetLength());
    }
  }
  // Compared as a truth value, so a failure does not print both texts of more than ten thousand
  // characters.
  EXPECT_TRUE(std::string(s.GetNarrow()) == expected);
  EXPECT_EQ(s.GetLength(), static_cast<int>(expected.size()));
  // The reported capacity depends on the length alone: the next multiple of 32 that also holds the
  // terminator.
  EXPECT_EQ(s.GetData()->GetCapacity(), (expected.size() / 32 + 1) * 32);
  EXPECT_TRUE(U8(s) == expected);
}

// ---- OBuffer -------------------------------------------------------------------------------

TEST(OBufferTest, EmptyCopyAndResize) {
  OBuffer<int> empty;
  EXPECT_EQ(empty.count, 0u);
  const int values[] = {1, 2, 3};
  OBuffer<int> copy(values, 3);
  ASSERT_EQ(copy.count, 3u);
  EXPECT_EQ(copy.data[2], 3);
  // Growing keeps the elements already there. Only those are checked, not the two added ones.
  copy.Resize(5);
  EXPECT_EQ(copy.count, 5u);
  EXPECT_EQ(copy.data[1], 2);
  copy.Resize(0);
  EXPECT_EQ(copy.count, 0u);
  // A null source is accepted together with a count of 0.
  OBuffer<int> none(nullptr, 0);
  EXPECT_EQ(none.count, 0u);
}
