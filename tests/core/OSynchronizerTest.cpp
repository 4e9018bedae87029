#include "core/OSynchronizer.h"
#include "tests/support/Names.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace {

// The object is its vtable and then the CRITICAL_SECTION it allocated; another thread tries that
// section without blocking, so a section that is wrongly free shows at once.
static_assert(sizeof(OCriticalSection) == 2 * sizeof(void*));

bool OtherThreadCanEnter(OCriticalSection& section) {
  CRITICAL_SECTION* raw;
  std::memcpy(&raw, reinterpret_cast<const char*>(&section) + sizeof(void*), sizeof raw);
  bool entered = false;
  std::thread([&] {
    entered = TryEnterCriticalSection(raw) != FALSE;
    if (entered) LeaveCriticalSection(raw);
  }).join();
  return entered;
}

TEST(OCriticalSection, OwnerCanReenterAndMustLeaveAsOften) {
  OCriticalSection section;
  EXPECT_TRUE(OtherThreadCanEnter(section));
  section.Lock();
  section.Lock();
  section.Unlock();
  EXPECT_FALSE(OtherThreadCanEnter(section)) << "one Unlock of two must keep the section held";
  section.Unlock();
  EXPECT_TRUE(OtherThreadCanEnter(section));
}

TEST(OSemaphore, ExcludesOtherThreads) {
  OSemaphore semaphore;
  int counter = 0;
  std::thread threads[4];
  for (auto& t : threads) {
    t = std::thread([&] {
      for (int i = 0; i < 1000; ++i) {
        OSynchronizerLock lock(semaphore);
        ++counter;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 4000);
}

TEST(OSynchronizerLock, EarlyReleaseIsNotRepeated) {
  OCriticalSection section;
  {
    OSynchronizerLock lock(section);
    EXPECT_TRUE(lock.IsLocked());
    lock.Unlock();
    EXPECT_FALSE(lock.IsLocked());
  }
  // Had the holder released twice, the section's recursion count would be broken and another
  // thread could take it while we hold it once.
  section.Lock();
  EXPECT_FALSE(OtherThreadCanEnter(section));
  section.Unlock();
  EXPECT_TRUE(OtherThreadCanEnter(section));
}

TEST(OMutex, UnlockBeforeLockDoesNothing) {
  OMutex mutex(OString(UniqueName("Local\\TarvoleTest unlock ").c_str()), 1000);
  mutex.Unlock();
  EXPECT_FALSE(mutex.IsOwnedByCurrentThread());
  OSynchronizerLock lock(mutex);
  EXPECT_TRUE(lock.IsLocked());
  EXPECT_TRUE(mutex.IsOwnedByCurrentThread());
}

TEST(OMutex, UnnamedMutexIsCreatedOnFirstLock) {
  OMutex mutex(OString(), 1000);
  OSynchronizerLock lock(mutex);
  EXPECT_TRUE(lock.IsLocked());
  EXPECT_TRUE(mutex.IsOwnedByCurrentThread());
}

TEST(OMutex, SameNameExcludesAndTimesOutWithoutReleasing) {
  OString name = OString(UniqueName("Local\\TarvoleTest exclusion ").c_str());
  OMutex first(name, 1000);
  OMutex second(name, 100);
  ASSERT_TRUE(first.Lock());
  ASSERT_TRUE(first.Lock()) << "recursive for the owning thread";
  std::thread other([&] {
    OSynchronizerLock lock(second);
    EXPECT_FALSE(lock.IsLocked()) << "the other object must wait and give up after its time-out";
    EXPECT_FALSE(second.IsOwnedByCurrentThread());
    // Releasing what it does not own must not disturb the owner.
    second.Unlock();
  });
  other.join();
  EXPECT_TRUE(first.IsOwnedByCurrentThread());
  first.Unlock();
  EXPECT_TRUE(first.IsOwnedByCurrentThread()) << "locked twice, released once";
  first.Unlock();
  EXPECT_FALSE(first.IsOwnedByCurrentThread());
  std::thread again([&] {
    OSynchronizerLock lock(second);
    EXPECT_TRUE(lock.IsLocked());
  });
  again.join();
}

TEST(OMutex, AbandonedMutexCountsAsOwnership) {
  OString name = OString(UniqueName("Local\\TarvoleTest abandoned ").c_str());
  OMutex waiter(name, 1000);
  // Open the kernel object first, so that it outlives the owner's handle.
  ASSERT_TRUE(waiter.Lock());
  waiter.Unlock();
  std::thread owner([&] {
    OMutex mutex(name, 1000);
    ASSERT_TRUE(mutex.Lock());
    // The thread ends without releasing: the mutex is abandoned.
  });
  owner.join();
  OSynchronizerLock lock(waiter);
  EXPECT_TRUE(lock.IsLocked());
  EXPECT_TRUE(waiter.IsOwnedByCurrentThread());
}

TEST(OMutex, AbandonedThroughTheSameObjectLeavesNoCountBehind) {
  OMutex shared(OString(UniqueName("Local\\TarvoleTest abandoned shared ").c_str()), 1000);
  std::thread owner([&] {
    ASSERT_TRUE(shared.Lock());
    ASSERT_TRUE(shared.Lock());
    // Ends holding it twice.
  });
  owner.join();
  ASSERT_TRUE(shared.Lock());
  EXPECT_TRUE(shared.IsOwnedByCurrentThread());
  shared.Unlock();
  EXPECT_FALSE(shared.IsOwnedByCurrentThread()) << "one Lock, one Unlock: the dead owner's count is gone";
  std::thread next([&] {
    OSynchronizerLock lock(shared);
    EXPECT_TRUE(lock.IsLocked());
    EXPECT_TRUE(shared.IsOwnedByCurrentThread());
  });
  next.join();
}

}  // namespace
