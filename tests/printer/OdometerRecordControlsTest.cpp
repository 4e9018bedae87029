// OdometerRecord against failing spooler calls and a handle without the right to change data.
#include "printer/OdometerRecord.h"

#include <gtest/gtest.h>

#include "printer/PrinterInfo.h"

#include "platform/testing.h"
#include "tests/support/Printers.h"

namespace {

using tarvole_testing::SpoolerCall;

// Each test starts from a reset spooler with one test printer and a record of known values, then
// saves or loads that record while a spooler call is made to fail or the handle lacks rights. The
// result of Save or Load is compared with what the spooler really holds or what the record still
// contains.
class OdometerRecordControlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tarvole_testing::ResetSpooler();
    ASSERT_EQ(InstallTestDriver(driver), 0u) << GetLastError();
    ASSERT_TRUE(AddPrinterOnPort(name, driver, OString("LPT1:"))) << GetLastError();
    record.Pages = 10;
    record.Distance = 1.5;
    record.LastCleaningPages = 4;
    record.LastCleaningDistance = 0.5;
    record.HasBeenCleaned = 1;
  }
  void TearDown() override {
    // What DllMain does for the thread at DLL_THREAD_DETACH.
    ReleaseThreadPrinterInfoCache();
    tarvole_testing::ResetSpooler();
  }
  // Tells whether a value exists, not what it holds. Eight bytes are enough for the doubles; a
  // longer value would fail the read and count as not stored.
  static bool Stored(HANDLE printer, const WCHAR* value) {
    BYTE block[8];
    DWORD type = 0, needed = 0;
    return GetPrinterDataExW(printer, TEXT("Kelvarine"), value, &type, block, 8, &needed) == ERROR_SUCCESS;
  }

  TestDriverSpec driver = DefaultPrinterTestDriver();
  const OString name = "TV Odometer Controls";
  OdometerRecord record;
};

TEST_F(OdometerRecordControlsTest, SaveWithOneFailedWriteIsAFailureAndTriesTheRest) {
  TestPrinterHandle printer(name, PRINTER_ALL_ACCESS);
  tarvole_testing::FailSpoolerCall(SpoolerCall::SetPrinterDataEx, name.GetWide(), ERROR_NOT_ENOUGH_MEMORY, 1);
  EXPECT_FALSE(record.Save(printer.get()));
  // Five calls for five values: the failed one is not repeated, and it does not stop those after
  // it.
  EXPECT_EQ(tarvole_testing::SpoolerCallCount(SpoolerCall::SetPrinterDataEx, name.GetWide()), 5u);
  EXPECT_FALSE(Stored(printer.get(), TEXT("Odometer Pages")));
  for (const WCHAR* value : {TEXT("Odometer Distance"), TEXT("Odometer Last Cleaning Page Count"),
                             TEXT("Odometer Last Cleaning Distance"), TEXT("Odometer Has Been Cleaned")})
    EXPECT_TRUE(Stored(printer.get(), value));
  // The injected failure is used up by now, so the same record saves in full.
  EXPECT_TRUE(record.Save(printer.get()));
}

TEST_F(OdometerRecordControlsTest, SaveThroughAUseOnlyHandleFails) {
  TestPrinterHandle printer(name, PRINTER_ACCESS_USE);
  // Opening must succeed, so that the failure below comes from Save and not from a missing handle.
  ASSERT_NE(printer.get(), nullptr);
  EXPECT_FALSE(record.Save(printer.get()));
  EXPECT_FALSE(Stored(printer.get(), TEXT("Odometer Pages")));
}

TEST_F(OdometerRecordControlsTest, LoadThatCannotReadKeepsTheRecord) {
  TestPrinterHandle writer(name, PRINTER_ALL_ACCESS);
  // HasBeenCleaned is left at its default here, so the last check can show a real load replacing
  // the fixture's 1 with 0.
  OdometerRecord stored;
  stored.Pages = 99;
  stored.Distance = 9.0;
  ASSERT_TRUE(stored.Save(writer.get()));
  tarvole_testing::FailSpoolerCall(SpoolerCall::GetPrinterDataEx, name.GetWide(), ERROR_NOT_ENOUGH_MEMORY, 2);
  EXPECT_FALSE(record.Load(writer.get()));
  // A failed Load must not leave a mixture: the record keeps 10 and 1.5 and takes neither 99 nor
  // 9.0.
  EXPECT_EQ(record.Pages, 10u);
  EXPECT_EQ(record.Distance, 1.5);
  EXPECT_TRUE(record.Load(writer.get()));
  EXPECT_EQ(record.Pages, 99u);
  EXPECT_EQ(record.HasBeenCleaned, 0u);
}

}  // namespace
