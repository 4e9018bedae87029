/*
 * Checks how the typed and pointer arrays grow, zero new slots, treat indexes out of range and
 * hold their elements. A derived template opens up the capacity, grow-by and block fields, so that
 * reallocation can be observed directly. Use counts of shared pointers show whether elements are
 * copied, moved and destroyed the right number of times.
 */
#include "core/OArray.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/win32.h"

namespace {

// Reads the block and capacity fields that the arrays keep to themselves.
template <class T>
struct Peek : OTypedArray<T> {
  // The base class depends on T, so its fields are found only when named through this.
  int Capacity() const { return this->m_nMaxSize; }
  int GrowBy() const { return this->m_nGrowBy; }
  void SetGrowBy(int n) { this->m_nGrowBy = n; }
  const void* Block() const { return this->m_pData; }
};

// The first element takes a block of exactly one slot. The second finds it full and adds the
// smallest step of 4, giving 5, so elements 3 to 5 fit without moving the block.
TEST(OArrayTest, AppendGrowthSteps) {
  Peek<int> a;
  EXPECT_EQ(a.Capacity(), 0);
  EXPECT_EQ(a.Block(), nullptr);
  a.Add(1);
  EXPECT_EQ(a.Capacity(), 1);
  a.Add(2);
  EXPECT_EQ(a.Capacity(), 5);
  const void* block = a.Block();
  for (int i = 3; i <= 5; ++i) a.Add(i);
  EXPECT_EQ(a.Block(), block);
  EXPECT_EQ(a.Capacity(), 5);
  ASSERT_EQ(a.GetSize(), 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(a[i], i + 1);
}

TEST(OArrayTest, AutomaticStepIsAnEighthBetween4And1024) {
  struct Case {
    int count;
    // The step is the count divided by 8 and held between 4 and 1024: 8 gives 1 and is raised to
    // 4, 100 gives 12, and 10000 gives 1250 and is cut to 1024.
    int step;
  } cases[] = {{8, 4}, {40, 5}, {100, 12}, {8192, 1024}, {10000, 1024}};
  for (const Case& c : cases) {
    Peek<DWORD> a;
    a.SetSize(c.count);
    ASSERT_EQ(a.Capacity(), c.count);
    a.Add(7);
    EXPECT_EQ(a.Capacity(), c.count + c.step) << c.count;
    EXPECT_EQ(a.GetSize(), c.count + 1);
    EXPECT_EQ(a[c.count], 7u);
  }
  // A jump beyond capacity + step takes exactly what is asked.
  Peek<char> b;
  b.SetSize(2);
  // One step would reach 2 + 4 = 6, short of 50, so the request itself sets the capacity.
  b.SetSize(50);
  EXPECT_EQ(b.Capacity(), 50);
  // A set grow-by replaces the automatic step.
  Peek<char> c;
  c.SetGrowBy(100);
  c.SetSize(1);
  c.SetSize(2);
  // The old capacity of 1 plus the set step of 100.
  EXPECT_EQ(c.Capacity(), 101);
}

TEST(OArrayTest, SetSizeZeroesNewSlotsAndZeroFreesTheBlock) {
  Peek<WCHAR> a;
  a.SetGrowBy(3);
  a.SetSize(4);
  for (int i = 0; i < 4; ++i) a[i] = static_cast<WCHAR>('a' + i);
  a.SetSize(2);
  EXPECT_EQ(a.Capacity(), 4);
  a.SetSize(4);  // the slots dropped by the shrink come back zeroed
  EXPECT_EQ(a[1], 'b');
  EXPECT_EQ(a[2], 0);
  EXPECT_EQ(a[3], 0);
  a.SetSize(0);
  EXPECT_EQ(a.Block(), nullptr);
  EXPECT_EQ(a.Capacity(), 0);
  // Freeing the block does not reset the grow-by setting.
  EXPECT_EQ(a.GrowBy(), 3);
  a.SetSize(-5);
  EXPECT_EQ(a.GetSize(), 0);
}

TEST(OArrayTest, InsertAtRemoveAt) {
  OTypedArray<int> a;
  a.InsertAt(0, 1);    // empty: size 1
  a.InsertAt(0, 0);    // front
  a.InsertAt(5, 5);    // beyond the count: gap of zeroes
  a.InsertAt(-3, -1);  // negative: at the front
  // The array goes from {1} to {0, 1}, then to {0, 1, 0, 0, 0, 5} with the gap filled, and last
  // gets -1 in front.
  int expect[] = {-1, 0, 1, 0, 0, 0, 5};
  ASSERT_EQ(a.GetSize(), 7);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(a[i], expect[i]) << i;

  // Removes the -1. The indexes -1 and 100 are ignored, and index 5 is then the trailing 5.
  a.RemoveAt(0);
  a.RemoveAt(-1);
  a.RemoveAt(100);
  a.RemoveAt(5);
  int expect2[] = {0, 1, 0, 0, 0};
  ASSERT_EQ(a.GetSize(), 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(a[i], expect2[i]) << i;

  OTypedArray<void*> p;  // the 8-byte slot opener
  int x = 0;
  p.Add(&x);
  // Without a value, InsertAt opens a zeroed slot and moves the rest up.
  EXPECT_TRUE(p.InsertAt(0));
  EXPECT_EQ(p[0], nullptr);
  EXPECT_EQ(p[1], &x);

  a.RemoveAll();
  EXPECT_EQ(a.GetSize(), 0);
}

TEST(OArrayTest, ValueFromTheSameArraySurvivesGrowth) {
  OTypedArray<int> a;
  a.Add(42);
  for (int i = 0; i < 200; ++i) a.Add(a[a.GetSize() - 1]);  // the block is reallocated on the way
  for (int i = 0; i < a.GetSize(); ++i) ASSERT_EQ(a[i], 42);
  // Inserting at the front shifts the slot that the value is read from, so the value has to
  // survive the move as well as a reallocation.
  for (int i = 0; i < 50; ++i) a.InsertAt(0, a[0]);
  EXPECT_EQ(a.GetSize(), 251);
  EXPECT_EQ(a[0], 42);

  OTypedArray<std::shared_ptr<int>> s;
  s.Add(std::make_shared<int>(9));
  for (int i = 0; i < 100; ++i) s.Add(s[0]);
  ASSERT_EQ(s.GetSize(), 101);
  EXPECT_EQ(*s[100], 9);
  // One owner for each of the 101 elements; the pointer first passed in was a temporary.
  EXPECT_EQ(s[0].use_count(), 101);
}

TEST(OArrayTest, SharedPointerElementsKeepTheirCounts) {
  auto p = std::make_shared<int>(1);
  auto q = std::make_shared<int>(2);
  {
    OTypedArray<std::shared_ptr<int>> a;
    a.Add(p);
    a.Add(q);
    a.InsertAt(1, p);
    a.InsertAt(5, q);  // gap slots are empty pointers
    // The array holds p, p, q, empty, empty, q: two references each, plus the local one.
    EXPECT_EQ(p.use_count(), 3);
    EXPECT_EQ(q.use_count(), 3);
    EXPECT_EQ(a[3], nullptr);
    for (int i = 0; i < 100; ++i)  // growth moves them
      a.Add(nullptr);
    EXPECT_EQ(p.use_count(), 3);
    a.RemoveAt(0);
    EXPECT_EQ(p.use_count(), 2);
    EXPECT_EQ(a[0], p);
    // The array now starts p, q, empty, empty, q, so keeping two slots releases the second q.
    a.SetSize(2);  // drops q at 5
    EXPECT_EQ(q.use_count(), 2);
    a.SetSize(4);
    EXPECT_EQ(a[2], nullptr);
    a.SetAt(3, p);
    EXPECT_EQ(p.use_count(), 3);
    a.InsertAt(0);
    EXPECT_EQ(a[0], nullptr);
    EXPECT_EQ(a[1], p);
  }
  EXPECT_EQ(p.use_count(), 1);
  EXPECT_EQ(q.use_count(), 1);

  OTypedArray<std::shared_ptr<int>> b;
  b.Add(p);
  b.RemoveAll();
  EXPECT_EQ(p.use_count(), 1);
}

struct Thing {
  int id;
};

TEST(OArrayTest, PointerArrayNeverDeletes) {
  Thing t1{1}, t2{2};
  {
    OPointerArray<Thing*> a;
    a.Add(&t1);
    a.InsertAt(0, &t2);
    EXPECT_EQ(a[0]->id, 2);
    EXPECT_EQ(a.GetAt(1)->id, 1);
    a.SetAt(0, &t1);
    EXPECT_EQ(a[0], &t1);
    a.RemoveAt(0);
    EXPECT_EQ(a.GetSize(), 1);
  }  // stack objects: a delete here would crash
  EXPECT_EQ(t1.id, 1);
}

}  // namespace
