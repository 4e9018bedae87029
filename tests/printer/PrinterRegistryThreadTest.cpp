// The machine-wide settings mutex of PrinterRegistry: its name and access, and a wait that gives
// up logged as a warning.
#include "printer/PrinterRegistry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/testing.h"
#include "printer/PrinterInfo.h"
#include "tests/support/Text.h"

namespace {

// Counts matching strings, not records, so a warning with two matching strings counts twice. rfind
// with position 0 can match only at the start of the text.
int WarningsWith(const char* start) {
  int count = 0;
  for (const auto& record : tarvole_testing::EventLogRecords()) {
    if (record.type != EVENTLOG_WARNING_TYPE) continue;
    for (const auto& text : record.strings)
      if (Utf8(OString(reinterpret_cast<const WCHAR*>(text.c_str()))).rfind(start, 0) == 0) ++count;
  }
  return count;
}

// An unknown printer will do, since the mutex has one name for all printers. The security is read
// back from the live handle, which shows what the system object really carries.
TEST(PrinterRegistryMutex, MadeByTheMachineWideRuleAndHeldThroughAScopedLock) {
  PrinterRegistry registry(OString("TV Mutex Unknown Printer"));
  EXPECT_EQ(Utf8(registry.Lock.GetName()), "Global\\Tarvole:PrinterRegistry");
  EXPECT_EQ(registry.Lock.GetTimeout(), 30000u);
  {
    OSynchronizerLock hold(registry.Lock);
    ASSERT_TRUE(hold.IsLocked());
    EXPECT_TRUE(registry.Lock.IsOwnedByCurrentThread());
    const std::u16string sddl = tarvole_testing::KernelObjectSddl(registry.Lock.GetHandle());
    EXPECT_EQ(Utf8(OString(reinterpret_cast<const WCHAR*>(sddl.c_str()))), Utf8(OString(OMutex::kSddl)));
  }
  EXPECT_FALSE(registry.Lock.IsOwnedByCurrentThread());
  ReleaseThreadPrinterInfoCache();
}

// The second attempt needs a thread of its own, because a Windows mutex can be taken again by the
// thread that owns it. A timeout of 0 gives up at once, and joining before Unlock keeps the mutex
// held for the whole attempt.
TEST(PrinterRegistryMutex, WaitThatGivesUpIsLoggedAsAWarning) {
  tarvole_testing::ClearEventLog();
  PrinterRegistryMutex held;
  ASSERT_TRUE(held.Lock());
  std::atomic<bool> locked{true};
  std::thread waiter([&] {
    PrinterRegistryMutex impatient(0);
    locked = impatient.Lock();
    if (locked) impatient.Unlock();
  });
  waiter.join();
  held.Unlock();
  EXPECT_FALSE(locked.load());
  EXPECT_EQ(WarningsWith("PrinterRegistry::Lock: Waited 0 ms for the settings mutex in vain"), 1);
}

}  // namespace
