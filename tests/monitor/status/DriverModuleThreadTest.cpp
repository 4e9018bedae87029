// Driver modules used from several threads: unloading waits for the threads inside a module,
// status sets are filled in one hold of their lock, two-set operations never deadlock.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "monitor/status/CustomPrinterInterface.h"
#include "monitor/status/LocaleInterface.h"
#include "monitor/status/MonitorInterface.h"
#include "monitor/status/StatusCodeSet.h"
#include "printer/PrinterInfo.h"
#include "tests/support/DriverModules.h"

namespace {

// The index of the first line equal to the text, or -1.
int IndexOf(const std::vector<std::string>& lines, const std::string& text) {
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i] == text) return static_cast<int>(i);
  return -1;
}

}  // namespace

// Proves the order with the module's log: the blocked call leaves, then the closing notification
// arrives, then the module is unloaded.
TEST(DriverModuleThreads, MonitorModuleIsNotUnloadedWhileAThreadIsInsideIt) {
  ModuleTestPrinter printer;
  ASSERT_TRUE(AddModuleTestPrinter(ModuleTestPrinterSpec(), printer));
  TestModuleConnection connection(8);
  MonitorInterface monitor;
  ASSERT_EQ(monitor.Initialize(printer.name, OString("LPT1:"), &connection), 1);

  std::thread inside([&] {
    monitor.ExecuteCommand("block", nullptr, 0, nullptr);
    ReleaseThreadPrinterInfoCache();
  });
  // The unloader may start only once the other thread is inside the module. Started earlier, it
  // could unload first and there would be nothing to wait for.
  connection.WaitUntilHeld();
  std::thread unloader([&] {
    monitor.Uninitialize();
    ReleaseThreadPrinterInfoCache();
  });
  // Once the unloader waits, further calls are skipped instead of entering the module.
  while (monitor.Notify(99)) std::this_thread::yield();
  // Reached only after Notify was turned away, so the unload has begun while the thread is still
  // held. Release must come before the joins, or both threads would wait forever.
  connection.Release();
  inside.join();
  unloader.join();

  std::vector<std::string> lines = FixtureLog(printer.configModule);
  const int leave = IndexOf(lines, "M Block leave");
  const int stop = IndexOf(lines, "M Notify code=2 last= length=0 extra=0");
  const int unload = IndexOf(lines, "Unload");
  // IndexOf gives -1 for a missing line, which would pass as the smaller side of the next
  // comparison. A missing stop or unload line needs no such check, since -1 is not greater than a
  // valid index.
  ASSERT_GE(leave, 0);
  EXPECT_LT(leave, stop);
  EXPECT_LT(stop, unload);
  ReleaseThreadPrinterInfoCache();
}

TEST(DriverModuleThreads, AThreadInsideTheModuleMayAskForTheStateWhileAReloadWaits) {
  ModuleTestPrinter printer, other;
  ASSERT_TRUE(AddModuleTestPrinter(ModuleTestPrinterSpec(), printer));
  ASSERT_TRUE(AddModuleTestPrinter(ModuleTestPrinterSpec(), other));
  // Lists the same type 8 that the connection below is made with, so the question asked from
  // inside the module should be answered with yes.
  ASSERT_TRUE(ScriptFixture(printer.configModule, "connections=0x8\n"));
  TestModuleConnection connection(8);
  MonitorInterface monitor;
  ASSERT_EQ(monitor.Initialize(printer.name, OString("LPT1:"), &connection), 1);
  // Stays -1 if the callback never runs, which sets that case apart from an answer of no (0).
  std::atomic<int> supported{-1};
  // Still inside the module, the thread asks what the module supports, as an XPML element run
  // through a callback does.
  connection.afterHold = [&] { supported = monitor.SupportsConnectionType() ? 1 : 0; };
  std::thread inside([&] { monitor.ExecuteCommand("block", nullptr, 0, nullptr); });
  connection.WaitUntilHeld();
  // Loading another printer has to unload the first module, so this thread waits for the one
  // inside.
  std::thread reloader([&] {
    monitor.Initialize(other.name, OString("LPT1:"), &connection);
    ReleaseThreadPrinterInfoCache();
  });
  while (monitor.Notify(99)) std::this_thread::yield();
  // The held thread now asks its question while the reload waits for it. If SupportsConnectionType
  // waited for the reload in turn, neither could go on and the joins would never return.
  connection.Release();
  inside.join();
  reloader.join();
  EXPECT_EQ(supported.load(), 1);
  EXPECT_EQ(FixtureLogLines(other.configModule, "M Notify code=1").size(), 1u);
  monitor.Uninitialize();
  ReleaseThreadPrinterInfoCache();
}

// The same order of steps as for the monitor module: hold a thread inside, start the unload, see
// Notify refused, and only then release.
TEST(DriverModuleThreads, ProtocolModuleIsNotUnloadedWhileAThreadIsInsideIt) {
  ModuleTestPrinter printer;
  ASSERT_TRUE(AddModuleTestPrinter(ModuleTestPrinterSpec(), printer));
  TestModuleConnection connection(4);
  CustomPrinterInterface protocol;
  ASSERT_EQ(protocol.Initialize(printer.name, OString("USB001"), &connection), kProtocolInitialized);
  std::thread inside([&] { protocol.ExecuteCommand("block", nullptr, 0, nullptr); });
  connection.WaitUntilHeld();
  std::thread unloader([&] { protocol.Uninitialize(); });
  while (protocol.Notify(99)) std::this_thread::yield();
  connection.Release();
  inside.join();
  unloader.join();
  std::vector<std::string> lines = FixtureLog(printer.configModule);
  // Both later lines are compared with this one, so neither the closing notification nor the
  // unload may overtake the thread inside.
  const int leave = IndexOf(lines, "P Block leave");
  ASSERT_GE(leave, 0);
  EXPECT_LT(leave, IndexOf(lines, "P Notify code=2 last= length=0 extra=0"));
  EXPECT_LT(leave, IndexOf(lines, "Unload"));
  ReleaseThreadPrinterInfoCache();
}

TEST(DriverModuleThreads, CallsRacingReloadsAndRenames) {
  ModuleTestPrinter first, second;
  ASSERT_TRUE(AddModuleTestPrinter(ModuleTestPrinterSpec(), first));
  ASSERT_TRUE(AddModuleTestPrinter(ModuleTestPrinterSpec(), second));
  TestModuleConnection connection(8);
  MonitorInterface monitor;
  ASSERT_EQ(monitor.Initialize(first.name, OString("LPT1:"), &connection), 1);
  std::atomic<bool> stop{false};
  std::vector<std::thread> callers;
  // The results of these calls are ignored, since each may find a module loaded, being replaced or
  // gone. What counts is that all threads come to an end.
  for (int t = 0; t < 3; ++t)
    callers.emplace_back([&] {
      // Each thread has its own buffer, so the callers share only the interface under test.
      char out[8];
      while (!stop.load()) {
        monitor.ExecuteCommand("echo", "abc", 4, out);
        monitor.Notify(11);
        monitor.SupportsConnectionType();
        monitor.SetPrinterName(OString("Renamed while called"));
      }
    });
  for (int round = 0; round < 20; ++round) {
    // Round 0 asks for the second printer while the first is loaded, so it replaces a module
    // directly. Later rounds start after an Uninitialize and load into an empty interface.
    monitor.Initialize(round % 2 ? first.name : second.name, OString("LPT1:"), &connection);
    monitor.Uninitialize();
  }
  stop = true;
  for (std::thread& t : callers) t.join();
  // The loop's last step was an Uninitialize, and none of the callers' functions may load a module
  // again, so no version is left.
  EXPECT_EQ(monitor.GetVersion(), 0u);
  ReleaseThreadPrinterInfoCache();
}

TEST(DriverModuleThreads, StatusSetIsFilledInOneHold) {
  ModuleTestPrinter printer;
  ASSERT_TRUE(AddModuleTestPrinter(ModuleTestPrinterSpec(), printer));
  // The first code and the five further ones make a set of six, the size that the reader expects
  // with 0x10001 in front.
  ASSERT_TRUE(ScriptFixture(printer.configModule,
                            "parse_mask=0x1F1\nparse_code=0x10001\nparse_codes1=2\nparse_codes2=3\nparse_codes3=4\n"
                            "parse_codes4=5\nparse_codes5=6\n"));
  TestModuleConnection connection(8);
  MonitorInterface monitor;
  ASSERT_EQ(monitor.Initialize(printer.name, OString("LPT1:"), &connection), 1);
  // The module has to parse something first, as GetStatusCodes below hands out the codes of that
  // parse.
  ASSERT_EQ(monitor.ParseStatus("x", 1), 1u);
  StatusCodeSet status(1);
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!stop.load()) {
      // Copied first, so that the code and the size come from one moment. Reading them from the
      // shared set one by one could mix two states even if each fill were whole.
      StatusCodeSet copy(status);
      // A set that starts with 0x10001 must have 6 entries, and one that starts with 7 must have
      // 1. For example, 0x10001 with a size of 3 would be a fill seen halfway.
      if (copy[0] == 0x10001u && copy.GetSize() != 6) ++torn;
      if (copy[0] == 7u && copy.GetSize() != 1) ++torn;
    }
  });
  for (int i = 0; i < 2000; ++i) {
    ASSERT_TRUE(monitor.GetStatusCodes(status));
    // Goes back to one entry, so each round gives the reader both a growing and a shrinking set to
    // catch.
    status.SetSingle(7);
  }
  stop = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  monitor.Uninitialize();
  ReleaseThreadPrinterInfoCache();
}

// The threads name the two sets in opposite order. If each operation locked its left set and then
// its right one, each thread could hold the lock the other needs.
TEST(DriverModuleThreads, TwoSetOperationsInBothDirections) {
  StatusCodeSet a(1), b(2);
  std::atomic<bool> stop{false};
  std::thread left([&] {
    for (int i = 0; i < 5000; ++i) {
      a = b;
      a.IsDifferent(b);
    }
  });
  std::thread right([&] {
    for (int i = 0; i < 5000; ++i) {
      b = a;
      b.IsDifferent(a);
    }
  });
  left.join();
  right.join();
  // Holds for any interleaving: if a = b runs first, both hold 2, if b = a does, both hold 1, and
  // later copies change nothing.
  EXPECT_FALSE(a.IsDifferent(b));
}

TEST(DriverModuleThreads, StatusTextsFromSeveralThreadsLoadTheModuleOnce) {
  ModuleTestPrinter printer;
  ASSERT_TRUE(AddModuleTestPrinter(ModuleTestPrinterSpec(), printer));
  auto log = CreateEventLog(OString("Tarvole Print Port Monitor V3"));
  std::vector<std::thread> threads;
  // Sized before the threads start, so each writes its own element and the vector never moves.
  std::vector<LocaleInterface*> seen(4, nullptr);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      // Threads 1 and 3 ask for "ENU", 0 and 2 for "enu". All must get the same interface, even
      // when they ask at the same time.
      StatusLocale locale(printer.name, log, OString(t % 2 ? "ENU" : "enu"));
      seen[t] = locale.localeInterface;
      for (int i = 0; i < 50; ++i) GetStatusMessage(locale, 1);
      ReleaseThreadPrinterInfoCache();
    });
  for (std::thread& t : threads) t.join();
  for (LocaleInterface* i : seen) EXPECT_EQ(i, seen[0]);
  // Four threads with 50 requests each make 200 lookups, yet the module is loaded and its object
  // created once.
  EXPECT_EQ(FixtureLogLines(printer.statusModule, "Load").size(), 1u);
  EXPECT_EQ(FixtureLogLines(printer.statusModule, "S Create").size(), 1u);
}
