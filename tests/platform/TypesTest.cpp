#include "platform/win32.h"

#include <gtest/gtest.h>

// The widths that byte-exact records and the registry rely on, on both targets.
static_assert(sizeof(DWORD) == 4);
static_assert(sizeof(LONG) == 4);
static_assert(sizeof(WCHAR) == 2);
static_assert(sizeof(WORD) == 2);
static_assert(sizeof(BOOL) == 4);
static_assert(sizeof(HANDLE) == 8);
static_assert(sizeof(UINT_PTR) == 8);
static_assert(sizeof(SYSTEMTIME) == 16);
static_assert(sizeof(FILETIME) == 8);
static_assert(sizeof(unsigned __int64) == 8);

TEST(Types, WideLiteralsAreUtf16) {
  const WCHAR* text = TEXT("A\u00e9\u4e2d");
  EXPECT_EQ(text[0], 0x41);
  EXPECT_EQ(text[1], 0xE9);
  EXPECT_EQ(text[2], 0x4E2D);
  EXPECT_EQ(text[3], 0);
}
