/*
 * Checks the string-keyed hash map: which hash a key gets, how entries are ordered by it, and how
 * lookup, insertion and removal behave at the edges. Keys of chosen hashes come from running
 * CRC-32 backwards, so collisions and extreme values are built instead of searched for. Another
 * route skips keys and places bare hashes straight into the arrays through a derived struct.
 * Entries lie in parallel arrays sorted by descending hash, so an index found in one array serves
 * for the others.
 */
#include "core/OHashMap.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <memory>
#include <string>

namespace {

// CRC-32 is affine: four chosen bytes before the key's terminating zero give any hash wanted.
// Lets the tests build keys of exact hashes and collisions.
OString KeyWithHash(const std::string& prefix, DWORD dwWanted) {
  static DWORD table[256];
  for (DWORD i = 0; i < 256; ++i) {
    DWORD c = i;
    // The usual reflected CRC-32 table; it has to match the one zlib uses, because crc32()
    // supplies the starting register further down.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  auto findTop = [&](DWORD r) {
    // The top bytes of the 256 entries all differ, so the top byte of a register tells which entry
    // was XORed in last.
    for (int i = 0; i < 256; ++i)
      if ((table[i] >> 24) == (r >> 24)) return i;
    return -1;
  };
  // The register before the final zero byte.
  DWORD r = ~dwWanted;
  int i0 = findTop(r);
  // Undoes one CRC step. The byte fed in was zero, so the table index is itself the low byte of
  // the earlier register.
  r = ((r ^ table[i0]) << 8) | static_cast<DWORD>(i0 ^ 0);
  int idx[4];
  DWORD back = r;
  // Each step back loses eight low bits, but only the top byte is needed: 32, 24, 16 and then 8
  // bits are known, just enough for four indices.
  for (int k = 3; k >= 0; --k) {
    idx[k] = findTop(back);
    back = (back ^ table[idx[k]]) << 8;
  }
  DWORD s = ~static_cast<DWORD>(crc32(0, reinterpret_cast<const Bytef*>(prefix.data()), prefix.size()));
  std::string key = prefix;
  for (int k = 0; k < 4; ++k) {
    // Picks the byte that makes the forward step use the wanted entry. After four such steps
    // nothing of the prefix's register is left.
    key += static_cast<char>((s ^ idx[k]) & 0xFF);
    s = (s >> 8) ^ table[idx[k]];
  }
  OString result;
  result.Assign(key.data(), key.size());
  return result;
}

TEST(OHashMapTest, HashIsCrc32OfTheNarrowTextWithItsZero) {
  // An empty text still feeds its zero byte to the CRC, so its hash is not 0.
  EXPECT_EQ(OStringMap<int>::Hash(OString("")), 0xD202EF8Du);
  EXPECT_EQ(OStringMap<int>::Hash(OString()), 0xD202EF8Du);
  EXPECT_EQ(OStringMap<int>::Hash(OString("abc")), 0xA75D6850u);
  EXPECT_NE(OStringMap<int>::Hash(OString("ABC")), 0xA75D6850u);
  for (DWORD want : {0x10000000u, 0x90000000u, 0u, 0xFFFFFFFFu})
    EXPECT_EQ(OStringMap<int>::Hash(KeyWithHash("k", want)), want);
}

TEST(OHashMapTest, DescendingOrderAndLookup) {
  OStringMap<int> map;
  OString k1 = KeyWithHash("one", 0x10000000), k2 = KeyWithHash("two", 0x90000000),
          k3 = KeyWithHash("three", 0x50000000);
  map.SetAt(k1, 1);
  map.SetAt(k2, 2);
  map.SetAt(k3, 3);
  ASSERT_EQ(map.GetCount(), 3);
  // The order is unsigned: read as signed, 0x90000000 would be negative and come last.
  EXPECT_EQ(map.GetHashAt(0), 0x90000000u);
  EXPECT_EQ(map.GetHashAt(1), 0x50000000u);
  EXPECT_EQ(map.GetHashAt(2), 0x10000000u);
  EXPECT_EQ(map.GetValueAt(map.Find(k1)), 1);
  EXPECT_EQ(map.GetValueAt(map.Find(k2)), 2);
  EXPECT_EQ(map.GetValueAt(map.FindIndex(k3)), 3);
  EXPECT_EQ(map.Find(OString("absent")), -1);
  EXPECT_EQ(map.SetAt(k3, 30), map.Find(k3));  // present: assigned in place
  EXPECT_EQ(map.GetCount(), 3);
  EXPECT_EQ(map.Lookup(k3, -1), 30);
  EXPECT_EQ(map.Lookup(OString("absent"), -1), -1);
}

TEST(OHashMapTest, EqualHashesAndCase) {
  OStringMap<int> map;
  OString a = KeyWithHash("a", 0x12345678), b = KeyWithHash("b", 0x12345678), c = KeyWithHash("c", 0x12345678);
  map.SetAt(OString("Key"), 7);
  map.SetAt(a, 1);
  map.SetAt(b, 2);
  EXPECT_EQ(map.GetValueAt(map.Find(a)), 1);
  EXPECT_EQ(map.GetValueAt(map.Find(b)), 2);
  EXPECT_EQ(std::abs(map.Find(a) - map.Find(b)), 1);
  EXPECT_EQ(map.Find(b), map.Find(a) - 1);  // the newer goes in front of its equals
  // The hash is present twice but the key is not, so a match needs the text compared too.
  EXPECT_EQ(map.Find(c), -1);
  EXPECT_EQ(map.Find(OString("key")), -1);
  EXPECT_EQ(map.Find(OString("KEY")), -1);
  EXPECT_GE(map.Find(OString("Key")), 0);
}

// Reaches the hash array to place hashes at the edges of the estimate.
struct HashPeek : OHashMap<int> {
  void Put(DWORD h) {
    int p = FindHashPosition(h);
    m_hashes.InsertAt(p, h);
    m_values.InsertAt(p, 0);
  }
};

TEST(OHashMapTest, HashPositionStaysInsideTheArray) {
  HashPeek peek;
  EXPECT_EQ(peek.FindHashPosition(5), 0);
  // Skewed contents so that the estimate is far off in both directions.
  for (DWORD h : {0xFFFFFFFFu, 0xFFFFFFFEu, 0xFFFFFFF0u, 1u, 0u, 0u, 0xFFFFFFFFu}) peek.Put(h);
  for (int i = 1; i < peek.GetCount(); ++i) ASSERT_GE(peek.GetHashAt(i - 1), peek.GetHashAt(i));
  // The array is now FFFFFFFF, FFFFFFFF, FFFFFFFE, FFFFFFF0, 1, 0, 0. The position is the first
  // entry not above the hash: FFFFFFF5 passes three larger ones and gives 3.
  struct Case {
    DWORD h;
    int pos;
  } cases[] = {
      {0xFFFFFFFFu, 0}, {0xFFFFFFFEu, 2}, {0x80000000u, 4}, {1u, 4}, {0u, 5}, {0xFFFFFFF5u, 4 - 1},
  };
  for (const Case& c : cases) EXPECT_EQ(peek.FindHashPosition(c.h), c.pos) << std::hex << c.h;

  HashPeek high;
  for (int i = 0; i < 10; ++i) high.Put(0xF0000000u);
  EXPECT_EQ(high.FindHashPosition(0xFFFFFFFFu), 0);
  EXPECT_EQ(high.FindHashPosition(0xF0000000u), 0);
  // One past the last entry: the result is a place to insert, not proof that an entry exists.
  EXPECT_EQ(high.FindHashPosition(0), 10);
}

TEST(OHashMapTest, RemoveKeyKeepsTheArraysInStep) {
  OStringMap<std::shared_ptr<int>> map;
  auto v = std::make_shared<int>(1);
  map.SetAt(OString("a"), v);
  map.SetAt(OString("b"), v);
  map.SetAt(OString("c"), v);
  // One reference here and one for each of the three entries.
  EXPECT_EQ(v.use_count(), 4);
  map.RemoveKey(OString("absent"));
  EXPECT_EQ(map.GetCount(), 3);
  map.RemoveKey(OString("b"));
  ASSERT_EQ(map.GetCount(), 2);
  EXPECT_EQ(map.GetKeys().GetSize(), 2);
  EXPECT_GT(map.GetHashAt(0), map.GetHashAt(1));
  EXPECT_EQ(map.Find(OString("b")), -1);
  EXPECT_GE(map.Find(OString("a")), 0);
  EXPECT_GE(map.Find(OString("c")), 0);
  EXPECT_EQ(v.use_count(), 3);  // a shared value removed with its entry is released once
  std::shared_ptr<int> got = map.Lookup(OString("a"), nullptr);
  EXPECT_EQ(got, v);
  EXPECT_EQ(map.Lookup(OString("b"), nullptr), nullptr);
}

}  // namespace
