/*
 * Tests the process-wide handle table and the typed holders in front of it. Register stores an
 * object under a new 64-bit value, GetPointer finds it again when value and type match, and Take,
 * Unregister or the table's Remove end the entry. Values are handed out one after another, so
 * several tests compute the next one; this holds only while nothing else registers in between. The
 * table outlives each test, so the tests remove what they add.
 */
#include "core/OHandle.h"
#include "tests/support/Handles.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using HandlerHandle = OHandle<UINT64, WebServerHandler>;
using ResponseHandle = OHandle<UINT64, ResponseContainer>;

// The table is made, and its first value drawn, before any test runs (whatever their order or
// filter), between two readings of the tick count.
struct TableMadeFirst : ::testing::Environment {
  void SetUp() override {
    before = GetTickCount64();
    HandleTable::Instance();
    after = GetTickCount64();
    // Has to be the first registration in the process, because its value is compared with the tick
    // count at which the table was made.
    ResponseHandle handle;
    handle.Register(nullptr, Response());
    first = handle.GetValue();
    removed = HandleTable::Instance().Remove(first);
  }
  UINT64 before = 0, after = 0, first = 0;
  bool removed = false;
};
// Runs during static initialisation, so the environment is known before the tests start.
// GoogleTest owns the object; this pointer is only for reading its results.
TableMadeFirst* const g_start = static_cast<TableMadeFirst*>(::testing::AddGlobalTestEnvironment(new TableMadeFirst));

TEST(OHandle, FirstValueIsTheTickAtCreationMovedUpSixteenBits) {
  // The tick count becomes the upper part of the value: a tick of 1000 gives 1000 * 65536 =
  // 65536000. The two readings bound it from below and above.
  EXPECT_GE(g_start->first, g_start->before << 16);
  EXPECT_LE(g_start->first, g_start->after << 16);
  EXPECT_EQ(g_start->first & 0xFFFF, 0u);
  EXPECT_TRUE(g_start->removed);
}

TEST(OHandle, RegistrationsInARowGiveConsecutiveValues) {
  ResponseHandle a;
  HandlerHandle b;
  ResponseHandle c;
  a.Register(nullptr, Response());
  b.Register(nullptr, Handler());
  c.Register(nullptr, Response());
  EXPECT_NE(a.GetValue(), 0u);
  EXPECT_EQ(b.GetValue(), a.GetValue() + 1);
  EXPECT_EQ(c.GetValue(), b.GetValue() + 1);
  for (UINT64 value : {a.GetValue(), b.GetValue(), c.GetValue()}) EXPECT_TRUE(HandleTable::Instance().Remove(value));
}

TEST(OHandle, RegisteringTwiceKeepsTheFirstValueAndAddsNoEntry) {
  ResponseHandle handle;
  handle.Register(nullptr, Response());
  const UINT64 value = handle.GetValue();
  // Passes a different address on purpose. The lookup below must still give the first object, and
  // the cast pointer is only compared, not used as a ResponseContainer.
  handle.Register(nullptr, reinterpret_cast<ResponseContainer*>(&g_handlerObject));
  EXPECT_EQ(handle.GetValue(), value);
  EXPECT_EQ(ResponseHandle::GetPointer(nullptr, value), Response());
  // The second call drew no value: the next holder follows directly.
  ResponseHandle next;
  next.Register(nullptr, Response());
  EXPECT_EQ(next.GetValue(), value + 1);
  // Nothing has been registered under value + 2, so its type name is empty.
  EXPECT_FALSE(HandleTable::Instance().GetTypeName(value + 2).GetLength() > 0);
  HandleTable::Instance().Remove(value);
  HandleTable::Instance().Remove(value + 1);
}

TEST(OHandle, LookupChecksTheTypeExactly) {
  ResponseHandle response;
  HandlerHandle handler;
  response.Register(nullptr, Response());
  handler.Register(nullptr, Handler());
  EXPECT_EQ(ResponseHandle::GetPointer(nullptr, response.GetValue()), Response());
  EXPECT_EQ(HandlerHandle::GetPointer(nullptr, handler.GetValue()), Handler());
  // A value of another type gives null in both directions, although each entry exists and holds an
  // object.
  EXPECT_EQ(HandlerHandle::GetPointer(nullptr, response.GetValue()), nullptr);
  EXPECT_EQ(ResponseHandle::GetPointer(nullptr, handler.GetValue()), nullptr);
  // The table finds the name by value, while the holder's static GetTypeName needs only the type.
  // Both must agree.
  EXPECT_STREQ(HandleTable::Instance().GetTypeName(response.GetValue()).GetNarrow(), "ResponseContainer");
  EXPECT_STREQ(HandleTable::Instance().GetTypeName(handler.GetValue()).GetNarrow(), "WebServerHandler");
  EXPECT_STREQ(ResponseHandle::GetTypeName().GetNarrow(), "ResponseContainer");
  EXPECT_STREQ(HandlerHandle::GetTypeName().GetNarrow(), "WebServerHandler");
  HandleTable::Instance().Remove(response.GetValue());
  HandleTable::Instance().Remove(handler.GetValue());
}

TEST(OHandle, RemovedZeroAndForgedValuesGiveNull) {
  ResponseHandle handle;
  handle.Register(nullptr, Response());
  const UINT64 value = handle.GetValue();
  EXPECT_TRUE(HandleTable::Instance().Remove(value));
  // A second removal reports false, and the value is not handed to anything else in between.
  EXPECT_FALSE(HandleTable::Instance().Remove(value));
  EXPECT_EQ(ResponseHandle::GetPointer(nullptr, value), nullptr);
  EXPECT_EQ(ResponseHandle::GetPointer(nullptr, 0), nullptr);
  // Values start at a tick count shifted left by 16 bits, so for any tick above 0 they are at
  // least 65536, and 0x1234 lies below them.
  EXPECT_EQ(ResponseHandle::GetPointer(nullptr, 0x1234), nullptr);
  EXPECT_EQ(HandleTable::Instance().GetTypeName(value).GetLength(), 0);
  // A holder registered with a null object has an entry but no object.
  ResponseHandle empty;
  empty.Register(nullptr, nullptr);
  // A value other than 0 therefore does not prove that there is an object behind it.
  EXPECT_NE(empty.GetValue(), 0u);
  EXPECT_EQ(ResponseHandle::GetPointer(nullptr, empty.GetValue()), nullptr);
  HandleTable::Instance().Remove(empty.GetValue());
}

// The value is written with 16 digits and leading zeros, so 0x2A becomes 000000000000002A.
// WrongType takes the expected type first and the actual one second.
TEST(OHandle, MessageTexts) {
  const struct {
    OString text;
    const char* expected;
  } cases[] = {
      {OHandleMessages::NullHandle(), "Attempt to dereference a null TVHANDLE"},
      {OHandleMessages::InvalidHandle(0x0123456789ABCDEFull),
       "Attempt to dereference an invalid handle. Handle value 0x:0123456789ABCDEF"},
      {OHandleMessages::InvalidHandle(0x2A),
       "Attempt to dereference an invalid handle. Handle value 0x:000000000000002A"},
      {OHandleMessages::WrongType("WebServerHandler", "ResponseContainer", 0xFFFFFFFFFFFFFFFFull),
       "Attempt to dereference a handle of the wrong type. \nExpected Type: \"WebServerHandler\" \nActual Type: "
       "\"ResponseContainer\" handle value 0x:FFFFFFFFFFFFFFFF"},
  };
  for (const auto& c : cases) EXPECT_STREQ(c.text.GetNarrow(), c.expected);
  EXPECT_STREQ(OHandleNames<ResponseContainer>::GetPointerName(),
               "OHandle<unsigned __int64,class ResponseContainer>::GetPointer");
  EXPECT_STREQ(OHandleNames<WebServerHandler>::GetPointerName(),
               "OHandle<unsigned __int64,class WebServerHandler>::GetPointer");
}

TEST(OHandle, ValuesFromManyThreadsAreDistinctAndAllFound) {
  const int kThreads = 4;
  const int kEach = 200;
  std::vector<UINT64> values(kThreads * kEach);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // The holder ends with each pass, yet the entries are still found after the joins:
        // destroying a holder does not remove its entry.
        ResponseHandle handle;
        handle.Register(nullptr, Response());
        // Each thread fills its own range of 200 slots, the last being 3 * 200 + 199 = 799, so the
        // vector needs no lock.
        values[t * kEach + i] = handle.GetValue();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::vector<UINT64> sorted(values);
  std::sort(sorted.begin(), sorted.end());
  // Steps of exactly 1 show more than distinct values: no number was skipped while the threads
  // competed.
  for (size_t i = 1; i < sorted.size(); ++i) EXPECT_EQ(sorted[i], sorted[i - 1] + 1);
  for (UINT64 value : values) {
    EXPECT_EQ(ResponseHandle::GetPointer(nullptr, value), Response());
    EXPECT_TRUE(HandleTable::Instance().Remove(value));
  }
}

TEST(OHandle, TakeGivesTheObjectOnceAndOnlyForItsType) {
  ResponseHandle response;
  const UINT64 value = response.Register(nullptr, Response());
  EXPECT_EQ(value, response.GetValue());
  EXPECT_EQ(HandlerHandle::Take(nullptr, value), nullptr);  // another type leaves the entry
  EXPECT_EQ(ResponseHandle::GetPointer(nullptr, value), Response());
  // Take removes the entry as it returns the object, so the repeated call and the plain lookup
  // after it both find nothing.
  EXPECT_EQ(ResponseHandle::Take(nullptr, value), Response());
  EXPECT_EQ(ResponseHandle::Take(nullptr, value), nullptr);
  EXPECT_EQ(ResponseHandle::GetPointer(nullptr, value), nullptr);
  EXPECT_EQ(ResponseHandle::Take(nullptr, 0), nullptr);
  // The entry is already gone through Take; Forget only sets the holder's value back to 0.
  response.Forget();
  EXPECT_EQ(response.GetValue(), 0u);
}

TEST(OHandle, UnregisterRemovesTheEntryOnce) {
  HandlerHandle handler;
  const UINT64 value = handler.Register(nullptr, Handler());
  // The holder is still registered, so it returns its present value and adds no entry that
  // Unregister would leave behind.
  EXPECT_EQ(handler.Register(nullptr, Handler()), value);
  handler.Unregister();
  EXPECT_EQ(handler.GetValue(), 0u);
  EXPECT_EQ(HandlerHandle::GetPointer(nullptr, value), nullptr);
  EXPECT_TRUE(HandleTable::Instance().GetTypeName(value).IsEmpty());
  handler.Unregister();  // nothing left to remove
}

TEST(OHandle, OfManyTakersOfOneValueOnlyOneGetsTheObject) {
  // Repeated because a gap between finding and removing the entry would show only when the threads
  // happen to meet in it.
  for (int round = 0; round < 50; round++) {
    ResponseHandle response;
    const UINT64 value = response.Register(nullptr, Response());
    std::vector<std::thread> threads;
    // Uses int and not bool: std::vector<bool> packs its elements into shared words, and threads
    // writing neighbouring ones would race.
    std::vector<int> got(4, 0);
    for (int t = 0; t < 4; t++)
      threads.emplace_back([&got, t, value] { got[t] = ResponseHandle::Take(nullptr, value) != nullptr; });
    for (std::thread& thread : threads) thread.join();
    // A sum of 0 would mean the object was lost, and 2 or more that several threads believe they
    // own it.
    EXPECT_EQ(got[0] + got[1] + got[2] + got[3], 1);
  }
}

}  // namespace
