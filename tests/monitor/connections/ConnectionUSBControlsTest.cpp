// The USB connection where the stand-in's controls arrange what a test cannot with Win32 calls:
// the version of Windows (soft reset only from 5.1 on) and a printer that this process may not
// open with all access.
#include <gtest/gtest.h>

#include <cstdlib>

#include "monitor/connections/ConnectionUSB.h"
#include "monitor/connections/DeviceRequest.h"
#include "platform/testing.h"
#include "tests/support/DevicePorts.h"

namespace {

// In a fresh process (the version is worked out once per process): the soft reset's answer times
// 16 plus the number of device requests made.
int SoftResetOn(DWORD major, DWORD minor) {
  tarvole_testing::VersionInfo version;
  version.major = major;
  version.minor = minor;
  // The build is 2195 for the whole 5.x line and 7601 otherwise, so 5.0 and 5.1 differ here in
  // nothing but the minor number.
  version.build = major == 5 ? 2195 : 7601;
  tarvole_testing::SetVersion(version);
  int code = 0;
  {
    FakePortMonitor monitor;
    // 99 would stand for an answer of 6 with 3 requests, so a fake monitor that did not load shows
    // up as a wrong exit code in the tests below and not as a passed one.
    if (!monitor.Loaded()) return 99;
    DevicePort port(monitor, "TV USB reset", OString("USB001"), kConnectionUsb);
    DWORD answer = port.connection()->Command(kCommandUsbSoftReset, nullptr, nullptr, 0);
    int requests = 0;
    // The log is filtered by entry and control code, so a call of another kind would not be taken
    // for a reset.
    for (const FakeMonitorCall& call : monitor.Calls()) {
      if (call.entry == kFakeGetPrinterDataFromPort && call.controlId == kIoctlUsbPrintSoftReset) ++requests;
    }
    // Both results have to leave the child process in one exit code: answer 1 after one request
    // gives 1 * 16 + 1 = 17, answer 0 without a request gives 0, and answer 0 after a request
    // would give 1.
    code = static_cast<int>(answer) * 16 + requests;
  }
  return code;
}

TEST(UsbSoftResetDeathTest, Windows50AnswersZeroWithoutARequest) {
  // The threadsafe style runs the test program again for the child, so the child works out its
  // Windows version anew instead of inheriting one from an earlier test.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(SoftResetOn(5, 0)), ::testing::ExitedWithCode(0), "");
}

TEST(UsbSoftResetDeathTest, Windows51AndLaterSendIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Each EXPECT_EXIT has its own child. With both versions in one process the second would still
  // see the first one's cached version.
  EXPECT_EXIT(std::_Exit(SoftResetOn(5, 1)), ::testing::ExitedWithCode(17), "");
  EXPECT_EXIT(std::_Exit(SoftResetOn(6, 1)), ::testing::ExitedWithCode(17), "");
}

TEST(UsbSoftResetDeathTest, AFailedResetAnswersZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The driver is scripted to fail before the command is sent. The code adds up all logged calls,
  // not just resets, so 0 * 16 + 1 = 1 also proves that nothing else was asked and that the reset
  // was not repeated.
  EXPECT_EXIT(
      {
        tarvole_testing::ResetVersion();
        int code = 99;
        {
          FakePortMonitor monitor;
          DevicePort port(monitor, "TV USB reset", OString("USB001"), kConnectionUsb);
          FakeControlScript failed = {};
          failed.fails = TRUE;
          failed.error = ERROR_GEN_FAILURE;
          monitor.ScriptControl(kIoctlUsbPrintSoftReset, &failed);
          DWORD answer = port.connection()->Command(kCommandUsbSoftReset, nullptr, nullptr, 0);
          code = static_cast<int>(answer * 16 + monitor.Calls().size());
        }
        std::_Exit(code);
      },
      ::testing::ExitedWithCode(1), "");
}

// The spooler failures are set through free functions and not through the fixture's monitor, so
// TearDown clears them even when a test stops early; otherwise they would reach the next test.
class UsbOfflineControls : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(monitor.Loaded()); }
  void TearDown() override { tarvole_testing::ClearSpoolerFailures(); }
  FakePortMonitor monitor;
};

TEST_F(UsbOfflineControls, OpenFailuresAccessDeniedIsOnLineAnyOtherOffLine) {
  DevicePort port(monitor, "TV USB rights", OString("USB001"), kConnectionUsb);
  Connection* usb = port.connection();
  TestWString name = WideOf(port.printer);
  tarvole_testing::FailSpoolerCall(tarvole_testing::SpoolerCall::OpenPrinter, name.c_str(), ERROR_ACCESS_DENIED);
  // Being denied access says nothing about the printer being off line, so bit 0 stays clear. With
  // the invalid name error below, the same query sets it.
  EXPECT_EQ(usb->QueryState(1), 0u);
  tarvole_testing::ClearSpoolerFailures();
  tarvole_testing::FailSpoolerCall(tarvole_testing::SpoolerCall::OpenPrinter, name.c_str(), ERROR_INVALID_PRINTER_NAME);
  EXPECT_EQ(usb->QueryState(1), 1u);
  tarvole_testing::ClearSpoolerFailures();
  // With the failure gone the answer is 0 again: the state is asked anew and the earlier result is
  // not kept.
  EXPECT_EQ(usb->QueryState(1), 0u);
}

TEST_F(UsbOfflineControls, UnreadableAttributesAreOffLineAndThePrinterIsClosed) {
  DevicePort port(monitor, "TV USB attributes", OString("USB001"), kConnectionUsb);
  Connection* usb = port.connection();
  TestWString name = WideOf(port.printer);
  // The baseline is taken after the port is set up, so handles that the port itself holds are part
  // of it and only those left by the queries would show.
  size_t handles = tarvole_testing::OpenHandleCount();
  tarvole_testing::ResetSpoolerCallCounts();
  // The size query answers, the read itself fails.
  tarvole_testing::FailSpoolerCall(tarvole_testing::SpoolerCall::GetPrinter, name.c_str(), ERROR_NOT_ENOUGH_MEMORY, 1,
                                   1);
  EXPECT_EQ(usb->QueryState(1), 1u);
  tarvole_testing::FailSpoolerCall(tarvole_testing::SpoolerCall::GetPrinter, name.c_str(), ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(usb->QueryState(1), 1u);
  // Both failing queries have opened the printer by now, so equal counts mean that the error paths
  // close it too. The handle count below checks the same from the other side.
  EXPECT_EQ(tarvole_testing::SpoolerCallCount(tarvole_testing::SpoolerCall::OpenPrinter, name.c_str()),
            tarvole_testing::SpoolerCallCount(tarvole_testing::SpoolerCall::ClosePrinter, name.c_str()));
  EXPECT_EQ(tarvole_testing::OpenHandleCount(), handles);
}

}  // namespace
