// The library's entry points through the host harness and the fake underlying port monitor: jobs
// printed byte for byte from several threads at once, documents nested and sequential, a close
// while another thread writes or with documents still open, and failures (structured faults
// included) answered FALSE with the last error, never leaving the library.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "printer/PrinterInfo.h"
#include "printer/PrinterRegistry.h"
#include "tests/fixtures/FakePortMonitorClient.h"
#include "tests/fixtures/ZandrelHost.h"
#include "tests/support/FakeMonitorPorts.h"
#include "tests/support/Printers.h"

namespace {

// Repeatable lower-case text that differs by seed. With seed 1 it alternates h and u for the first
// 97 bytes; then i / 97 becomes 1 and byte 97 is (1261 + 7 + 1) % 26 = 21, a v. That slow shift
// helps a misplaced block show up, and seeds 0 to 3 start with a, h, o and v, so mixed-up jobs
// differ.
std::string Pattern(size_t size, int seed) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>('a' + (i * 13 + seed * 7 + i / 97) % 26);
  return out;
}

// Takes the low byte of each unit, so it suits ASCII names only; null gives an empty string.
std::string Narrow(const OString& text) {
  std::string out;
  for (const WCHAR* p = text.GetWide(); p != nullptr && *p != 0; ++p) out += static_cast<char>(*p);
  return out;
}

// The tests call the library through host and look at what arrived underneath through monitor,
// whose table is handed over at each open. A test resets monitor, with a script if it needs one,
// before it opens a port, and makes its calls on a spooler thread.
class PortEntryPointsTest : public FakeMonitorPortTest {
 protected:
  PortEntryPointsTest() : FakeMonitorPortTest("TV Entry Points") {}

  void SetUp() override {
    ASSERT_TRUE(host.Loaded());
    FakeMonitorPortTest::SetUp();
  }

  HANDLE Open(const std::string& port) { return host.Open(port, Narrow(printer), monitor.Table()); }

  // Prints data as the spooler does: blocks of the given sizes, each written again from the first
  // byte not taken. False at the first failed write.
  bool Print(HANDLE port, const std::string& data, const std::vector<DWORD>& blocks) {
    size_t position = 0, block = 0;
    // A write that succeeds but takes nothing would otherwise repeat for ever; the cap ends the
    // loop, and the comparison at the end then answers false.
    for (int calls = 0; position < data.size() && calls < 1000000; ++calls) {
      DWORD size = blocks[block % blocks.size()];
      // The last block is cut to what is left. If every block is taken whole, 70000 bytes in
      // blocks of 4096, 1, 65536 and 333 leave 34, so the next 4096 becomes 34.
      if (size > data.size() - position) size = static_cast<DWORD>(data.size() - position);
      DWORD written = 0;
      if (!host.WritePort(port, reinterpret_cast<LPBYTE>(const_cast<char*>(data.data() + position)), size, &written)) {
        return false;
      }
      position += written;
      // A partly taken block keeps its size for the next call: if 1000 of 4096 are taken, the
      // position moves by 1000 and 4096 is asked for again.
      if (written == size) ++block;
    }
    return position == data.size();
  }
  // The structure and both names are writable locals, as the entry point takes non-const pointers.
  // A job of 0 is passed unless the test gives one.
  bool StartDoc(HANDLE port, DWORD job = 0) {
    WCHAR name[] = TEXT("Entry Job");
    DOC_INFO_1W doc = {name, nullptr, nullptr};
    std::basic_string<WCHAR> printerName(printer.GetWide());
    return host.StartDocPort(port, &printerName[0], job, 1, reinterpret_cast<LPBYTE>(&doc)) != FALSE;
  }

  // The bytes the monitor took, by underlying handle.
  std::map<HANDLE, std::string> WrittenByHandle() {
    std::map<HANDLE, std::string> out;
    std::vector<FakeMonitorCall> calls = monitor.Calls();
    for (DWORD i = 0; i < calls.size(); ++i) {
      if (calls[i].entry != kFakeWritePort) continue;
      out[calls[i].handle];  // present even when nothing was taken
    }
    std::string all;
    // FakeMonitor_GetBytes is per call: Written() joins them in call order; split it again.
    size_t offset = 0;
    all = monitor.Written();
    for (const FakeMonitorCall& call : calls) {
      if (call.entry != kFakeWritePort) continue;
      // Each write owns the next taken bytes of the joined text. If handle A took 1000, B 500 and
      // A 200, A gets bytes 0 to 999 and 1500 to 1699, and B gets 1000 to 1499. Skipping a write
      // without advancing the offset would shift all the later pieces.
      out[call.handle] += all.substr(offset, call.taken);
      offset += call.taken;
    }
    return out;
  }

  ZandrelHost& host = ZandrelHost::Get();
};

TEST_F(PortEntryPointsTest, AJobPrintsThroughTheEntryPointsInOrder) {
  ZandrelHost::OnSpoolerThread([&] {
    FakeMonitorScript script = {};
    // Makes the monitor take at most part of the larger blocks, so the job arrives whole only if
    // the untaken rest is offered again.
    script.writeTakeLimit = 1000;
    monitor.Reset(kFakeAllEntries, &script);
    EXPECT_TRUE(host.Initialize());
    HANDLE port = Open("TvEntryPort1:");
    ASSERT_NE(port, nullptr) << GetLastError();
    ASSERT_TRUE(StartDoc(port));
    const std::string data = Pattern(70000, 1);
    EXPECT_TRUE(Print(port, data, {4096, 1, 65536, 333}));
    EXPECT_TRUE(host.EndDocPort(port));
    EXPECT_TRUE(host.ClosePort(port));
    // Compared as a plain condition, so a mismatch doesn't print two strings of 70000 bytes.
    EXPECT_TRUE(monitor.Written() == data);
    std::vector<DWORD> entries = monitor.Entries();
    // The number of writes depends on how the blocks are split, so only the two calls at each end
    // are checked. Four entries are needed for those positions to be distinct.
    ASSERT_GE(entries.size(), 4u);
    EXPECT_EQ(entries.front(), DWORD(kFakeOpenPort));
    EXPECT_EQ(entries[1], DWORD(kFakeStartDocPort));
    EXPECT_EQ(entries[entries.size() - 2], DWORD(kFakeEndDocPort));
    EXPECT_EQ(entries.back(), DWORD(kFakeClosePort));
    host.Shutdown(nullptr);
  });
}

TEST_F(PortEntryPointsTest, DocumentsNestedAndSequentialAndAClosedPortWithDocumentsOpen) {
  ZandrelHost::OnSpoolerThread([&] {
    monitor.Reset(kFakeAllEntries);
    HANDLE port = Open("TvEntryPort2:");
    ASSERT_NE(port, nullptr);
    ASSERT_TRUE(StartDoc(port));
    ASSERT_TRUE(StartDoc(port));  // nested: one document on the monitor
    EXPECT_TRUE(host.EndDocPort(port));
    EXPECT_TRUE(host.EndDocPort(port));
    ASSERT_TRUE(StartDoc(port));  // sequential
    EXPECT_TRUE(host.EndDocPort(port));
    ASSERT_TRUE(StartDoc(port));
    ASSERT_TRUE(StartDoc(port));
    EXPECT_TRUE(host.ClosePort(port));  // two still open: both ended on the monitor before its close
    // The nested pair shows as one start and one end, and the sequential document as a pair of its
    // own. The pair left open shows as one start but two ends, since the close ends the monitor's
    // document once for each document still open.
    EXPECT_EQ(monitor.Entries(),
              (std::vector<DWORD>{kFakeOpenPort, kFakeStartDocPort, kFakeEndDocPort, kFakeStartDocPort, kFakeEndDocPort,
                                  kFakeStartDocPort, kFakeEndDocPort, kFakeEndDocPort, kFakeClosePort}));
  });
}

TEST_F(PortEntryPointsTest, SeveralPortsPrintAtOnceFromTheirOwnThreads) {
  ZandrelHost::OnSpoolerThread([&] {
    FakeMonitorScript script = {};
    script.writeTakeLimit = 777;
    monitor.Reset(kFakeAllEntries, &script);
    const int kPorts = 4;
    std::vector<std::string> data;
    // The jobs are 40000, 41111, 42222 and 43333 bytes long with different seeds, so bytes that
    // strayed between ports change both length and content.
    for (int i = 0; i < kPorts; ++i) data.push_back(Pattern(40000 + i * 1111, i));
    std::vector<HANDLE> handles(kPorts, nullptr);
    std::vector<std::thread> threads;
    std::atomic<int> failures(0);
    for (int i = 0; i < kPorts; ++i) {
      // The index is captured by value because the loop moves on while the thread runs. Each
      // thread writes only its own slot of handles, so that vector needs no lock; the shared
      // failure count is atomic.
      threads.emplace_back([&, i] {
        HANDLE port = Open("TvEntryMany" + std::to_string(i) + ":");
        handles[i] = port;
        if (port == nullptr || !StartDoc(port) || !Print(port, data[i], {1, 4096, 65536, 17}) ||
            !host.EndDocPort(port) || !host.ClosePort(port)) {
          ++failures;
        }
      });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    // Each port's underlying handle got exactly its own job's bytes.
    std::vector<FakeMonitorCall> calls = monitor.Calls();
    std::map<HANDLE, std::string> byHandle = WrittenByHandle();
    // The handle a caller holds is not used to look up the monitor's records. The port name
    // recorded at the underlying open links each job to its underlying handle.
    std::map<std::string, HANDLE> opened;
    for (const FakeMonitorCall& call : calls) {
      if (call.entry == kFakeOpenPort) {
        std::string name;
        for (const WCHAR* p = call.text; *p != 0; ++p) name += static_cast<char>(*p);
        opened[name] = call.handle;
      }
    }
    for (int i = 0; i < kPorts; ++i) {
      // A port that was not opened gives a null handle here, which has no bytes recorded, so the
      // comparison fails instead of passing unnoticed.
      HANDLE underlying = opened["TvEntryMany" + std::to_string(i) + ":"];
      EXPECT_TRUE(byHandle[underlying] == data[i]) << "port " << i;
    }
  });
}

TEST_F(PortEntryPointsTest, AClosePortDuringAWriteWaitsForTheWriteToEnd) {
  ZandrelHost::OnSpoolerThread([&] {
    FakeMonitorScript script = {};
    // At 64 bytes a call, the 0x40000-byte write needs at least 4096 underlying writes, which
    // leaves a long window for the close to arrive in the middle.
    script.writeTakeLimit = 64;
    monitor.Reset(kFakeAllEntries, &script);
    HANDLE port = Open("TvEntryClose:");
    ASSERT_NE(port, nullptr);
    ASSERT_TRUE(StartDoc(port));
    const std::string data = Pattern(0x40000, 3);
    std::atomic<bool> writeOk(false);
    DWORD written = 0;
    std::thread writer([&] {
      writeOk = host.WritePort(port, reinterpret_cast<LPBYTE>(const_cast<char*>(data.data())), 0x40000, &written);
    });
    // The close starts while the write is under way (the monitor has taken some of it).
    while (monitor.Calls().size() < 20) Sleep(1);
    EXPECT_TRUE(host.ClosePort(port));
    // The writer sets written, an ordinary variable, so it may be read only after the join.
    writer.join();
    EXPECT_TRUE(writeOk.load());
    EXPECT_EQ(written, 0x40000u);
    EXPECT_TRUE(monitor.Written() == data);
    std::vector<DWORD> entries = monitor.Entries();
    // With all the bytes delivered, a close in last place shows that no underlying write came
    // after it.
    EXPECT_EQ(entries.back(), DWORD(kFakeClosePort));
    // The handle is gone: later calls are refused, not run on a freed port.
    SetLastError(0);
    EXPECT_FALSE(host.WritePort(port, reinterpret_cast<LPBYTE>(const_cast<char*>("x")), 1, &written));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(host.ClosePort(port));
  });
}

TEST_F(PortEntryPointsTest, AFailedUnderlyingOpenLeavesNoPortBehind) {
  ZandrelHost::OnSpoolerThread([&] {
    FakeMonitorScript script = {};
    script.openFails = TRUE;
    script.openError = ERROR_ACCESS_DENIED;
    monitor.Reset(kFakeAllEntries, &script);
    SetLastError(0);
    EXPECT_EQ(Open("TvEntryFails:"), nullptr);
    // The caller gets the library's own error, not the access-denied code the monitor failed with.
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PRINT_MONITOR));
    monitor.Reset(kFakeAllEntries);
    // Opening the same name again shows that the failed attempt left nothing that blocks it.
    HANDLE port = Open("TvEntryFails:");
    ASSERT_NE(port, nullptr);
    EXPECT_TRUE(host.ClosePort(port));
  });
}

TEST_F(PortEntryPointsTest, FailuresAndFaultsInsideEntryPointsAnswerFalseWithTheError) {
  ZandrelHost::OnSpoolerThread([&] {
    monitor.Reset(kFakeAllEntries);
    HANDLE port = Open("TvEntryFaults:");
    ASSERT_NE(port, nullptr);
    ASSERT_TRUE(StartDoc(port));
    // A non-null address in the lowest pages, which Windows keeps unmapped: it passes a null check
    // and faults when touched.
    LPBYTE bad = reinterpret_cast<LPBYTE>(static_cast<uintptr_t>(16));
    DWORD count = 0;
    struct Case {
      const char* name;
      std::function<BOOL()> call;
    } cases[] = {
        {"write from a bad buffer", [&] { return host.WritePort(port, bad, 100, &count); }},
        {"read into a bad count", [&] { return host.ReadPort(port, bad, 100, reinterpret_cast<LPDWORD>(bad)); }},
        {"printer data into a bad count",
         [&] {
           WCHAR out[8];
           return host.GetPrinterDataFromPort(port, 1, nullptr, nullptr, 0, out, sizeof(out),
                                              reinterpret_cast<LPDWORD>(bad));
         }},
        {"document from a bad record",
         [&] {
           // Ends the document opened before the loop, so the start with the bad record is not a
           // nested one. It also leaves no document open for the start after the loop, so this
           // case must stay last.
           host.EndDocPort(port);
           return host.StartDocPort(port, nullptr, 0, 1, bad);
         }},
    };
    for (Case& c : cases) {
      // Cleared before each call, so that a non-zero error afterwards must have been set by the
      // call itself.
      SetLastError(0);
      EXPECT_FALSE(c.call()) << c.name;
      EXPECT_NE(GetLastError(), 0u) << c.name;
    }
    // Refusals that are not faults.
    SetLastError(0);
    // The buffer is bad as well, but the answer must be the parameter error: the null count is
    // refused before the buffer is touched.
    EXPECT_FALSE(host.WritePort(port, bad, 100, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    SetLastError(0);
    WCHAR out[8];
    DWORD returned = 0;
    // A control number of 0 with a null value name asks for nothing in particular, so this is
    // refused although the output arguments are good.
    EXPECT_FALSE(host.GetPrinterDataFromPort(port, 0, nullptr, nullptr, 0, out, sizeof(out), &returned));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    SetLastError(0);
    EXPECT_FALSE(host.EndDocPort(reinterpret_cast<HANDLE>(bad)));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    // The port still works after all of it.
    ASSERT_TRUE(StartDoc(port));
    EXPECT_TRUE(Print(port, "AFTER", {5}));
    EXPECT_TRUE(host.ClosePort(port));
    EXPECT_EQ(monitor.Written().substr(monitor.Written().size() - 5), "AFTER");
  });
}

// Each of the seven port entry points with the underlying monitor failing inside the call it
// makes, by a structured fault and by a C++ exception: FALSE with the last error, nothing leaves
// the library, and the port (or a new one) works afterwards.
TEST_F(PortEntryPointsTest, FailuresInsideTheUnderlyingMonitorAnswerFalseFromEveryEntryPoint) {
  ZandrelHost::OnSpoolerThread([&] {
    struct Case {
      const char* name;
      // The underlying call that fails, which need not match the entry point called: closing with
      // a document open fails inside the monitor's end of document.
      DWORD entry;
      bool document;  // a document is open when the failure comes
      std::function<BOOL(HANDLE)> call;
    } cases[] = {
        {"StartDocPort", kFakeStartDocPort, false, [&](HANDLE port) { return StartDoc(port) ? TRUE : FALSE; }},
        {"WritePort", kFakeWritePort, true,
         [&](HANDLE port) {
           DWORD written = 0;
           return host.WritePort(port, reinterpret_cast<LPBYTE>(const_cast<char*>("LOST")), 4, &written);
         }},
        {"ReadPort", kFakeReadPort, false,
         [&](HANDLE port) {
           BYTE buffer[16];
           DWORD read = 0;
           return host.ReadPort(port, buffer, sizeof buffer, &read);
         }},
        {"GetPrinterDataFromPort", kFakeGetPrinterDataFromPort, false,
         [&](HANDLE port) {
           WCHAR out[8];
           DWORD returned = 0;
           return host.GetPrinterDataFromPort(port, 1, nullptr, nullptr, 0, out, sizeof(out), &returned);
         }},
        {"EndDocPort", kFakeEndDocPort, true, [&](HANDLE port) { return host.EndDocPort(port); }},
        {"ClosePort", kFakeClosePort, false, [&](HANDLE port) { return host.ClosePort(port); }},
        {"ClosePort with a document open", kFakeEndDocPort, true, [&](HANDLE port) { return host.ClosePort(port); }},
    };
    for (bool fault : {true, false}) {
      const std::string kind = fault ? " (structured fault)" : " (C++ exception)";
      FakeMonitorScript failing = {};
      (fault ? failing.faultEntries : failing.throwEntries) = kFakeOpenPort;
      monitor.Reset(kFakeAllEntries, &failing);
      SetLastError(0);
      HANDLE none = Open("TvEntryFailing:");
      DWORD error = GetLastError();
      EXPECT_EQ(none, nullptr) << "OpenPortEx" << kind;
      EXPECT_NE(error, 0u) << "OpenPortEx" << kind;
      // A fault's code is compared with itself, so for faults only the non-zero check above
      // counts; a C++ exception must give exactly ERROR_INTERNAL_ERROR.
      EXPECT_EQ(error, fault ? error : DWORD(ERROR_INTERNAL_ERROR)) << "OpenPortEx" << kind;
      for (const Case& c : cases) {
        const std::string what = c.name + kind;
        // The monitor works normally while the port is opened and the document started; the
        // failure is armed only afterwards, so it can strike only in the call under test.
        monitor.Reset(kFakeAllEntries);
        HANDLE port = Open("TvEntryFailing:");
        ASSERT_NE(port, nullptr) << what;
        if (c.document) {
          ASSERT_TRUE(StartDoc(port)) << what;
        }
        failing = {};
        (fault ? failing.faultEntries : failing.throwEntries) = c.entry;
        monitor.Reset(kFakeAllEntries, &failing);
        SetLastError(0);
        BOOL result = c.call(port);
        error = GetLastError();
        EXPECT_FALSE(result) << what;
        EXPECT_NE(error, 0u) << what;
        EXPECT_EQ(error, fault ? error : DWORD(ERROR_INTERNAL_ERROR)) << what;
        // Read before the monitor is reset and the call repeated, so the count of closes below
        // covers the failing call alone.
        std::vector<DWORD> entries = monitor.Entries();
        monitor.Reset(kFakeAllEntries);
        // Repeating the call on a working monitor sorts the cases: a port that the failed close
        // already ended answers ERROR_INVALID_HANDLE, while one that is still open goes on to
        // print.
        result = c.call(port);
        error = GetLastError();
        if (result == FALSE && error == ERROR_INVALID_HANDLE) {
          // A close that failed still ended the port, and gave the underlying port up once.
          EXPECT_EQ(std::count(entries.begin(), entries.end(), DWORD(kFakeClosePort)), 1) << what;
          continue;
        }
        // The port still prints and closes, from another of the spooler's threads: nothing the
        // failing call held is still held.
        ZandrelHost::OnSpoolerThread([&] {
          // After a failed write a document is still open and is ended here; after a read or a
          // printer data call there is none, so the result is ignored. The repeated start leaves
          // its document open, making the next start nested, and the close below ends the outer
          // one.
          if (c.entry != kFakeStartDocPort && c.entry != kFakeEndDocPort) host.EndDocPort(port);
          ASSERT_TRUE(StartDoc(port)) << what;
          EXPECT_TRUE(Print(port, "AFTER", {5})) << what;
          EXPECT_TRUE(host.EndDocPort(port)) << what;
          EXPECT_TRUE(host.ClosePort(port)) << what;
        });
        const std::string written = monitor.Written();
        // With fewer than 5 bytes written the subtraction would wrap round and substr would throw,
        // so the whole text is compared instead.
        EXPECT_EQ(written.substr(written.size() < 5 ? 0 : written.size() - 5), "AFTER") << what;
      }
    }
  });
}

TEST_F(PortEntryPointsTest, AnOpenThatFailsAfterTheUnderlyingOpenClosesTheUnderlyingPort) {
  ZandrelHost::OnSpoolerThread([&] {
    monitor.Reset(kFakeAllEntries);
    std::basic_string<WCHAR> portName = TEXT("TvEntryBadHandle:"), printerName(printer.GetWide());
    PHANDLE bad = reinterpret_cast<PHANDLE>(static_cast<uintptr_t>(16));
    SetLastError(0);
    // Only the address for the new handle is bad, so the underlying open succeeds first and the
    // failure comes when the handle is handed back.
    BOOL opened = host.OpenPortEx(nullptr, nullptr, &portName[0], &printerName[0], bad, monitor.Table());
    DWORD error = GetLastError();
    EXPECT_FALSE(opened);
    EXPECT_NE(error, 0u);
    // The exact list shows that the underlying port was closed once; otherwise it would stay open
    // with no handle through which the caller could close it.
    EXPECT_EQ(monitor.Entries(), (std::vector<DWORD>{kFakeOpenPort, kFakeClosePort}));
  });
}

}  // namespace
