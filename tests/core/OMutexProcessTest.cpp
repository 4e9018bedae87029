// Named mutexes between processes, and the descriptor they are made with.
#include "core/OSynchronizer.h"
#include "tests/support/Names.h"
#include "platform/testing.h"
#include "tests/support/posix/Child.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(OMutexProcess, MachineWideDescriptorGivesEveryoneOnlyWaitAndRelease) {
  OMutex mutex(OString(UniqueName("Global\\TarvoleTest sddl ").c_str()), 1000);
  OSynchronizerLock lock(mutex);
  ASSERT_TRUE(lock.IsLocked());
  EXPECT_EQ(tarvole_testing::KernelObjectSddl(mutex.GetHandle()),
            std::u16string(u"D:(A;OICI;GA;;;SY)(A;OICI;GA;;;BA)(A;OICI;0x00100001;;;WD)"));
}

TEST(OMutexProcess, ExcludesAnotherProcessUntilReleasedOrItsOwnerDies) {
  OString name = OString(UniqueName("Global\\TarvoleTest process ").c_str());
  OMutex mutex(name, 1000);
  ASSERT_TRUE(mutex.Lock());

  // While we hold it, a second process waits its time-out and goes on without ownership.
  EXPECT_EQ(InChild([&] {
              OMutex other(name, 100);
              OSynchronizerLock lock(other);
              return lock.IsLocked() ? 1 : 0;
            }),
            0);

  mutex.Unlock();
  EXPECT_EQ(InChild([&] {
              OMutex other(name, 1000);
              OSynchronizerLock lock(other);
              return lock.IsLocked() ? 0 : 1;
            }),
            0);

  // A child that dies holding the mutex leaves it abandoned; the next waiter owns it.
  EXPECT_EQ(InChild([&] {
              OMutex other(name, 1000);
              return other.Lock() ? 0 : 1;
            }),
            0);
  OSynchronizerLock lock(mutex);
  EXPECT_TRUE(lock.IsLocked());
  EXPECT_TRUE(mutex.IsOwnedByCurrentThread());
}

}  // namespace
