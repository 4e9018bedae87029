// The status thread's odometer: how often it is reloaded from the printer's data (the stand-in's
// clock moves time on) and the cleaning code it adds to a status set.
#include "monitor/status/OdometerMonitor.h"

#include <gtest/gtest.h>

#include "platform/testing.h"
#include "printer/PrinterInfo.h"
#include "tests/support/Printers.h"

namespace {

using tarvole_testing::SpoolerCall;

// Each test gets a printer of its own, and its odometer values travel through the printer's stored
// data rather than straight into the monitor, so a stale record shows that Refresh did not read.
class OdometerMonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(InstallTestDriver(driver), 0u) << GetLastError();
    ASSERT_TRUE(AddPrinterOnPort(name, driver, OString("LPT1:"))) << GetLastError();
  }
  void TearDown() override {
    // Planted failures and the moved clock live outside the fixture object, so they are undone
    // here to keep them from reaching the next test.
    tarvole_testing::ClearSpoolerFailures();
    tarvole_testing::ResetClock();
    ReleaseThreadPrinterInfoCache();
    DeleteTestPrinter(name);
  }
  // The printer's odometer as the print path saves it.
  void SavePages(DWORD pages) {
    // The distance is stored as the raw 8 bytes of a double, the page count as a 4-byte DWORD.
    // Distance stays the same on each save, so Pages is what tells one save from the next.
    double distance = 1.5;
    ASSERT_EQ(SetTestPrinterDataEx(name, OString("Kelvarine"), OString("Odometer Pages"), REG_DWORD, &pages, 4), 0u);
    ASSERT_EQ(SetTestPrinterDataEx(name, OString("Kelvarine"), OString("Odometer Distance"), REG_BINARY, &distance, 8),
              0u);
  }

  TestDriverSpec driver = DefaultPrinterTestDriver();
  const OString name = TextOf(UniqueTestName("TV Odometer Monitor"));
  OdometerMonitor monitor;
};

// Forced reloads ignore the wait but restart it.
TEST_F(OdometerMonitorTest, AnUnforcedRefreshWaitsTenSecondsAfterTheLast) {
  SavePages(100);
  monitor.Refresh(name, true);
  EXPECT_EQ(monitor.record->Pages, 100u);
  EXPECT_DOUBLE_EQ(monitor.record->Distance, 1.5);

  SavePages(200);
  tarvole_testing::MoveClock(5000);
  monitor.Refresh(name, false);
  EXPECT_EQ(monitor.record->Pages, 100u) << "5000 ms after the last reload";
  monitor.Refresh(name, true);
  EXPECT_EQ(monitor.record->Pages, 200u) << "forced";

  SavePages(300);
  tarvole_testing::MoveClock(9000);
  monitor.Refresh(name, false);
  EXPECT_EQ(monitor.record->Pages, 200u) << "the forced reload counts as the last";
  // 9000 + 1001 = 10001 ms since the forced reload, just past the ten seconds. Counted from the
  // first reload, the refresh at 9000 would already have been 14000 ms late and would have read
  // 300.
  tarvole_testing::MoveClock(1001);
  monitor.Refresh(name, false);
  EXPECT_EQ(monitor.record->Pages, 300u);
  EXPECT_EQ(tarvole_testing::OpenPrinterHandleCount(), 0u);
}

TEST_F(OdometerMonitorTest, APrinterThatDoesNotOpenKeepsTheValuesAndCountsAsReloaded) {
  SavePages(100);
  monitor.Refresh(name, true);
  SavePages(200);
  tarvole_testing::FailSpoolerCall(SpoolerCall::OpenPrinter, name.GetWide(), ERROR_ACCESS_DENIED, 1);
  tarvole_testing::MoveClock(10001);
  // Taken after the forced refresh, so the difference of one below belongs to the unforced refresh
  // alone and proves that it tried to open the printer.
  const DWORD opens = tarvole_testing::SpoolerCallCount(SpoolerCall::OpenPrinter, name.GetWide());
  monitor.Refresh(name, false);
  EXPECT_EQ(tarvole_testing::SpoolerCallCount(SpoolerCall::OpenPrinter, name.GetWide()), opens + 1);
  EXPECT_EQ(monitor.record->Pages, 100u);
  tarvole_testing::MoveClock(5000);
  monitor.Refresh(name, false);
  EXPECT_EQ(monitor.record->Pages, 100u) << "the failed open started another ten seconds";
  // 5000 + 5001 = 10001 ms after the failed open. The planted failure is used up by then, so this
  // reload reads the 200 saved earlier.
  tarvole_testing::MoveClock(5001);
  monitor.Refresh(name, false);
  EXPECT_EQ(monitor.record->Pages, 200u);
}

// SavePages is not called, so the printer has no odometer values. The 42 would turn into 0 if
// missing data were taken as zero.
TEST_F(OdometerMonitorTest, ThePrinterWithoutAnOdometerLeavesTheRecord) {
  monitor.record->Pages = 42;
  monitor.Refresh(name, true);
  EXPECT_EQ(monitor.record->Pages, 42u);
}

// The counter is Pages minus LastCleaningPages, here 1000 - 400 = 600. A reminder count of 500 or
// 600 is reached and gives the due code; with 601 the HasBeenCleaned flag picks between the other
// two. The comparison is unsigned: 400 - 1000 wraps to 4294966696, which is above 500, while a
// reminder count of -1 becomes 4294967295, which 10 pages do not reach.
TEST(OdometerMonitorCleaning, OneCleaningCodeFromTheOdometerWhenItIsTheUsageSource) {
  struct Row {
    INT32 source;
    DWORD pages;
    DWORD lastCleaning;
    DWORD cleaned;
    INT32 reminderCount;
    DWORD code;  // 0: none added
    INT32 counter;
  } rows[] = {
      {2, 1000, 400, 0, 500, kStatusCleaningDue, 600},
      {2, 1000, 400, 1, 601, kStatusCleaned, 600},
      {2, 1000, 400, 0, 601, kStatusNotCleanedYet, 600},
      {2, 1000, 400, 1, 600, kStatusCleaningDue, 600},   // reached
      {2, 400, 1000, 1, 500, kStatusCleaningDue, -600},  // a count above the pages: long overdue
      {2, 10, 0, 0, -1, kStatusNotCleanedYet, 10},       // a count read as unsigned
      {0, 1000, 400, 0, 500, 0, -1},
      {1, 1000, 400, 0, 500, 0, -1},
      {3, 1000, 400, 0, 500, 0, -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "source " << row.source << " pages " << row.pages << " last " << row.lastCleaning
                                    << " count " << row.reminderCount);
    OdometerMonitor monitor;
    monitor.record->Pages = row.pages;
    monitor.record->LastCleaningPages = row.lastCleaning;
    monitor.record->HasBeenCleaned = row.cleaned;
    CleaningSettings cleaning;
    cleaning.UsageDataSource.Value = row.source;
    cleaning.ReminderCount.Value = row.reminderCount;
    // The set starts with one code, so the checks can tell appending from replacing.
    StatusCodeSet set(1);
    monitor.AddCleaningStatus(cleaning, set);
    if (row.code == 0) {
      ASSERT_EQ(set.GetSize(), 1);
    } else {
      ASSERT_EQ(set.GetSize(), 2);
      EXPECT_EQ(set.GetAt(1), row.code);
    }
    EXPECT_EQ(set.GetAt(0), 1u);
    EXPECT_EQ(set.firstCounter, row.counter);
  }
}

}  // namespace
