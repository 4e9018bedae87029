#include "platform/win32.h"

#include <gtest/gtest.h>

// The widths below are what byte-exact records and the registry rely on, on both targets.
TEST(Types, WidthsMatchWindows) {
  EXPECT_EQ(sizeof(DWORD), 4u);
  EXPECT_EQ(sizeof(LONG), 4u);
  EXPECT_EQ(sizeof(WCHAR), 2u);
  EXPECT_EQ(sizeof(WORD), 2u);
  EXPECT_EQ(sizeof(BOOL), 4u);
  EXPECT_EQ(sizeof(HANDLE), 8u);
  EXPECT_EQ(sizeof(UINT_PTR), 8u);
  EXPECT_EQ(sizeof(SYSTEMTIME), 16u);
  EXPECT_EQ(sizeof(FILETIME), 8u);
  EXPECT_EQ(sizeof(unsigned __int64), 8u);
}

TEST(Types, WideLiteralsAreUtf16) {
  const WCHAR* text = TEXT("A\u00e9\u4e2d");
  EXPECT_EQ(text[0], 0x41);
  EXPECT_EQ(text[1], 0xE9);
  EXPECT_EQ(text[2], 0x4E2D);
  EXPECT_EQ(text[3], 0);
}
