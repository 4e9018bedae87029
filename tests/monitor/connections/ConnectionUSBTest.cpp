// The USB connection: its device requests through the fake monitor's emulated USB printer class
// driver (short answers and failures included), the off-line test through the printer's
// attributes, and the write time-out from the printer's settings.
#include "monitor/connections/ConnectionUSB.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "monitor/connections/DeviceRequest.h"
#include "tests/support/DevicePorts.h"

namespace {

// Each test gets its own fake monitor with an empty call log. The test body then puts a DevicePort
// on it, sends commands through the port's connection, and reads back from Calls() and Input()
// what reached the driver. The port is a local of the test, so it is destroyed before the monitor
// it uses.
class UsbTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(monitor.Loaded()); }
  FakePortMonitor monitor;
};

TEST_F(UsbTest, DeviceIdAndVendorGet) {
  DevicePort port(monitor, "TV USB", OString("USB001"), kConnectionUsb);
  Connection* usb = port.connection();
  ASSERT_EQ(usb->GetTypeCode(), kConnectionUsb);
  // The id starts with a zero byte, so its length must come from sizeof less the terminator, 21
  // bytes here; strlen would give 0. The comparison below is made with an explicit length for the
  // same reason.
  const char id[] = "\0\x12MFG:Tarvolix;MDL:U;";
  FakeControlScript idScript = Answer(id, sizeof id - 1);
  monitor.ScriptControl(kIoctlUsbPrintGet1284Id, &idScript);
  const BYTE reply[] = {0x10, 0x20, 0x30, 0x40};
  FakeControlScript getScript = Answer(reply, sizeof reply);
  monitor.ScriptControl(kIoctlUsbPrintVendorGetCommand, &getScript);

  char out[64];
  EXPECT_EQ(usb->Command(kCommandReadDeviceId, nullptr, out, sizeof out), sizeof id - 1);
  EXPECT_EQ(std::string(out, sizeof id - 1), std::string(id, sizeof id - 1));
  // Exactly 3 input bytes, whatever the caller's buffer holds beyond them.
  const BYTE request[8] = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07, 0x18};
  BYTE answer[8] = {0};
  // The answer is the number of bytes the driver returned, 4, and not the 8 that the buffer could
  // take.
  EXPECT_EQ(usb->Command(kCommandUsbVendorGet, request, answer, sizeof answer), 4u);
  EXPECT_EQ(std::vector<BYTE>(answer, answer + 4), std::vector<BYTE>(reply, reply + 4));
  // With room for 2 bytes the 4-byte reply is cut to 2. The size of calls[2], checked at the end,
  // shows that the driver was told this limit.
  EXPECT_EQ(usb->CommandEx(kCommandUsbVendorGet, 0, request, sizeof request, answer, 2), 2u);

  std::vector<FakeMonitorCall> calls = monitor.Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].controlId, DWORD(kIoctlUsbPrintGet1284Id));
  EXPECT_TRUE(monitor.Input(0).empty());
  // Calls 1 and 2 came through Command and CommandEx. Command is given no input length and
  // CommandEx is given 8, yet both must send A1 B2 C3 and nothing more.
  for (DWORD i : {1u, 2u}) {
    EXPECT_EQ(calls[i].controlId, DWORD(kIoctlUsbPrintVendorGetCommand));
    EXPECT_EQ(monitor.Input(i), (std::vector<BYTE>{0xA1, 0xB2, 0xC3}));
    // The request has to go to the handle of the underlying port kept in the context.
    EXPECT_EQ(calls[i].handle, port.context->underlyingHandle);
  }
  EXPECT_EQ(calls[2].size, 2u);
}

// The refusal happens before the driver is reached, which the empty call log proves. The last
// error is set to 0 before each attempt, so the code found afterwards must have been set by that
// attempt.
TEST_F(UsbTest, VendorGetWithoutThreeBytesIsRefused) {
  DevicePort port(monitor, "TV USB", OString("USB001"), kConnectionUsb);
  Connection* usb = port.connection();
  BYTE answer[4];
  const BYTE two[2] = {1, 2};
  SetLastError(0);
  // Command has no parameter for the input length, so a null pointer is the one shortage it can
  // notice. CommandEx is told the length and can also refuse 2 bytes where 3 are needed.
  EXPECT_EQ(usb->Command(kCommandUsbVendorGet, nullptr, answer, sizeof answer), 0u);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  SetLastError(0);
  EXPECT_EQ(usb->CommandEx(kCommandUsbVendorGet, 0, two, sizeof two, answer, sizeof answer), 0u);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_TRUE(monitor.Calls().empty());
}

TEST_F(UsbTest, VendorSetSendsItsValueNameAndInputAndAnswersTheResult) {
  DevicePort port(monitor, "TV USB", OString("USB001"), kConnectionUsb);
  Connection* usb = port.connection();
  WCHAR value[] = TEXT("Vendor 7");
  const BYTE data[5] = {9, 8, 7, 6, 5};
  // For this command the second argument carries a pointer to the value name as an integer, and 0
  // stands for no name. The answer is success or failure and not a byte count, hence the test for
  // non-zero.
  EXPECT_NE(usb->CommandEx(kCommandUsbVendorSet, reinterpret_cast<UINT64>(value), data, sizeof data, nullptr, 0), 0u);
  FakeControlScript failed = Failure(ERROR_GEN_FAILURE);
  monitor.ScriptControl(kIoctlUsbPrintVendorSetCommand, &failed);
  // The failed request still reaches the driver and is logged as call 1. The attempt through
  // Command adds none, which is why two calls are expected and not three.
  EXPECT_EQ(usb->CommandEx(kCommandUsbVendorSet, 0, data, 2, nullptr, 0), 0u);
  // Through Command it is not a command of the USB port.
  EXPECT_EQ(usb->Command(kCommandUsbVendorSet, data, nullptr, 0), 0u);

  std::vector<FakeMonitorCall> calls = monitor.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].controlId, DWORD(kIoctlUsbPrintVendorSetCommand));
  // The name was passed as wide text and is compared here in the form in which the driver's side
  // received it.
  EXPECT_EQ(OString(calls[0].text).Compare(OString("Vendor 7")), 0);
  EXPECT_EQ(monitor.Input(0), std::vector<BYTE>(data, data + 5));
  EXPECT_EQ(calls[0].size, 0u);
  EXPECT_EQ(monitor.Input(1), std::vector<BYTE>(data, data + 2));
}

TEST_F(UsbTest, FailuresAndShortAnswersOfTheDriver) {
  DevicePort port(monitor, "TV USB", OString("USB001"), kConnectionUsb);
  Connection* usb = port.connection();
  char out[16];
  // The filler shows where writing stopped: after an answer limited to 6 bytes, out[6] must still
  // be 'x'.
  std::memset(out, 'x', sizeof out);
  for (DWORD code : {DWORD(kIoctlUsbPrintGet1284Id), DWORD(kIoctlUsbPrintVendorGetCommand)}) {
    // Both codes get the same failure, so the two commands after the loop must turn a driver error
    // into 0 whether or not they send input.
    FakeControlScript failed = Failure(ERROR_NOT_READY);
    monitor.ScriptControl(code, &failed);
  }
  const BYTE request[3] = {1, 2, 3};
  EXPECT_EQ(usb->Command(kCommandReadDeviceId, nullptr, out, sizeof out), 0u);
  EXPECT_EQ(usb->Command(kCommandUsbVendorGet, request, out, sizeof out), 0u);
  // A driver that claims more than the buffer holds: the count stops at the buffer.
  FakeControlScript overstated = Answer("ABCDEFGH", 8);
  // The script holds 8 bytes, claims 4096, and the caller offers 6. The answer must be 6: passing
  // the claim on would make the caller read far beyond its buffer.
  overstated.claimedLength = 4096;
  monitor.ScriptControl(kIoctlUsbPrintGet1284Id, &overstated);
  EXPECT_EQ(usb->Command(kCommandReadDeviceId, nullptr, out, 6), 6u);
  EXPECT_EQ(out[6], 'x');
  // No output buffer: nothing is written, and the count is 0.
  EXPECT_EQ(usb->Command(kCommandReadDeviceId, nullptr, nullptr, 6), 0u);
}

TEST_F(UsbTest, WithoutTheEntryEveryRequestAnswersZero) {
  // The mask removes just the entry through which device requests travel. The port can still be
  // set up, and the four commands then have nothing to call and answer 0 instead of crashing on a
  // null entry.
  DevicePort port(monitor, "TV USB", OString("USB001"), kConnectionUsb, kFakeAllEntries & ~kFakeGetPrinterDataFromPort);
  Connection* usb = port.connection();
  char out[8];
  const BYTE request[3] = {1, 2, 3};
  EXPECT_EQ(usb->Command(kCommandReadDeviceId, nullptr, out, sizeof out), 0u);
  EXPECT_EQ(usb->Command(kCommandUsbSoftReset, nullptr, nullptr, 0), 0u);
  EXPECT_EQ(usb->Command(kCommandUsbVendorGet, request, out, sizeof out), 0u);
  EXPECT_EQ(usb->CommandEx(kCommandUsbVendorSet, 0, request, 3, nullptr, 0), 0u);
}

TEST_F(UsbTest, OfflineThroughThePrintersWorkOfflineAttribute) {
  DevicePort port(monitor, "TV USB", OString("USB001"), kConnectionUsb);
  Connection* usb = port.connection();
  // The argument is a mask of the states asked for. The attribute answers bit 0 alone, so a query
  // of 3 gives 1 and a query of 2 gives 0 even while the printer is off line.
  EXPECT_EQ(usb->QueryState(1), 0u);
  EXPECT_EQ(usb->QueryState(2), 0u);

  // The user sets the printer to work off line.
  TestPrinterHandle admin(port.printer, PRINTER_ALL_ACCESS);
  DWORD needed = 0;
  // The first call has no buffer and is meant to fail; it only reports the size needed.
  // PRINTER_INFO_2 is followed by its strings in the same block, so the size of the structure
  // would not be enough.
  GetPrinterW(admin.get(), 2, nullptr, 0, &needed);
  ASSERT_GT(needed, 0u);
  std::vector<BYTE> buffer(needed);
  ASSERT_TRUE(GetPrinterW(admin.get(), 2, buffer.data(), needed, &needed)) << GetLastError();
  PRINTER_INFO_2W* info = reinterpret_cast<PRINTER_INFO_2W*>(buffer.data());
  info->Attributes |= PRINTER_ATTRIBUTE_WORK_OFFLINE;
  // A null descriptor tells SetPrinter to leave the printer's security alone, so the attribute is
  // the one thing changed.
  info->pSecurityDescriptor = nullptr;
  ASSERT_TRUE(SetPrinterW(admin.get(), 2, buffer.data(), 0)) << GetLastError();

  EXPECT_EQ(usb->QueryState(1), 1u);
  EXPECT_EQ(usb->QueryState(3), 1u);
  EXPECT_EQ(usb->QueryState(2), 0u);  // only bit 0 is answered
  // No device request is part of it.
  EXPECT_TRUE(monitor.Calls().empty());
}

TEST_F(UsbTest, AMissingPrinterIsOffline) {
  DevicePort port(monitor, "TV USB", OString("USB001"), kConnectionUsb);
  // The name is replaced after the port is set up, so the query fails when it opens the printer,
  // and with an error other than denied access. That counts as off line.
  port.context->SetPrinterName(OString("TV USB no such printer"));
  EXPECT_EQ(port.connection()->QueryState(1), 1u);
}

TEST_F(UsbTest, WriteTimeoutFromTheSetting) {
  DevicePort port(monitor, "TV USB", OString("USB001"), kConnectionUsb);
  Connection* usb = port.connection();
  COMMTIMEOUTS t = {};
  usb->GetTimeouts(&t);
  EXPECT_EQ(t.ReadIntervalTimeout, 200u);
  EXPECT_EQ(t.ReadTotalTimeoutMultiplier, 0u);
  EXPECT_EQ(t.ReadTotalTimeoutConstant, 1000u);
  EXPECT_EQ(t.WriteTotalTimeoutMultiplier, 0u);
  // Without the setting the write constant is 0, which with a multiplier of 0 means in
  // COMMTIMEOUTS that a write has no total time-out.
  EXPECT_EQ(t.WriteTotalTimeoutConstant, 0u);
  DWORD write = 5000;
  port.SetSetting("Settings:USB Port Write Timeout", &write, 4, REG_DWORD);
  // The structure is used again and still holds 0 from before, so 5000 must come from this call.
  // In the same way the 0 at the end has to replace the 5000.
  usb->GetDefaultTimeouts(&t);
  EXPECT_EQ(t.ReadIntervalTimeout, 200u);
  EXPECT_EQ(t.ReadTotalTimeoutConstant, 1000u);
  EXPECT_EQ(t.WriteTotalTimeoutConstant, 5000u);
  // Read on every call; a value of another size is not a time-out.
  BYTE one = 9;
  port.SetSetting("Settings:USB Port Write Timeout", &one, 1, REG_BINARY);
  usb->GetDefaultTimeouts(&t);
  EXPECT_EQ(t.WriteTotalTimeoutConstant, 0u);
}

TEST(UsbSoftReset, FromWindows51On) {
  struct Row {
    DWORD major, minor;
    // 4.90 catches a test that looks at the minor number alone, and 6.0 and 10.0 catch one that
    // asks for a minor number of at least 1 under later major versions. 5.0 and 5.1 are the two
    // sides of the limit.
    bool available;
  } rows[] = {{4, 90, false}, {5, 0, false}, {5, 1, true}, {5, 2, true}, {6, 0, true}, {6, 1, true}, {10, 0, true}};
  for (const Row& row : rows) {
    // The function takes the version as arguments and does not ask the system, so all rows can run
    // in one process.
    EXPECT_EQ(UsbSoftResetAvailable(row.major, row.minor), row.available) << row.major << "." << row.minor;
  }
}

}  // namespace
