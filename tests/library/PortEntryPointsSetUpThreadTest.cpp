// A job through the library's entry points on ports whose printer the spooler holds ready, holds
// without its driver data, or does not know at all: the port's set-up waits give up on their own
// and every job still reaches the underlying monitor byte for byte, calls in order. Under Wine the
// printers are arranged through Wine's own spooler. How long each set-up waited is recorded
// (printed and kept as a test property), never checked.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "printer/PrinterInfo.h"
#include "printer/PrinterRegistry.h"
#include "tests/fixtures/FakePortMonitorClient.h"
#include "tests/fixtures/ZandrelHost.h"
#include "tests/support/Printers.h"

namespace {

std::string Pattern(size_t size, int seed) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + seed * 17) >> 3);
  return out;
}

std::string Narrow(const OString& text) {
  std::string out;
  for (const WCHAR* p = text.GetWide(); p != nullptr && *p != 0; ++p) out += static_cast<char>(*p);
  return out;
}

// What the spooler holds of a port's printer when the port's first document starts.
enum class Arranged { kReady, kWithoutDriverData, kUnknownToTheSpooler };

struct PortCase {
  const char* name;
  Arranged arranged;
};

// One port's job: what it wrote, how its calls went, and how long its first document took to start
// (the port's one-time set-up runs in it).
struct PortRun {
  std::string port;
  std::string data;
  bool started = false, printed = false, ended = false, closed = false;
  DWORD startError = 0;
  double setUpSeconds = 0;
};

class PortEntryPointsSetUpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(monitor.Loaded());
    ASSERT_TRUE(host.Loaded());
    ASSERT_EQ(InstallTestDriver(driver), 0u) << GetLastError();
  }
  void TearDown() override {
    ReleaseThreadPrinterInfoCache();
    for (const OString& printer : added) DeleteTestPrinter(printer);
  }

  // The printer of a case, arranged through the spooler's own calls as far as the case asks.
  OString ArrangePrinter(const PortCase& c) {
    OString printer = TextOf(UniqueTestName((std::string("TV SetUp ") + c.name).c_str()));
    if (c.arranged == Arranged::kUnknownToTheSpooler) return printer;
    EXPECT_TRUE(AddPrinterOnPort(printer, driver, OString("LPT1:"))) << c.name << ": " << GetLastError();
    added.push_back(printer);
    if (c.arranged == Arranged::kReady) {
      PrinterRegistry registry(printer);
      BYTE one = 1;
      EXPECT_EQ(registry.SetValue(OString("DATA:Driver Data Initialized"), &one, 1, REG_BINARY), 1) << c.name;
    }
    return printer;
  }

  // Opens the port, prints one job in odd blocks, ends it and closes the port, as a spooler thread.
  void PrintJob(const OString& printer, PortRun& run) {
    std::basic_string<WCHAR> printerName(printer.GetWide());
    HANDLE port = host.Open(run.port, Narrow(printer), monitor.Table());
    if (port == nullptr) return;
    WCHAR document[] = TEXT("Set-up Job");
    DOC_INFO_1W doc = {document, nullptr, nullptr};
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    run.started = host.StartDocPort(port, &printerName[0], 0, 1, reinterpret_cast<LPBYTE>(&doc)) != FALSE;
    run.startError = run.started ? 0 : GetLastError();
    run.setUpSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (run.started) {
      const DWORD blocks[] = {65536, 1, 4093, 300};
      size_t position = 0, block = 0;
      run.printed = true;
      for (int calls = 0; run.printed && position < run.data.size() && calls < 1000000; ++calls) {
        DWORD size = blocks[block++ % 4];
        if (size > run.data.size() - position) size = static_cast<DWORD>(run.data.size() - position);
        DWORD written = 0;
        run.printed = host.WritePort(port, reinterpret_cast<LPBYTE>(&run.data[position]), size, &written) != FALSE;
        position += written;
      }
      run.printed = run.printed && position == run.data.size();
      run.ended = host.EndDocPort(port) != FALSE;
    }
    run.closed = host.ClosePort(port) != FALSE;
  }

  FakePortMonitor monitor;
  ZandrelHost& host = ZandrelHost::Get();
  TestDriverSpec driver = DefaultPrinterTestDriver();
  std::vector<OString> added;
};

TEST_F(PortEntryPointsSetUpTest, EveryPortPrintsWhetherOrNotItsPrinterIsReady) {
  const PortCase cases[] = {
      {"ready", Arranged::kReady},
      {"without driver data", Arranged::kWithoutDriverData},
      {"unknown to the spooler", Arranged::kUnknownToTheSpooler},
  };
  const size_t kCases = sizeof cases / sizeof cases[0];
  FakeMonitorScript script = {};
  script.writeTakeLimit = 5000;
  monitor.Reset(kFakeAllEntries, &script);
  std::vector<OString> printers;
  std::vector<PortRun> runs(kCases);
  for (size_t i = 0; i < kCases; ++i) {
    printers.push_back(ArrangePrinter(cases[i]));
    runs[i].port = "TvSetUpPort" + std::to_string(i) + ":";
    runs[i].data = Pattern(150000 + i * 777, static_cast<int>(i));
  }
  // The ports print at once, each from a spooler thread of its own: their waits overlap.
  std::vector<std::thread> threads;
  for (size_t i = 0; i < kCases; ++i) threads.emplace_back([&, i] { PrintJob(printers[i], runs[i]); });
  for (std::thread& thread : threads) thread.join();

  // Each underlying port got exactly its job, between its own start and end of document.
  std::vector<FakeMonitorCall> calls = monitor.Calls();
  std::string all = monitor.Written();
  std::map<HANDLE, std::string> opened, written;
  std::map<HANDLE, std::vector<DWORD>> entries;
  size_t offset = 0;
  for (const FakeMonitorCall& call : calls) {
    if (call.entry == kFakeOpenPort) {
      std::string name;
      for (const WCHAR* p = call.text; *p != 0; ++p) name += static_cast<char>(*p);
      opened[call.handle] = name;
    }
    if (call.entry == kFakeWritePort) {
      written[call.handle] += all.substr(offset, call.taken);
      offset += call.taken;
      if (!entries[call.handle].empty() && entries[call.handle].back() == DWORD(kFakeWritePort)) continue;
    }
    entries[call.handle].push_back(call.entry);
  }
  for (size_t i = 0; i < kCases; ++i) {
    SCOPED_TRACE(cases[i].name);
    const PortRun& run = runs[i];
    EXPECT_TRUE(run.started) << "error " << run.startError;
    EXPECT_TRUE(run.printed);
    EXPECT_TRUE(run.ended);
    EXPECT_TRUE(run.closed);
    HANDLE underlying = nullptr;
    for (const std::pair<const HANDLE, std::string>& o : opened) {
      if (o.second == run.port) underlying = o.first;
    }
    ASSERT_NE(underlying, nullptr);
    EXPECT_TRUE(written[underlying] == run.data) << written[underlying].size() << " of " << run.data.size() << " bytes";
    EXPECT_EQ(entries[underlying],
              (std::vector<DWORD>{kFakeOpenPort, kFakeStartDocPort, kFakeWritePort, kFakeEndDocPort, kFakeClosePort}));
    const std::string key = "set_up_wait_seconds_" + std::to_string(i);
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", run.setUpSeconds);
    RecordProperty(key, std::string(cases[i].name) + ": " + seconds);
    std::printf("[ set-up   ] %-24s %s s%s\n", cases[i].name, seconds, RunningUnderWine() ? " (under Wine)" : "");
  }
}

}  // namespace
