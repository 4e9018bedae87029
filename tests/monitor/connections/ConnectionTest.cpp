// The pass-through connection against the fake underlying port monitor: which entries it calls,
// with what, and what it answers when an entry or the handle is missing.
#include "monitor/connections/Connection.h"
#include "monitor/connections/ConnectionTCP.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "monitor/PortContext.h"
#include "tests/fixtures/FakePortMonitorClient.h"

namespace {

// A port context over the fake monitor, its port opened, and a connection of the type code.
class PassThrough {
 public:
  explicit PassThrough(FakePortMonitor& monitor, DWORD entries, WORD typeCode = kConnectionGeneric,
                       const FakeMonitorScript* script = nullptr, bool dummy = false)
      : context(OString("FAKE1:")) {
    MONITOR2* table = monitor.Reset(entries | kFakeOpenPort, script);
    context.CopyUnderlyingEntries(table);
    HANDLE handle = INVALID_HANDLE_VALUE;
    WCHAR port[] = TEXT("FAKE1:");
    if (table->pfnOpenPort(nullptr, port, &handle)) context.underlyingHandle = handle;
    context.SetPrinterName(OString("Pass Printer"));
    connection.reset(CreateConnection(typeCode, dummy));
    connection->SetOwner(&context);
    monitor.Reset(entries, script);  // the record only: the handle stays valid for the fake
  }

  PortContext context;
  std::unique_ptr<Connection> connection;
};

TEST(ConnectionPassThrough, DataGoesToTheUnderlyingEntriesWithTheOwnersHandleAndName) {
  FakePortMonitor monitor;
  ASSERT_TRUE(monitor.Loaded());
  FakeMonitorScript script = {};
  std::memcpy(script.readData, "REPLY", 5);
  script.readLength = 5;
  PassThrough port(monitor, kFakeAllEntries, kConnectionGeneric, &script);
  HANDLE handle = port.context.underlyingHandle;

  WCHAR docName[] = TEXT("Doc 1");
  DOC_INFO_1W doc = {docName, nullptr, nullptr};
  EXPECT_TRUE(port.connection->StartDoc(42, 1, &doc));
  DWORD written = 0;
  EXPECT_TRUE(port.connection->Write("hello", 5, &written));
  EXPECT_EQ(written, 5u);
  char buffer[16] = {0};
  DWORD read = 0;
  EXPECT_TRUE(port.connection->Read(buffer, sizeof buffer, &read));
  EXPECT_EQ(std::string(buffer, read), "REPLY");
  EXPECT_TRUE(port.connection->EndDoc());

  std::vector<FakeMonitorCall> calls = monitor.Calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].entry, DWORD(kFakeStartDocPort));
  EXPECT_EQ(calls[0].jobId, 42u);
  EXPECT_EQ(calls[0].level, 1u);
  EXPECT_EQ(OString(calls[0].text).Compare(OString("Pass Printer")), 0);
  EXPECT_EQ(OString(calls[0].document).Compare(OString("Doc 1")), 0);
  EXPECT_EQ(calls[1].entry, DWORD(kFakeWritePort));
  EXPECT_EQ(calls[2].entry, DWORD(kFakeReadPort));
  EXPECT_EQ(calls[3].entry, DWORD(kFakeEndDocPort));
  for (const FakeMonitorCall& call : calls) {
    EXPECT_EQ(call.handle, handle);
    EXPECT_EQ(call.threadId, GetCurrentThreadId());
  }
  EXPECT_EQ(monitor.Written(), "hello");
}

TEST(ConnectionPassThrough, MissingEntriesAndHandles) {
  FakePortMonitor monitor;
  ASSERT_TRUE(monitor.Loaded());
  {
    // No entries at all: data operations fail, EndDoc has nothing to end.
    PassThrough port(monitor, 0);
    DWORD count = 0;
    char byte = 'x';
    EXPECT_FALSE(port.connection->StartDoc(1, 1, nullptr));
    EXPECT_FALSE(port.connection->Write(&byte, 1, &count));
    EXPECT_FALSE(port.connection->Read(&byte, 1, &count));
    COMMTIMEOUTS t = {1, 2, 3, 4, 5};
    EXPECT_FALSE(port.connection->SetTimeouts(&t));
    EXPECT_TRUE(port.connection->EndDoc());
    EXPECT_TRUE(monitor.Calls().empty());
  }
  for (HANDLE none : {HANDLE(nullptr), INVALID_HANDLE_VALUE}) {
    // Every entry, but no handle (-1 is none too): nothing reaches the monitor.
    PassThrough port(monitor, kFakeAllEntries);
    port.context.underlyingHandle = none;
    DWORD count = 0;
    char byte = 'x';
    EXPECT_FALSE(port.connection->Write(&byte, 1, &count));
    EXPECT_FALSE(port.connection->Read(&byte, 1, &count));
    COMMTIMEOUTS t = {1, 2, 3, 4, 5};
    EXPECT_FALSE(port.connection->SetTimeouts(&t));
    EXPECT_TRUE(port.connection->EndDoc());
    EXPECT_TRUE(monitor.Calls().empty());
  }
}

TEST(ConnectionPassThrough, FailuresOfTheMonitorAreFalseWithItsLastError) {
  FakePortMonitor monitor;
  ASSERT_TRUE(monitor.Loaded());
  FakeMonitorScript script = {};
  script.writeFailures = 1;
  script.writeError = ERROR_NOT_READY;
  script.writeTakeLimit = 3;
  script.startDocFails = TRUE;
  script.endDocFails = TRUE;
  PassThrough port(monitor, kFakeAllEntries, kConnectionGeneric, &script);
  EXPECT_FALSE(port.connection->StartDoc(7, 1, nullptr));
  DWORD written = 99;
  SetLastError(0);
  EXPECT_FALSE(port.connection->Write("abcdef", 6, &written));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_READY));  // the monitor's, left for the caller
  EXPECT_TRUE(port.connection->Write("abcdef", 6, &written));
  EXPECT_EQ(written, 3u);  // a partial take is answered as the monitor gave it
  EXPECT_FALSE(port.connection->EndDoc());
  EXPECT_EQ(monitor.Written(), "abc");
}

TEST(ConnectionPassThrough, TimeoutsAreCachedAndZerosNeverSent) {
  FakePortMonitor monitor;
  ASSERT_TRUE(monitor.Loaded());
  FakeMonitorScript script = {};
  script.setTimeoutsFails = TRUE;
  PassThrough port(monitor, kFakeAllEntries, kConnectionGeneric, &script);

  COMMTIMEOUTS before = {};
  port.connection->GetTimeouts(&before);
  EXPECT_EQ(before.ReadIntervalTimeout + before.ReadTotalTimeoutConstant + before.WriteTotalTimeoutMultiplier, 0u);

  COMMTIMEOUTS zeros = {0, 0, 0, 0, 0};
  EXPECT_TRUE(port.connection->SetTimeouts(&zeros));  // first call: nothing cached, still no call
  COMMTIMEOUTS t = {200, 0, 1000, 0, 0};
  EXPECT_FALSE(port.connection->SetTimeouts(&t));  // the monitor refuses; the set stays cached
  EXPECT_TRUE(port.connection->SetTimeouts(&t));   // the same set: no call
  COMMTIMEOUTS after = {};
  port.connection->GetTimeouts(&after);
  EXPECT_EQ(after.ReadIntervalTimeout, 200u);
  EXPECT_EQ(after.ReadTotalTimeoutConstant, 1000u);

  std::vector<FakeMonitorCall> calls = monitor.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].entry, DWORD(kFakeSetPortTimeOuts));
  EXPECT_EQ(calls[0].timeouts.ReadIntervalTimeout, 200u);
  EXPECT_EQ(calls[0].timeouts.ReadTotalTimeoutConstant, 1000u);
}

TEST(ConnectionPassThrough, TimeoutCommandsPreferTheOverride) {
  FakePortMonitor monitor;
  ASSERT_TRUE(monitor.Loaded());
  PassThrough port(monitor, kFakeAllEntries);
  // No printer settings here: the defaults.
  EXPECT_EQ(port.connection->Command(kCommandSendTimeout, nullptr, nullptr, 0), 30000u);
  EXPECT_EQ(port.connection->Command(kCommandResponseTimeout, nullptr, nullptr, 0), 30000u);
  port.context.statusMonitor.sendTimeoutOverride = 1234;
  port.context.statusMonitor.responseTimeoutOverride = 4321;
  EXPECT_EQ(port.connection->Command(kCommandSendTimeout, nullptr, nullptr, 0), 1234u);
  EXPECT_EQ(port.connection->CommandEx(kCommandResponseTimeout, 1, nullptr, 2, nullptr, 0), 4321u);
  port.context.statusMonitor.sendTimeoutOverride = 0;
  EXPECT_EQ(port.connection->Command(kCommandSendTimeout, nullptr, nullptr, 0), 30000u);
  EXPECT_EQ(port.connection->Command(12345, nullptr, nullptr, 0), 0u);
  EXPECT_TRUE(monitor.Calls().empty());
}

TEST(ConnectionPassThrough, XpmlCommandAnswersTheFullLengthAndCopiesWhatFits) {
  FakePortMonitor monitor;
  ASSERT_TRUE(monitor.Loaded());
  PassThrough port(monitor, kFakeAllEntries);
  // Text inside the block outside any element is the request's own output.
  const char* request = "answer text</xpml>";
  char out[32];
  std::memset(out, '#', sizeof out);
  EXPECT_EQ(port.connection->Command(kCommandRunXpml, request, out, sizeof out), 11u);
  EXPECT_EQ(std::string(out, 11), "answer text");
  std::memset(out, '#', sizeof out);
  EXPECT_EQ(port.connection->Command(kCommandRunXpml, request, out, 4), 11u);
  EXPECT_EQ(std::string(out, 5), "answ#");
  EXPECT_EQ(port.connection->Command(kCommandRunXpml, request, nullptr, 0), 11u);
}

TEST(ConnectionClasses, TypeCodesDefaultsAndTheDummy) {
  FakePortMonitor monitor;
  ASSERT_TRUE(monitor.Loaded());
  // A TCP connection retries only when its printer's setting says so; with no port context there
  // is no setting to read.
  struct Row {
    WORD code;
    bool network;
    bool retries;
  } rows[] = {{kConnectionCom, false, true}, {kConnectionParallel, false, true}, {kConnectionUsb, false, true},
              {kConnectionTcp, true, false}, {kConnectionCnus, true, true},      {kConnectionCidc, true, true},
              {kConnectionTtn, true, true},  {kConnectionGeneric, false, true}};
  for (const Row& row : rows) {
    std::unique_ptr<Connection> made(CreateConnection(row.code, false));
    EXPECT_EQ(made->GetTypeCode(), row.code);
    EXPECT_EQ(made->IsNetworkType(), row.network) << row.code;
    // Without an owner nothing answers a state, except the generic port's missing back channel; the
    // TCP port's state is its own reachability test (its own tests).
    if (row.code != kConnectionTcp) {
      EXPECT_EQ(made->QueryState(0xFFFFFFFF), row.code == kConnectionGeneric ? 2u : 0u) << row.code;
    }
    EXPECT_EQ(made->RetryOnSendFailure(), row.retries) << row.code;
  }
  EXPECT_NE(dynamic_cast<Connection_CNUS*>(std::unique_ptr<Connection>(CreateConnection(16, false)).get()), nullptr);
  EXPECT_NE(dynamic_cast<Connection_TCP*>(std::unique_ptr<Connection>(CreateConnection(8, false)).get()), nullptr);

  // A CNUS port is pass-through in every respect but its type code.
  PassThrough cnus(monitor, kFakeAllEntries, kConnectionCnus);
  DWORD written = 0;
  EXPECT_TRUE(cnus.connection->StartDoc(3, 1, nullptr));
  EXPECT_TRUE(cnus.connection->Write("cnus", 4, &written));
  EXPECT_TRUE(cnus.connection->EndDoc());
  EXPECT_EQ(monitor.Written(), "cnus");
  EXPECT_EQ(monitor.Calls().size(), 3u);

  // The dummy moves nothing and touches nothing.
  PassThrough dummy(monitor, kFakeAllEntries, kConnectionTcp, nullptr, true);
  EXPECT_EQ(dummy.connection->GetTypeCode(), kConnectionTcp);
  EXPECT_TRUE(dummy.connection->StartDoc(3, 1, nullptr));
  EXPECT_FALSE(dummy.connection->Write("x", 1, &written));
  char byte = 0;
  EXPECT_FALSE(dummy.connection->Read(&byte, 1, &written));
  COMMTIMEOUTS t = {1, 2, 3, 4, 5};
  EXPECT_TRUE(dummy.connection->SetTimeouts(&t));
  EXPECT_TRUE(dummy.connection->EndDoc());
  EXPECT_TRUE(monitor.Calls().empty());
}

}  // namespace
