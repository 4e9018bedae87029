// The client side of the printer-data exchange: the unique id of a request, and what is left in
// the registry and the spooler when the exchange cannot be made, on the stand-in's controls.
#include <gtest/gtest.h>
#include <zlib.h>

#include <thread>

#include "core/ORegistry.h"
#include "platform/testing.h"
#include "tests/support/Printers.h"
#include "xpml/web/XpmlThroughSpooler.h"

namespace {

const WCHAR kExchangeKey[] = TEXT("HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarvolix\\Drivers\\XPML");

int ExchangeValues() {
  ORegistry registry;
  OStringArray values;
  return registry.EnumValues(OString("LOCAL:XPML"), values) < 0 ? 0 : values.GetSize();
}

UINT32 CrcOf(UINT32 counterHigh, DWORD process, DWORD thread) {
  const UINT32 words[3] = {counterHigh, process, thread};
  BYTE bytes[12];
  for (int i = 0; i < 12; ++i) bytes[i] = static_cast<BYTE>(words[i / 4] >> (8 * (i % 4)));
  return static_cast<UINT32>(crc32(crc32(0L, Z_NULL, 0), bytes, 12));
}

TEST(XpmlThroughSpoolerControlsTest, AnIdIsTheCounterUnderACrcOfCounterProcessAndThread) {
  LARGE_INTEGER before, after;
  QueryPerformanceCounter(&before);
  const UINT64 id = MakeUniqueId();
  const UINT64 next = MakeUniqueId();
  QueryPerformanceCounter(&after);
  ASSERT_EQ(before.QuadPart >> 32, after.QuadPart >> 32) << "the counter's upper half moved on; run again";
  EXPECT_EQ(id >> 32, CrcOf(static_cast<UINT32>(before.QuadPart >> 32), GetCurrentProcessId(), GetCurrentThreadId()));
  EXPECT_GE(id & 0xFFFFFFFFu, static_cast<UINT64>(before.QuadPart) & 0xFFFFFFFFu);
  EXPECT_LE(next & 0xFFFFFFFFu, static_cast<UINT64>(after.QuadPart) & 0xFFFFFFFFu);
  EXPECT_NE(id, next);
  // Another thread at any counter value differs in the CRC half: the inputs differ in the last
  // four bytes only, which a CRC-32 always tells apart.
  UINT64 other = 0;
  std::thread([&] { other = MakeUniqueId(); }).join();
  EXPECT_NE(other >> 32, id >> 32);
}

class XpmlThroughSpoolerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tarvole_testing::ClearRegistryFailures();
    tarvole_testing::ClearSpoolerFailures();
    ASSERT_EQ(InstallTestDriver(driver), 0u) << GetLastError();
    ASSERT_TRUE(AddPrinterOnPort(printer, driver, OString("TvSpoolXpml:"))) << GetLastError();
    tarvole_testing::ResetSpoolerCallCounts();
    handles = tarvole_testing::OpenPrinterHandleCount();
  }
  void TearDown() override {
    tarvole_testing::ClearRegistryFailures();
    tarvole_testing::ClearSpoolerFailures();
    DeleteTestPrinter(printer);
  }
  DWORD Calls(tarvole_testing::SpoolerCall call, const OString& name) {
    return tarvole_testing::SpoolerCallCount(call, WideOf(name).c_str());
  }

  TestDriverSpec driver = DefaultPrinterTestDriver();
  const OString printer = TextOf(UniqueTestName("TV Spool Xpml"));
  size_t handles = 0;
};

TEST_F(XpmlThroughSpoolerTest, AnExchangeThatGetsNoAnswerLeavesNothingBehind) {
  // A printer the spooler does not know: the open fails, and the exchange value goes all the same.
  const OString unknown = printer + " Unknown";
  EXPECT_EQ(RunXpmlThroughSpooler(unknown), nullptr);
  EXPECT_EQ(Calls(tarvole_testing::SpoolerCall::OpenPrinter, unknown), 1u);
  EXPECT_EQ(ExchangeValues(), 0);

  // A printer whose port monitor answers nothing for the value, and one whose spooler call fails.
  EXPECT_EQ(RunXpmlThroughSpooler(printer), nullptr);
  EXPECT_EQ(Calls(tarvole_testing::SpoolerCall::GetPrinterDataA, printer), 1u);
  tarvole_testing::FailSpoolerCall(tarvole_testing::SpoolerCall::GetPrinterDataA, WideOf(printer).c_str(),
                                   ERROR_ACCESS_DENIED);
  EXPECT_EQ(RunXpmlThroughSpooler(printer), nullptr);
  EXPECT_EQ(Calls(tarvole_testing::SpoolerCall::GetPrinterDataA, printer), 2u);
  EXPECT_EQ(Calls(tarvole_testing::SpoolerCall::ClosePrinter, printer), 2u);
  EXPECT_EQ(tarvole_testing::OpenPrinterHandleCount(), handles);
  EXPECT_EQ(ExchangeValues(), 0);
}

TEST_F(XpmlThroughSpoolerTest, ARequestThatCannotBeLeftAsksTheSpoolerNothing) {
  ORegistry registry;
  registry.DeleteKey(OString("LOCAL:XPML"), true);
  tarvole_testing::FailRegistryWrite(kExchangeKey, ERROR_ACCESS_DENIED);
  EXPECT_EQ(RunXpmlThroughSpooler(printer), nullptr);
  EXPECT_EQ(Calls(tarvole_testing::SpoolerCall::OpenPrinter, printer), 0u);
  EXPECT_EQ(ExchangeValues(), 0);
}

}  // namespace
