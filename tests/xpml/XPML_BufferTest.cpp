/*
 * Checks how XPML_Buffer grows, appends and fails. Most tests append to a fresh buffer and read
 * back its length, capacity and bytes, the last through Text. The tests of the size limit call
 * NextCapacity directly or overwrite the counters, so they reach 2 GiB without allocating it.
 */
#include <gtest/gtest.h>
#include "tests/support/Xpml.h"

#include <cstdlib>
#include <new>
#include <string>

#include "xpml/XPML_Buffer.h"

namespace {

TEST(XPML_BufferTest, GrowsFrom64ByDoublingAndKeepsTheBlockWhenEmptied) {
  XPML_Buffer buffer;
  EXPECT_EQ(nullptr, buffer.data);
  buffer.AppendByte('x');
  EXPECT_EQ(64, buffer.capacity);
  std::string block(64, 'a');
  buffer.Append(block.data(), 63);
  EXPECT_EQ(64, buffer.capacity);
  // The block is exactly full at 1 + 63 = 64 bytes, so this byte forces the step to 128.
  buffer.AppendByte('y');
  EXPECT_EQ(128, buffer.capacity);
  // 65 + 300 = 365 bytes: doubling 128 to 256 is not enough, so the capacity goes on to 512.
  buffer.Append(std::string(300, 'b').c_str());
  EXPECT_EQ(512, buffer.capacity);
  EXPECT_EQ(365, buffer.length);

  BYTE* before = buffer.data;
  buffer.Empty();
  EXPECT_EQ(0, buffer.length);
  EXPECT_EQ(before, buffer.data);
  EXPECT_EQ(512, buffer.capacity);

  buffer.Free();
  EXPECT_EQ(nullptr, buffer.data);
  EXPECT_EQ(0, buffer.capacity);
}

TEST(XPML_BufferTest, AppendsOtherBuffersItselfAndNothing) {
  XPML_Buffer a;
  XPML_Buffer b;
  a.Append(b);
  EXPECT_EQ(nullptr, a.data);
  a.Append("ab");
  a.Append(a);
  a.Append(a);
  EXPECT_EQ("abababab", Text(a));
  b.Append(a);
  // A null pointer, a zero count and a negative count each leave the text as it is.
  b.Append(nullptr, 5);
  b.Append("x", 0);
  b.Append("x", -1);
  EXPECT_EQ("abababab", Text(b));
}

TEST(XPML_BufferTest, BytesTakenFromItsOwnBlockSurviveTheGrowth) {
  // A handler may extend its element's text with a piece of that same text; growing moves the
  // block the piece is read from.
  XPML_Buffer buffer;
  std::string start = "0123456789" + std::string(54, '.');
  buffer.Append(start.data(), 64);
  ASSERT_EQ(64, buffer.capacity);
  // The 64 bytes fill the block, so "234" is read from the buffer while it has to grow.
  buffer.Append(buffer.data + 2, 3);
  EXPECT_EQ(start + "234", Text(buffer));
  // 67 bytes appended to themselves make 134, past the capacity of 128.
  buffer.Append(buffer.data, buffer.length);
  EXPECT_EQ(start + "234" + start + "234", Text(buffer));
  EXPECT_EQ(256, buffer.capacity);
}

TEST(XPML_BufferTest, AppendNumberReadsTheValueAsSigned) {
  XPML_Buffer buffer;
  buffer.AppendNumber(0);
  buffer.AppendByte(',');
  buffer.AppendNumber(-45);
  buffer.AppendByte(',');
  buffer.AppendNumber(2147483647);
  buffer.AppendByte(',');
  // The lowest INT32 has no positive counterpart, so plain negation would overflow.
  buffer.AppendNumber((INT32)0x80000000u);
  EXPECT_EQ("0,-45,2147483647,-2147483648", Text(buffer));
}

TEST(XPML_BufferTest, CapacityNeverPassesWhatTheLengthCanCount) {
  EXPECT_EQ(64, XPML_Buffer::NextCapacity(0, 1));
  EXPECT_EQ(64, XPML_Buffer::NextCapacity(-5, 64));
  EXPECT_EQ(128, XPML_Buffer::NextCapacity(64, 65));
  EXPECT_EQ(0x40000000, XPML_Buffer::NextCapacity(64, 0x40000000));
  // Doubling 0x40000000 gives 0x80000000, one more than INT32 holds, so the result is capped.
  EXPECT_EQ(0x7FFFFFFF, XPML_Buffer::NextCapacity(0x40000000, 0x40000001));
  EXPECT_EQ(0x7FFFFFFF, XPML_Buffer::NextCapacity(64, 0x7FFFFFFF));
  EXPECT_THROW(XPML_Buffer::NextCapacity(0x7FFFFFFF, 0x80000000LL), std::bad_alloc);
  EXPECT_THROW(XPML_Buffer::NextCapacity(64, 0xFFFFFFFFLL), std::bad_alloc);
}

TEST(XPML_BufferTest, AnAppendPastTheLargestLengthThrowsAndChangesNothing) {
  // A buffer that claims to be nearly full: the append must fail before any memory is touched.
  XPML_Buffer buffer;
  buffer.Append("abc");
  BYTE* block = buffer.data;
  buffer.length = 0x7FFFFFF0;
  buffer.capacity = 0x7FFFFFF0;
  char bytes[32] = {};
  // 0x7FFFFFF0 + 16 = 0x80000000, one past the largest length.
  EXPECT_THROW(buffer.Append(bytes, 16), std::bad_alloc);
  EXPECT_EQ(0x7FFFFFF0, buffer.length);
  EXPECT_EQ(0x7FFFFFF0, buffer.capacity);
  EXPECT_EQ(block, buffer.data);
  buffer.length = 0x7FFFFFFF;
  buffer.capacity = 0x7FFFFFFF;
  EXPECT_THROW(buffer.AppendByte('x'), std::bad_alloc);
  EXPECT_EQ(0x7FFFFFFF, buffer.length);
  XPML_Buffer other;
  other.Append("x");
  EXPECT_THROW(buffer.Append(other), std::bad_alloc);
  EXPECT_THROW(buffer.Append(buffer), std::bad_alloc);
  EXPECT_EQ(0x7FFFFFFF, buffer.length);
  // The real counters return, so that Text reads just the three bytes that were written.
  buffer.length = 3;
  buffer.capacity = 64;
  EXPECT_EQ("abc", Text(buffer));
}

}  // namespace
