// Printer data through the spooler: a value the printer does not hold goes, on a spooler thread,
// to the port of the language monitor that the printer's driver names (installed with
// AddMonitorW), which the spooler opens first over the port monitor that lists the port. The
// language monitor is the library's host (tests/fixtures/ZandrelLanguageMonitor.cpp) and the port
// monitor the fake one.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/ORegistry.h"
#include "printer/PrinterInfo.h"
#include "printer/PrinterRegistry.h"
#include "tests/fixtures/FakePortMonitorClient.h"
#include "tests/support/Printers.h"
#include "tests/support/RoutedPrinter.h"
#include "tests/support/Text.h"

namespace {

TestWString Wide(const std::string& text) { return RoutedPrinter::Wide(text); }

class PrinterDataRoutingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(routed.ready);
    ASSERT_TRUE(monitor.Loaded());
    monitor.SetPorts({Wide("TvOther:"), Wide(port)});
  }

  // GetPrinterDataW on a handle of the printer: the error, the bytes and their type.
  DWORD Get(const std::string& name, DWORD size, std::string* data = nullptr, DWORD* needed = nullptr,
            DWORD* type = nullptr) {
    TestPrinterHandle handle(printer, PRINTER_ACCESS_USE);
    TestWString value = Wide(name);
    std::vector<BYTE> buffer(size + 1);
    DWORD got = 0, kind = 0;
    DWORD rc = GetPrinterDataW(handle.get(), &value[0], &kind, size ? buffer.data() : nullptr, size, &got);
    if (data != nullptr && rc == ERROR_SUCCESS) data->assign(reinterpret_cast<char*>(buffer.data()), got);
    if (needed != nullptr) *needed = got;
    if (type != nullptr) *type = kind;
    return rc;
  }

  DWORD OpenCalls() {
    DWORD count = 0;
    for (const FakeMonitorCall& call : monitor.Calls()) count += call.entry == kFakeOpenPort ? 1 : 0;
    return count;
  }

  FakePortMonitor monitor;
  RoutedPrinter routed{monitor, "TV Routed", "TvRouted" + std::to_string(GetCurrentProcessId()) + ":"};
  const OString& printer = routed.printer;
  const std::string& port = routed.port;
};

TEST_F(PrinterDataRoutingTest, AValueThePrinterLacksOpensThePortOnASpoolerThreadAndAsksIt) {
  std::string data;
  DWORD needed = 0, type = 0;
  ASSERT_EQ(Get("Monitoring Enabled", 4, &data, &needed, &type), DWORD(ERROR_SUCCESS));
  EXPECT_EQ(data, std::string("\x01", 1));
  EXPECT_EQ(needed, 1u);
  EXPECT_EQ(type, DWORD(REG_BINARY));
  std::vector<FakeMonitorCall> calls = monitor.Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0].entry, DWORD(kFakeOpenPort));
  EXPECT_EQ(Narrow(OString(calls[0].text)), port);
  EXPECT_NE(calls[0].threadId, GetCurrentThreadId());
  // The port stays open: the next value is asked of it without another open.
  EXPECT_EQ(Get("Monitoring Enabled, again", 1, &data), DWORD(ERROR_SUCCESS));
  EXPECT_EQ(OpenCalls(), 1u);
  // The Ex call on the key of GetPrinterData goes the same way; on another key it does not.
  TestPrinterHandle handle(printer, PRINTER_ACCESS_USE);
  BYTE byte = 0;
  EXPECT_EQ(
      GetPrinterDataExW(handle.get(), TEXT("PrinterDriverData"), TEXT("Monitoring Enabled"), &type, &byte, 1, &needed),
      DWORD(ERROR_SUCCESS));
  EXPECT_EQ(byte, 1);
  EXPECT_EQ(GetPrinterDataExW(handle.get(), TEXT("PnPData"), TEXT("Monitoring Enabled"), &type, &byte, 1, &needed),
            DWORD(ERROR_FILE_NOT_FOUND));
}

TEST_F(PrinterDataRoutingTest, ValuesThePrinterHoldsOrThePortDoesNotServeStayWithThePrinterData) {
  EXPECT_EQ(SetTestPrinterData(printer, OString("Kept"), REG_DWORD, "\x07\0\0\0", 4), 0u);
  std::string data;
  DWORD type = 0;
  EXPECT_EQ(Get("Kept", 4, &data, nullptr, &type), DWORD(ERROR_SUCCESS));
  EXPECT_EQ(data, std::string("\x07\0\0\0", 4));
  EXPECT_EQ(type, DWORD(REG_DWORD));  // the printer's own value, not an answer of the port
  EXPECT_EQ(Get("NoSuchValue", 16, &data), DWORD(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(Get("Monitoring Enabled", 1, &data), DWORD(ERROR_SUCCESS));  // the port was asked
  EXPECT_EQ(OpenCalls(), 1u);
}

TEST_F(PrinterDataRoutingTest, TheXpmlExchangeAnswersTheLengthAndLeavesTheAnswerInTheRegistry) {
  const std::string id = "0123456789ABCDEF";
  const OString path = OString("LOCAL:XPML/") + OString(id.c_str());
  ORegistry registry;
  const char request[] = "<encode in='base64'>QUJDREU=</encode>";
  ASSERT_EQ(registry.SetValue(path, request, sizeof request - 1, REG_BINARY), int(sizeof request - 1));
  // As the requester asks it: the narrow call, a buffer of 4 bytes.
  TestPrinterHandle handle(printer, PRINTER_ACCESS_USE);
  std::string name = "XPML:" + Narrow(printer) + "," + id;
  BYTE length[4] = {};
  DWORD type = 0, needed = 0;
  ASSERT_EQ(GetPrinterDataA(handle.get(), &name[0], &type, length, 4, &needed), DWORD(ERROR_SUCCESS));
  EXPECT_EQ(needed, 4u);
  EXPECT_EQ(length[0] | length[1] << 8 | length[2] << 16 | length[3] << 24, 5);
  char answer[16] = {};
  EXPECT_EQ(registry.GetValue(path, answer, sizeof answer), 5);
  EXPECT_EQ(std::string(answer, 5), "ABCDE");
  registry.DeleteKey(path, false);
}

TEST_F(PrinterDataRoutingTest, AnXpmlNameWithAShortBufferIsToldTheSizeAndItsRetryRunsNothingAgain) {
  const std::string name = "<encode out='hex'>ABCDEFGH</encode>";
  DWORD needed = 0;
  EXPECT_EQ(Get(name, 0, nullptr, &needed), DWORD(ERROR_MORE_DATA));
  EXPECT_EQ(needed, 16u);
  ASSERT_TRUE(SetEnvironmentVariableW(TEXT("encode_size_in"), TEXT("untouched")));
  std::string data;
  ASSERT_EQ(Get(name, needed, &data), DWORD(ERROR_SUCCESS));
  EXPECT_EQ(data, "4142434445464748");
  EXPECT_EQ(EnvironmentText(TEXT("encode_size_in")), "untouched");
  // Once answered, the same name is a request of its own again.
  ASSERT_EQ(Get(name, 16, &data), DWORD(ERROR_SUCCESS));
  EXPECT_EQ(EnvironmentText(TEXT("encode_size_in")), "8");
}

TEST_F(PrinterDataRoutingTest, CallsFromSeveralThreadsOpenThePortOnce) {
  std::vector<std::thread> threads;
  std::vector<DWORD> results(6, 0xFFFFFFFF);
  for (size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([&, i] {
      std::string data;
      results[i] = Get("Monitoring Enabled", 1, &data);
      ReleaseThreadPrinterInfoCache();
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (DWORD rc : results) EXPECT_EQ(rc, DWORD(ERROR_SUCCESS));
  EXPECT_EQ(OpenCalls(), 1u);
}

TEST_F(PrinterDataRoutingTest, DeletingThePrinterClosesThePortTheSpoolerOpened) {
  std::string data;
  ASSERT_EQ(Get("Monitoring Enabled", 1, &data), DWORD(ERROR_SUCCESS));
  ASSERT_TRUE(DeleteTestPrinter(printer));
  std::vector<DWORD> entries = monitor.Entries();
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back(), DWORD(kFakeClosePort));
}

TEST_F(PrinterDataRoutingTest, APortNoMonitorListsIsNotOpened) {
  // The printer again, on a port that no installed port monitor lists.
  ASSERT_TRUE(DeleteTestPrinter(printer));
  monitor.Reset(kFakeAllEntries);
  monitor.SetPorts({Wide("TvOther:")});
  ASSERT_TRUE(AddPrinterOnPort(printer, routed.driver, OString(port.c_str()))) << GetLastError();
  std::string data;
  EXPECT_EQ(Get("Monitoring Enabled", 1, &data), DWORD(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(OpenCalls(), 0u);
}

// A value asked while the printer is being deleted: the port the call has the spooler open is closed
// with the printer, never left open for a printer that is gone (nor taken over by a new printer of
// the same name on that port).
TEST(PrinterDataRoutingDeletionTest, APrinterDeletedWhileItsPortOpensLeavesNoPortOpen) {
  FakePortMonitor monitor;
  RoutedPrinter routed(monitor, "TV Deleted", "TvDeleted" + std::to_string(GetCurrentProcessId()) + ":", true);
  ASSERT_TRUE(routed.ready);
  HANDLE reached = CreateEventW(nullptr, TRUE, FALSE, nullptr), release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(reached, nullptr);
  ASSERT_NE(release, nullptr);
  monitor.HoldOpenPort(reached, release);
  DWORD asked = 0xFFFFFFFF;
  std::thread asker([&] {
    TestPrinterHandle handle(routed.printer, PRINTER_ACCESS_USE);
    BYTE byte = 0;
    DWORD type = 0, needed = 0;
    asked = GetPrinterDataW(handle.get(), const_cast<LPWSTR>(TEXT("Monitoring Enabled")), &type, &byte, 1, &needed);
    ReleaseThreadPrinterInfoCache();
  });
  // The port monitor is inside the opening when the printer goes; it goes on once the spooler no
  // longer knows the printer.
  EXPECT_EQ(WaitForSingleObject(reached, 120000), DWORD(WAIT_OBJECT_0));
  bool deleted = false;
  std::thread deleter([&] { deleted = DeleteTestPrinter(routed.printer); });
  for (;;) {
    TestPrinterHandle handle(routed.printer, PRINTER_ACCESS_USE);
    if (handle.get() == nullptr) break;
    std::this_thread::yield();
  }
  SetEvent(release);
  deleter.join();
  asker.join();
  EXPECT_TRUE(deleted);
  EXPECT_TRUE(asked == ERROR_SUCCESS || asked == ERROR_FILE_NOT_FOUND) << asked;
  DWORD opens = 0, closes = 0;
  for (DWORD entry : monitor.Entries()) {
    opens += entry == kFakeOpenPort ? 1 : 0;
    closes += entry == kFakeClosePort ? 1 : 0;
  }
  EXPECT_EQ(opens, 1u);
  EXPECT_EQ(closes, 1u);
  EXPECT_EQ(monitor.Entries().back(), DWORD(kFakeClosePort));
  // A new printer of the name on the port has its port opened anew.
  ASSERT_TRUE(AddPrinterOnPort(routed.printer, routed.driver, OString(routed.port.c_str()))) << GetLastError();
  BYTE one = 1;
  ASSERT_EQ(SetTestPrinterData(routed.printer, OString("Driver Data Initialized"), REG_BINARY, &one, 1), 0u);
  TestPrinterHandle handle(routed.printer, PRINTER_ACCESS_USE);
  BYTE byte = 0;
  DWORD type = 0, needed = 0;
  EXPECT_EQ(GetPrinterDataW(handle.get(), const_cast<LPWSTR>(TEXT("Monitoring Enabled")), &type, &byte, 1, &needed),
            DWORD(ERROR_SUCCESS));
  opens = 0;
  for (DWORD entry : monitor.Entries()) opens += entry == kFakeOpenPort ? 1 : 0;
  EXPECT_EQ(opens, 2u);
  CloseHandle(reached);
  CloseHandle(release);
}

TEST(SpoolerMonitorsTest, AddMonitorTakesLevelTwoOfADllThatIsAMonitorOnce) {
  TestWString name = UniqueTestName("Tarvole Test Monitor");
  TestWString dll = Wide(TARVOLE_FAKE_MONITOR), library = Wide(TARVOLE_LIBRARY), missing = Wide("Z:/no/such.dll");
  MONITOR_INFO_2W info = {&name[0], nullptr, &dll[0]};
  EXPECT_FALSE(AddMonitorW(nullptr, 1, reinterpret_cast<LPBYTE>(&info)));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_LEVEL));
  // The library is no monitor; it stays loaded, as its host keeps it.
  static HMODULE kept = LoadLibraryW(library.c_str());
  ASSERT_NE(kept, nullptr);
  MONITOR_INFO_2W notMonitor = {&name[0], nullptr, &library[0]};
  EXPECT_FALSE(AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&notMonitor)));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PROC_NOT_FOUND));
  MONITOR_INFO_2W absent = {&name[0], nullptr, &missing[0]};
  EXPECT_FALSE(AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&absent)));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
  ASSERT_TRUE(AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&info))) << GetLastError();
  EXPECT_FALSE(AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&info)));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PRINT_MONITOR_ALREADY_INSTALLED));
  // Kept where Windows keeps it.
  ORegistry registry;
  OString key = OString("2:SYSTEM/CurrentControlSet/Control/Print/Monitors/") + OString(name.c_str());
  EXPECT_EQ(registry.GetString(key + OString("/Driver"), OString()).Compare(OString(dll.c_str())), 0);
  EXPECT_TRUE(DeleteMonitorW(nullptr, nullptr, &name[0]));
  EXPECT_FALSE(registry.KeyExists(key));
  EXPECT_FALSE(DeleteMonitorW(nullptr, nullptr, &name[0]));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_UNKNOWN_PRINT_MONITOR));
}

}  // namespace
