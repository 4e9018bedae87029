// The generic and the parallel connection: the generic port's state rule, the parallel port's
// device id and status lines through the fake monitor's emulated parallel port driver, short
// answers and failures of the driver included.
#include "monitor/connections/ConnectionParallel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "monitor/connections/ConnectionGeneric.h"
#include "monitor/connections/DeviceRequest.h"
#include "tests/support/DevicePorts.h"

namespace {

class ParallelTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(monitor.Loaded()); }

  // The status byte and the 0x160024 answer the driver gives.
  void Status(BYTE status) {
    FakeControlScript script = Answer(&status, 1);
    monitor.ScriptControl(kIoctlParQueryInformation, &script);
  }
  void BackChannel(WORD mode) {
    FakeControlScript script = Answer(&mode, 2);
    monitor.ScriptControl(kIoctlParBidirectional, &script);
  }

  FakePortMonitor monitor;
};

TEST(ConnectionGeneric, AnswersOnlyTheMissingBackChannel) {
  Connection_Generic generic;
  EXPECT_EQ(generic.GetTypeCode(), kConnectionGeneric);
  EXPECT_EQ(generic.QueryState(3), 2u);
  EXPECT_EQ(generic.QueryState(2), 2u);
  EXPECT_EQ(generic.QueryState(1), 0u);
  EXPECT_EQ(generic.QueryState(0x70000), 0u);
}

TEST_F(ParallelTest, StatusLinesEachBitAsTheMaskAsks) {
  DevicePort port(monitor, "TV Parallel", OString("LPT1:"), kConnectionParallel);
  Connection* lpt = port.connection();
  ASSERT_EQ(lpt->GetTypeCode(), kConnectionParallel);
  const DWORD all = 0x70003;
  struct Row {
    BYTE status;
    DWORD mask;
    DWORD expected;
  } rows[] = {
      {0x08, all, 0x10000},                            // off line
      {0x04, all, 0x20000},                            // paper empty
      {0x80, all, 0x40000},                            // selected
      {0x8C, all, 0x70000}, {0x8C, 0x20000, 0x20000},  // only what the mask asks for
      {0x8C, 0x1, 0},       {0x00, all, 0},
      {0x10, all, 0x1},    // power off: 1 to a mask with bit 0, whatever else it asks
      {0x9C, 0x70002, 0},  // and 0 without bit 0
      {0x10, 0x1, 0x1},
  };
  BackChannel(0x4);  // the port has a back channel
  for (const Row& row : rows) {
    Status(row.status);
    EXPECT_EQ(lpt->QueryState(row.mask), row.expected) << "status " << int(row.status) << " mask " << row.mask;
  }
}

TEST_F(ParallelTest, TheStatusRequestAsked) {
  DevicePort port(monitor, "TV Parallel", OString("LPT1:"), kConnectionParallel);
  Status(0x08);
  BackChannel(0x0);
  EXPECT_EQ(port.connection()->QueryState(0x10002), 0x10002u);
  std::vector<FakeMonitorCall> calls = monitor.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].controlId, DWORD(kIoctlParQueryInformation));
  EXPECT_EQ(calls[0].size, 1u);
  EXPECT_EQ(calls[0].handle, port.context->underlyingHandle);
  EXPECT_TRUE(monitor.Input(0).empty());
  // The back-channel request: 0xFFFA in and 2 bytes out.
  EXPECT_EQ(calls[1].controlId, DWORD(kIoctlParBidirectional));
  EXPECT_EQ(calls[1].size, 2u);
  EXPECT_EQ(monitor.Input(1), (std::vector<BYTE>{0xFA, 0xFF}));
}

TEST_F(ParallelTest, BackChannelOnlyFromAWholeAnswer) {
  DevicePort port(monitor, "TV Parallel", OString("LPT1:"), kConnectionParallel);
  Connection* lpt = port.connection();
  Status(0x00);
  BackChannel(0x4);
  EXPECT_EQ(lpt->QueryState(0x2), 0u);
  BackChannel(0xFFFB);
  EXPECT_EQ(lpt->QueryState(0x2), 0x2u);
  // A failed or short answer says nothing: the port is not reported as one-way.
  FakeControlScript failed = Failure(ERROR_NOT_SUPPORTED);
  monitor.ScriptControl(kIoctlParBidirectional, &failed);
  EXPECT_EQ(lpt->QueryState(0x2), 0u);
  BYTE half = 0;
  FakeControlScript shortAnswer = Answer(&half, 1);
  monitor.ScriptControl(kIoctlParBidirectional, &shortAnswer);
  EXPECT_EQ(lpt->QueryState(0x2), 0u);
  // A driver that claims more than the buffer is not read past it.
  WORD zero = 0;
  FakeControlScript overstated = Answer(&zero, 2);
  overstated.claimedLength = 64;
  monitor.ScriptControl(kIoctlParBidirectional, &overstated);
  EXPECT_EQ(lpt->QueryState(0x2), 0x2u);
}

TEST_F(ParallelTest, NoStatusByteNoStatusLines) {
  DevicePort port(monitor, "TV Parallel", OString("LPT1:"), kConnectionParallel);
  Connection* lpt = port.connection();
  BackChannel(0x0);
  FakeControlScript failed = Failure(ERROR_GEN_FAILURE);
  monitor.ScriptControl(kIoctlParQueryInformation, &failed);
  EXPECT_EQ(lpt->QueryState(0x70003), 0x2u);
  // Succeeded with no byte: as good as failed.
  FakeControlScript empty = Answer("", 0);
  monitor.ScriptControl(kIoctlParQueryInformation, &empty);
  EXPECT_EQ(lpt->QueryState(0x70003), 0x2u);
}

TEST_F(ParallelTest, DeviceIdAsTheDriverReturnsIt) {
  DevicePort port(monitor, "TV Parallel", OString("LPT1:"), kConnectionParallel);
  Connection* lpt = port.connection();
  const char id[] = "\0\x1AMFG:Tarvolix;MDL:T1;CMD:X;";
  FakeControlScript script = Answer(id, sizeof id - 1);
  monitor.ScriptControl(kIoctlParQueryDeviceId, &script);
  char out[64];
  std::memset(out, 'x', sizeof out);
  EXPECT_EQ(lpt->Command(kCommandReadDeviceId, nullptr, out, sizeof out), sizeof id - 1);
  EXPECT_EQ(std::string(out, sizeof id - 1), std::string(id, sizeof id - 1));
  std::vector<FakeMonitorCall> calls = monitor.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].controlId, DWORD(kIoctlParQueryDeviceId));
  EXPECT_EQ(calls[0].size, DWORD(sizeof out));
  EXPECT_EQ(calls[0].text[0], 0);  // no value name
  EXPECT_TRUE(monitor.Input(0).empty());

  // A small buffer: what the driver gives for that size, never more than the buffer.
  std::memset(out, 'x', sizeof out);
  EXPECT_EQ(lpt->Command(kCommandReadDeviceId, nullptr, out, 5), 5u);
  EXPECT_EQ(out[5], 'x');
  script.claimedLength = 200;
  monitor.ScriptControl(kIoctlParQueryDeviceId, &script);
  EXPECT_EQ(lpt->Command(kCommandReadDeviceId, nullptr, out, 8), 8u);

  FakeControlScript failed = Failure(ERROR_NOT_READY);
  monitor.ScriptControl(kIoctlParQueryDeviceId, &failed);
  EXPECT_EQ(lpt->Command(kCommandReadDeviceId, nullptr, out, sizeof out), 0u);
  // Other ids are the base's.
  EXPECT_EQ(lpt->Command(999, nullptr, out, sizeof out), 0u);
}

TEST_F(ParallelTest, WithoutTheEntryOrHandleNothingIsAsked) {
  {
    DevicePort port(monitor, "TV Parallel", OString("LPT1:"), kConnectionParallel,
                    kFakeAllEntries & ~kFakeGetPrinterDataFromPort);
    char out[8];
    EXPECT_EQ(port.connection()->Command(kCommandReadDeviceId, nullptr, out, sizeof out), 0u);
    EXPECT_EQ(port.connection()->QueryState(0x70003), 0u);
  }
  {
    DevicePort port(monitor, "TV Parallel", OString("LPT1:"), kConnectionParallel);
    port.context->underlyingHandle = INVALID_HANDLE_VALUE;
    EXPECT_EQ(port.connection()->QueryState(0x70003), 0u);
    EXPECT_TRUE(monitor.Calls().empty());
  }
}

TEST_F(ParallelTest, DefaultTimeouts) {
  Connection_Parallel lpt;
  COMMTIMEOUTS t = {};
  lpt.GetTimeouts(&t);
  EXPECT_EQ(t.ReadIntervalTimeout, 100u);
  EXPECT_EQ(t.ReadTotalTimeoutMultiplier, 0u);
  EXPECT_EQ(t.ReadTotalTimeoutConstant, 250u);
  EXPECT_EQ(t.WriteTotalTimeoutMultiplier, 0u);
  EXPECT_EQ(t.WriteTotalTimeoutConstant, 0u);
}

}  // namespace
