#include "core/OBuffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>

#include "platform/win32.h"

namespace {

// A block that cannot be had leaves the buffer as it was, whether the caller asked for an
// exception (Resize) or for an answer (TryResize).
TEST(OBufferTest, ABlockThatCannotBeHadLeavesTheBufferAsItWas) {
  OBuffer<WCHAR> buffer(4);
  ASSERT_EQ(4u, buffer.count);
  std::memcpy(buffer.data, TEXT("abc"), 4 * sizeof(WCHAR));
  WCHAR* const before = buffer.data;

  EXPECT_FALSE(buffer.TryResize(SIZE_MAX / sizeof(WCHAR) + 1));
  EXPECT_THROW(buffer.Resize(SIZE_MAX / sizeof(WCHAR) + 1), std::bad_alloc);
  EXPECT_THROW(OBuffer<WCHAR> impossible(SIZE_MAX), std::bad_alloc);
  EXPECT_EQ(before, buffer.data);
  EXPECT_EQ(4u, buffer.count);
  EXPECT_EQ(0, std::memcmp(buffer.data, TEXT("abc"), 4 * sizeof(WCHAR)));

  ASSERT_TRUE(buffer.TryResize(2));
  EXPECT_EQ(2u, buffer.count);
  EXPECT_EQ(TEXT('b'), buffer.data[1]);
  ASSERT_TRUE(buffer.TryResize(0));
  EXPECT_EQ(0u, buffer.count);
  EXPECT_NE(nullptr, buffer.data);  // an empty buffer still holds a block
}

}  // namespace
