// OdometerRecord and CleaningSettings: a printer's life counts in its printer data and its
// cleaning-reminder settings. Portable: runs against the Linux stand-in and, cross-built, against
// Wine's spooler and registry.
#include "printer/OdometerRecord.h"

#include <gtest/gtest.h>

#include "printer/PrinterInfo.h"

#include "tests/support/Printers.h"
#include "tests/support/Text.h"

namespace {

// Stores life counts and cleaning settings for a printer, loads them back and compares field by
// field which stored sizes are taken over. SetUp makes a printer on the test driver for each test
// and TearDown deletes it, so no test depends on data another one left. Set plants raw values past
// the record's own Save, which lets a test store a size that Save would not. The settings test
// inherits the same printer but reaches the store through PrinterRegistry paths.
class OdometerRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(InstallTestDriver(driver), 0u) << GetLastError();
    // The printer names the driver, so the driver has to be installed before it.
    ASSERT_TRUE(AddPrinterOnPort(name, driver, OString("LPT1:"))) << GetLastError();
  }
  void TearDown() override {
    // What DllMain does for the thread at DLL_THREAD_DETACH.
    ReleaseThreadPrinterInfoCache();
    DeleteTestPrinter(name);
  }
  // Stores raw bytes below the key Save uses, with a type and size of the caller's choice, and
  // returns the spooler's error code.
  DWORD Set(const char* value, DWORD type, const void* data, DWORD size) {
    return SetTestPrinterDataEx(name, OString("Kelvarine"), OString(value), type, data, size);
  }

  TestDriverSpec driver = DefaultPrinterTestDriver();
  const OString name = "TV Odometer Printer";
};

TEST_F(OdometerRecordTest, SavedValuesLoadBackExactly) {
  // Save writes printer data through this handle, which takes more than the right to use the
  // printer.
  TestPrinterHandle printer(name, PRINTER_ALL_ACCESS);
  ASSERT_NE(printer.get(), nullptr);
  OdometerRecord saved;
  saved.Pages = 1234;
  saved.Distance = 12.5;
  saved.LastCleaningPages = 1000;
  // 0.1 has no exact binary form, so the exact comparison below fails if the value ever passes
  // through a float. 12.5 alone would survive that.
  saved.LastCleaningDistance = 0.1;
  saved.HasBeenCleaned = 1;
  ASSERT_TRUE(saved.Save(printer.get()));

  OdometerRecord loaded;
  ASSERT_TRUE(loaded.Load(printer.get()));
  EXPECT_EQ(loaded.Pages, 1234u);
  EXPECT_EQ(loaded.Distance, 12.5);
  EXPECT_EQ(loaded.LastCleaningPages, 1000u);
  EXPECT_EQ(loaded.LastCleaningDistance, 0.1);
  EXPECT_EQ(loaded.HasBeenCleaned, 1u);

  // Stored with the types and sizes other processes read them with.
  DWORD type = 0, needed = 0;
  // Larger than either value, so the calls succeed and needed reports the stored size, 8 or 4.
  BYTE bytes[16] = {};
  ASSERT_EQ(GetPrinterDataExW(printer.get(), TEXT("Kelvarine"), TEXT("Odometer Distance"), &type, bytes, 16, &needed),
            static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
  EXPECT_EQ(needed, 8u);
  ASSERT_EQ(GetPrinterDataExW(printer.get(), TEXT("Kelvarine"), TEXT("Odometer Pages"), &type, bytes, 16, &needed),
            static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(needed, 4u);
}

TEST_F(OdometerRecordTest, LoadNeedsPagesAndDistanceAtTheirExactSizes) {
  TestPrinterHandle printer(name, PRINTER_ACCESS_USE);
  ASSERT_NE(printer.get(), nullptr);
  OdometerRecord record;
  // A marker: as long as it reads 7, a failed Load has not touched the record.
  record.Pages = 7;
  EXPECT_FALSE(record.Load(printer.get()));  // no data at all
  const DWORD pages = 50;
  ASSERT_EQ(Set("Odometer Pages", REG_DWORD, &pages, 4), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_FALSE(record.Load(printer.get()));  // pages without a distance
  EXPECT_EQ(record.Pages, 7u);

  const float shortDistance = 3.0f;
  ASSERT_EQ(Set("Odometer Distance", REG_BINARY, &shortDistance, 4), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_FALSE(record.Load(printer.get()));  // four bytes are not a double
  EXPECT_EQ(record.Pages, 7u);

  const double distance = 2.25;
  // The distance is now valid, so the next failure can only come from the page count.
  ASSERT_EQ(Set("Odometer Distance", REG_BINARY, &distance, 8), static_cast<DWORD>(ERROR_SUCCESS));
  const ULONGLONG widePages = 99;
  ASSERT_EQ(Set("Odometer Pages", REG_QWORD, &widePages, 8), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_FALSE(record.Load(printer.get()));  // eight bytes are not a page count
  EXPECT_EQ(record.Pages, 7u);

  // Both required values are well formed from here on. Load then succeeds whatever state the three
  // cleaning values are in.
  ASSERT_EQ(Set("Odometer Pages", REG_DWORD, &pages, 4), static_cast<DWORD>(ERROR_SUCCESS));
  const DWORD cleaned = 5;
  ASSERT_EQ(Set("Odometer Has Been Cleaned", REG_DWORD, &cleaned, 4), static_cast<DWORD>(ERROR_SUCCESS));
  const BYTE shortCount = 3;
  ASSERT_EQ(Set("Odometer Last Cleaning Page Count", REG_BINARY, &shortCount, 1), static_cast<DWORD>(ERROR_SUCCESS));
  // Nonzero on purpose: the zeros expected below must come from Load, not from values the record
  // already had.
  record.LastCleaningPages = 11;
  record.LastCleaningDistance = 4.0;
  ASSERT_TRUE(record.Load(printer.get()));
  EXPECT_EQ(record.Pages, 50u);
  EXPECT_EQ(record.Distance, 2.25);
  EXPECT_EQ(record.HasBeenCleaned, 1u);         // any value other than 0
  EXPECT_EQ(record.LastCleaningPages, 0u);      // unreadable at its size: 0
  EXPECT_EQ(record.LastCleaningDistance, 0.0);  // missing: 0
}

class CleaningSettingsTest : public OdometerRecordTest {};

TEST_F(CleaningSettingsTest, EachSettingAtItsExactSizeOrItsDefault) {
  PrinterRegistry registry(name);
  CleaningSettings settings;
  EXPECT_EQ(Utf8(settings.ReminderFrequency.Path), "Settings:Cleaning/Reminder Frequency");
  // The default of 240 comes from Load, not from the constructor, so a settings object that was
  // never loaded reads 0.
  EXPECT_EQ(settings.ReminderFrequency.Value, 0);
  settings.Load(registry);
  EXPECT_FALSE(settings.RemindersEnabled.Value);
  EXPECT_FALSE(settings.BlockEnabled.Value);
  EXPECT_EQ(settings.ReminderFrequency.Value, 240);
  EXPECT_EQ(settings.ReminderCount.Value, 1);
  EXPECT_EQ(settings.UsageDataSource.Value, 0);
  EXPECT_EQ(settings.LastReminderTime.Value, 0u);

  // Values that would show if the size were ignored: the frequency would read 12 instead of 240,
  // and the block flag below would read true.
  const BYTE on = 1, oneByte = 12;
  const DWORD count = 3, source = 2, blockAsDword = 1;
  // Uses both halves, so a read cut to 32 bits would give 0x89ABCDEF and fail.
  const ULONGLONG time = 0x0123456789ABCDEFull;
  // SetValue returns the number of bytes stored, so each result is compared with the size passed
  // in.
  ASSERT_EQ(registry.SetValue(OString("Settings:Cleaning/Reminders Enabled"), &on, 1, REG_BINARY), 1);
  ASSERT_EQ(registry.SetValue(OString("Settings:Cleaning/Block Enabled"), &blockAsDword, 4, REG_DWORD), 4);
  ASSERT_EQ(registry.SetValue(OString("Settings:Cleaning/Reminder Frequency"), &oneByte, 1, REG_BINARY), 1);
  ASSERT_EQ(registry.SetValue(OString("Settings:Cleaning/Reminder Count"), &count, 4, REG_DWORD), 4);
  ASSERT_EQ(registry.SetValue(OString("Settings:Cleaning/Usage Data Source"), &source, 4, REG_DWORD), 4);
  ASSERT_EQ(registry.SetValue(OString("Settings:Cleaning/Last Reminder Time"), &time, 8, REG_QWORD), 8);
  settings.Load(registry);
  EXPECT_TRUE(settings.RemindersEnabled.Value);
  EXPECT_FALSE(settings.BlockEnabled.Value);         // four bytes are not a flag
  EXPECT_EQ(settings.ReminderFrequency.Value, 240);  // one byte is not a number
  EXPECT_EQ(settings.ReminderCount.Value, 3);
  EXPECT_EQ(settings.UsageDataSource.Value, 2);
  EXPECT_EQ(settings.LastReminderTime.Value, time);
}

}  // namespace
