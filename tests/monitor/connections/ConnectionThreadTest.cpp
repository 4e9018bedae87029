// The connection's use lock between threads: TryLock never waits and fails while another thread
// holds the lock or waits for it, and the holder may take it again.
#include "monitor/connections/Connection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// True once another thread is blocked in Lock: TryLock fails from the moment it counts as a waiter.
bool WaitUntilTryLockFails(Connection& connection) {
  for (int i = 0; i < 100000; ++i) {
    if (!connection.TryLock()) return true;
    connection.Unlock();
    std::this_thread::yield();
  }
  return false;
}

TEST(ConnectionUseLock, TryLockFailsWhileAnotherThreadHoldsOrWaits) {
  Connection connection(kConnectionGeneric);
  // Free: TryLock takes it, and the holder may lock again.
  ASSERT_TRUE(connection.TryLock());
  connection.Lock();
  connection.Unlock();

  std::atomic<bool> tried{false};
  std::atomic<bool> otherHolds{false};
  std::atomic<bool> release{false};
  std::thread other([&] {
    // Held by the main thread: TryLock fails at once, then Lock waits.
    EXPECT_FALSE(connection.TryLock());
    tried = true;
    connection.Lock();
    otherHolds = true;
    while (!release) std::this_thread::yield();
    connection.Unlock();
  });
  while (!tried) std::this_thread::yield();
  // Held here and awaited there: another thread is refused as well.
  std::thread prober([&] { EXPECT_FALSE(connection.TryLock()); });
  prober.join();
  connection.Unlock();
  while (!otherHolds) std::this_thread::yield();
  EXPECT_FALSE(connection.TryLock());  // held by the other thread
  release = true;
  other.join();
  EXPECT_TRUE(connection.TryLock());
  connection.Unlock();
}

TEST(ConnectionUseLock, ASecondWaiterKeepsTheLockBusy) {
  Connection connection(kConnectionGeneric);
  connection.Lock();
  std::atomic<int> inside{0};
  std::atomic<bool> stop{false};
  auto waiter = [&] {
    connection.Lock();
    ++inside;
    while (!stop) std::this_thread::yield();
    connection.Unlock();
  };
  std::thread first(waiter);
  ASSERT_TRUE(WaitUntilTryLockFails(connection));
  std::thread second(waiter);
  connection.Unlock();
  while (inside == 0) std::this_thread::yield();
  // One waiter holds it, the other still waits: busy either way.
  EXPECT_FALSE(connection.TryLock());
  stop = true;
  first.join();
  second.join();
  EXPECT_EQ(inside, 2);
  EXPECT_TRUE(connection.TryLock());
  connection.Unlock();
}

}  // namespace
