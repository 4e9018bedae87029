// The development switches through the host harness and the fake underlying port monitor: the
// API log of the host's calls, and the captures of what reads brought, written under a drive root
// of the test's own into folders made with a protected descriptor.
#include <gtest/gtest.h>

#include <cstring>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/ORegistry.h"
#include "platform/testing.h"
#include "printer/PrinterInfo.h"
#include "printer/PrinterRegistry.h"
#include "tests/fixtures/FakePortMonitorClient.h"
#include "tests/fixtures/ZandrelHost.h"
#include "tests/support/FakeMonitorPorts.h"
#include "tests/support/Printers.h"
#include "tests/support/posix/DriveRoot.h"

namespace {

// A protected DACL takes no entries from its parent folder. The two entries give full access to
// the system account and the administrators group, and are inherited by files and subfolders. The
// tests compare the text exactly, so the order of the entries matters too.
const char16_t* const kProtectedFolder = u"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

// Keeps the low byte of each unit, which is enough for the ASCII names used here; a null wide
// pointer gives an empty string.
std::string Narrow(const OString& text) {
  std::string out;
  for (const WCHAR* p = text.GetWide(); p != nullptr && *p != 0; ++p) out += static_cast<char>(*p);
  return out;
}

// The file's bytes, and whether it exists.
bool ReadDriveFile(const char16_t* path, std::string* bytes) {
  std::ifstream in(tarvole_testing::NativePath(path), std::ios::binary);
  if (!in) return false;
  std::stringstream s;
  s << in.rdbuf();
  *bytes = s.str();
  return true;
}

class DevelopmentCaptureTest : public FakeMonitorPortTest {
 protected:
  DevelopmentCaptureTest() : FakeMonitorPortTest("TV Capture") {}

  void SetUp() override {
    // The drive root comes first, so that it is in place before a test opens a port and anything
    // is written to C:.
    root = UseTemporaryDriveRoot("capture");
    ASSERT_FALSE(root.empty());
    ASSERT_TRUE(host.Loaded());
    FakeMonitorPortTest::SetUp();
  }
  void TearDown() override {
    // The switches are kept in the registry, not under the drive root, so dropping the root alone
    // would leave them set for the next test.
    ORegistry registry;
    registry.DeleteKey(OString("Global:Development"), true);
    FakeMonitorPortTest::TearDown();
    DropTemporaryDriveRoot(root);
  }

  // SetValue is expected to return the number of bytes stored, so a value of no bytes must give 0.
  // A failed assertion here returns from this helper only; the calling test runs on.
  void SetSwitch(const char* name, const void* data, DWORD size, DWORD type) {
    ORegistry registry;
    OString path("Global:Development/");
    path += name;
    ASSERT_EQ(registry.SetValue(path, data, size, type), static_cast<int>(size));
  }
  void SwitchOn(const char* name) {
    BYTE one = 1;
    SetSwitch(name, &one, 1, REG_BINARY);
  }

  HANDLE Open(const std::string& port) { return host.Open(port, Narrow(printer), monitor.Table()); }
  bool StartDoc(HANDLE port) {
    // The document and printer names are local writable copies because the entry point takes
    // non-const pointers; both live until the call returns.
    WCHAR name[] = TEXT("Capture Job");
    DOC_INFO_1W doc = {name, nullptr, nullptr};
    std::basic_string<WCHAR> printerName(printer.GetWide());
    return host.StartDocPort(port, &printerName[0], 0, 1, reinterpret_cast<LPBYTE>(&doc)) != FALSE;
  }

  std::string root;
  ZandrelHost& host = ZandrelHost::Get();
};

TEST_F(DevelopmentCaptureTest, TheApiLogHasALineForEveryCallOfTheHostInOrder) {
  SwitchOn("Monitor Log API Calls");
  ZandrelHost::OnSpoolerThread([&] {
    monitor.Reset(kFakeAllEntries);
    HANDLE port = Open("TvCaptureLog:");
    ASSERT_NE(port, nullptr) << GetLastError();
    ASSERT_TRUE(StartDoc(port));
    DWORD written = 0;
    EXPECT_TRUE(host.WritePort(port, reinterpret_cast<LPBYTE>(const_cast<char*>("JOB")), 3, &written));
    EXPECT_TRUE(host.EndDocPort(port));
    EXPECT_TRUE(host.ClosePort(port));
  });
  std::string log;
  ASSERT_TRUE(ReadDriveFile(u"C:\\MonitorLog.txt", &log));
  EXPECT_EQ(log,
            "0001\tlmOpenPortEx2W\tEntry\r\n"
            "0002\tlmStartDocPortW\tEntry\r\n"
            "0003\tlmWritePortW\tEntry\r\n"
            "0004\tlmEndDocPortW\tEntry\r\n"
            "0005\tlmClosePortW\tEntry\r\n");
}

TEST_F(DevelopmentCaptureTest, ASwitchThatIsNotExactlyOneByteIsOff) {
  // On a little-endian machine the first byte of this number is 1, as is that of the two-byte
  // value. A test of the first byte alone would take both for on; only the size tells them apart
  // from a real switch.
  const DWORD four = 1;
  const BYTE zero = 0;
  const BYTE two[2] = {1, 1};
  struct Case {
    const char* what;
    const void* data;
    DWORD size;
    DWORD type;
  } cases[] = {
      {"a 4-byte number", &four, 4, REG_DWORD},
      {"one byte of 0", &zero, 1, REG_BINARY},
      {"two bytes", two, 2, REG_BINARY},
      {"no bytes", &zero, 0, REG_BINARY},
  };
  // The rounds share one drive root, so a log written in one round would also fail the rounds
  // after it.
  for (const Case& c : cases) {
    SetSwitch("Monitor Log API Calls", c.data, c.size, c.type);
    ZandrelHost::OnSpoolerThread([&] {
      monitor.Reset(kFakeAllEntries);
      HANDLE port = Open("TvCaptureOff:");
      ASSERT_NE(port, nullptr) << c.what;
      ASSERT_TRUE(StartDoc(port));
      EXPECT_TRUE(host.ClosePort(port));
    });
    std::string log;
    EXPECT_FALSE(ReadDriveFile(u"C:\\MonitorLog.txt", &log)) << c.what;
  }
}

TEST_F(DevelopmentCaptureTest, AReadCaptureHoldsWhatTheReadBroughtInAProtectedFolderByPort) {
  SwitchOn("Monitor Save Read Data");
  ZandrelHost::OnSpoolerThread([&] {
    FakeMonitorScript script = {};
    std::memcpy(script.readData, "READY\r\n", 7);
    script.readLength = 7;
    monitor.Reset(kFakeAllEntries, &script);
    HANDLE first = Open("TvCaptureA:");
    HANDLE second = Open("TvCaptureB:");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    BYTE buffer[4096];
    // The filler makes a capture of too many bytes visible: only 7 of the 4096 bytes may reach the
    // file.
    std::memset(buffer, 'x', sizeof buffer);
    // Starts at a value no read here should give, so a count left unset is noticed.
    DWORD read = 99;
    ASSERT_TRUE(host.ReadPort(first, buffer, sizeof buffer, &read));
    EXPECT_EQ(read, 7u);
    ASSERT_TRUE(host.ReadPort(first, buffer, sizeof buffer, &read));  // the monitor has nothing more
    EXPECT_EQ(read, 0u);
    // The script's 7 bytes went to the first port's first read, so this read succeeds with
    // nothing, and its capture is expected to exist but be empty.
    ASSERT_TRUE(host.ReadPort(second, buffer, sizeof buffer, &read));
    EXPECT_TRUE(host.ClosePort(first));
    EXPECT_TRUE(host.ClosePort(second));
  });
  std::string bytes;
  ASSERT_TRUE(ReadDriveFile(u"C:\\Monitor\\Read\\TvCaptureA__Data0001.txt", &bytes));
  EXPECT_EQ(bytes, "READY\r\n");  // the bytes read, not the caller's whole buffer
  ASSERT_TRUE(ReadDriveFile(u"C:\\Monitor\\Read\\TvCaptureA__Data0002.txt", &bytes));
  EXPECT_EQ(bytes, "");
  // The other port counts from 1 too, into a file of its own.
  ASSERT_TRUE(ReadDriveFile(u"C:\\Monitor\\Read\\TvCaptureB__Data0001.txt", &bytes));
  EXPECT_EQ(bytes, "");
  EXPECT_EQ(tarvole_testing::DirectorySddl(u"C:\\Monitor"), kProtectedFolder);
  EXPECT_EQ(tarvole_testing::DirectorySddl(u"C:\\Monitor\\Read"), kProtectedFolder);
}

TEST_F(DevelopmentCaptureTest, ReadsOfOnePortFromSeveralThreadsEachGetANumberOfTheirOwn) {
  SwitchOn("Monitor Log API Calls");
  SwitchOn("Monitor Save Read Data");
  // 4 threads of 10 reads make 40 captures, and 42 log lines with the open and the close.
  const int kThreads = 4, kReads = 10;
  ZandrelHost::OnSpoolerThread([&] {
    monitor.Reset(kFakeAllEntries);
    HANDLE port = Open("TvCaptureMany:");
    ASSERT_NE(port, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < kReads; ++i) {
          BYTE buffer[8];
          DWORD read = 0;
          EXPECT_TRUE(host.ReadPort(port, buffer, sizeof buffer, &read));
        }
      });
    }
    // The threads use the port and the locals by reference, so they must all end before the close.
    for (std::thread& thread : threads) thread.join();
    EXPECT_TRUE(host.ClosePort(port));
  });
  std::string log;
  ASSERT_TRUE(ReadDriveFile(u"C:\\MonitorLog.txt", &log));
  std::set<std::string> numbers;
  std::istringstream lines(log);
  // The first four characters are the line's number. The set drops duplicates, so two calls
  // sharing a number would leave fewer than the 42 expected.
  for (std::string line; std::getline(lines, line);) numbers.insert(line.substr(0, 4));
  // The open, every read and the close: each line numbered once.
  EXPECT_EQ(numbers.size(), static_cast<size_t>(kThreads * kReads + 2));
  // Looks for each number from 1 to 40: if two reads shared a number or one was skipped, some file
  // in the range would be missing.
  for (int n = 1; n <= kThreads * kReads; ++n) {
    char name[64];
    std::snprintf(name, sizeof name, "C:\\Monitor\\Read\\TvCaptureMany__Data%04d.txt", n);
    std::basic_string<char16_t> wide(name, name + std::strlen(name));
    EXPECT_NE(GetFileAttributesW(wide.c_str()), INVALID_FILE_ATTRIBUTES) << name;
  }
}

TEST_F(DevelopmentCaptureTest, ReadsAreNotCapturedWithTheSwitchOff) {
  ZandrelHost::OnSpoolerThread([&] {
    FakeMonitorScript script = {};
    // The read has 3 bytes to bring, so a missing capture can't be put down to an empty read.
    script.readLength = 3;
    monitor.Reset(kFakeAllEntries, &script);
    HANDLE port = Open("TvCaptureNone:");
    ASSERT_NE(port, nullptr);
    BYTE buffer[16];
    DWORD read = 0;
    ASSERT_TRUE(host.ReadPort(port, buffer, sizeof buffer, &read));
    EXPECT_TRUE(host.ClosePort(port));
  });
  // Not even the top folder may be made while the switch is off, which also rules out any capture
  // below it.
  EXPECT_EQ(GetFileAttributesW(u"C:\\Monitor"), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
