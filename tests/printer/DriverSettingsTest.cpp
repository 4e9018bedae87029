// DriverSettings: typed reads of a printer's settings, cached until the owner's refresh. Portable:
// runs against the Linux stand-in and, cross-built, against Wine's spooler and registry.
#include "printer/DriverSettings.h"

#include <gtest/gtest.h>

#include "printer/PrinterInfo.h"

#include <vector>

#include "tests/support/Printers.h"
#include "tests/support/Text.h"

namespace {

// Each test stores raw values for a printer and reads them back through a DriverSettings. SetUp
// installs the driver, adds the printer and then opens its registry, and the helpers write below
// the "Settings:" prefix, which the reading calls leave out. A DriverSettings sees those values
// only once SetRegistry has been called on its core. Calling SetRegistry again, even with the same
// registry, drops what was cached or forced off, so the tests use it as the refresh.
class DriverSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The driver goes in first because the printer is added with it. A failed assertion here skips
    // the test body, but TearDown still runs.
    ASSERT_EQ(InstallTestDriver(driver), 0u) << GetLastError();
    ASSERT_TRUE(AddPrinterOnPort(name, driver, OString("LPT1:"))) << GetLastError();
    registry = new PrinterRegistry(name);
  }
  void TearDown() override {
    // What DllMain does for the thread at DLL_THREAD_DETACH.
    ReleaseThreadPrinterInfoCache();

    delete registry;
    DeleteTestPrinter(name);
  }
  void SetDword(const char* key, DWORD value) {
    ASSERT_EQ(registry->SetValue(OString("Settings:") + key, &value, 4, REG_DWORD), 4);
  }
  // One byte of REG_BINARY is the form GetBool accepts; SetDword gives the four-byte form GetInt
  // accepts.
  void SetByte(const char* key, BYTE value) {
    ASSERT_EQ(registry->SetValue(OString("Settings:") + key, &value, 1, REG_BINARY), 1);
  }

  TestDriverSpec driver = DefaultPrinterTestDriver();
  const OString name = "TV Settings Printer";
  // Stays null when SetUp stops early, which the delete in TearDown tolerates.
  PrinterRegistry* registry = nullptr;
};

TEST_F(DriverSettingsTest, MonitoringModeOutsideZeroToThreeGivesTheDefault) {
  struct Case {
    bool stored;
    // The default is 2, the constructor's argument. 7 and 0xFFFFFFFF are out of range and give 2,
    // 3 is the upper bound and is kept, and a stored 0 gives 0, not the default. The last row
    // stores nothing.
    DWORD value;
    INT32 expected;
  } cases[] = {{true, 7, 2}, {true, 3, 3}, {true, 0, 0}, {true, 0xFFFFFFFF, 2}, {false, 0, 2}};
  for (const Case& c : cases) {
    // Without this the unstored row would still find the value of the row before it.
    registry->DeleteKey(OString("Settings:Status/Status Monitoring Mode"), false);
    if (c.stored) SetDword("Status/Status Monitoring Mode", c.value);
    DriverSettings settings(2);
    settings.GetCore()->SetRegistry(*registry);
    EXPECT_EQ(settings.GetStatusMonitoringMode(), c.expected) << c.value << " stored " << c.stored;
  }
}

TEST_F(DriverSettingsTest, BooleansAreOneByteAndAnythingElseIsFalse) {
  // 2 shows that a true byte need not be exactly 1.
  SetByte("Logging/Print Code Recording", 2);
  // The value would mean true, so only its width of four bytes can make GetBool answer false.
  SetDword("Status/Four Bytes", 1);
  SetByte("Status/Zero", 0);
  DriverSettings settings;
  settings.GetCore()->SetRegistry(*registry);
  EXPECT_TRUE(settings.IsPrintCodeRecordingEnabled());
  EXPECT_FALSE(settings.GetBool(OString("Status/Four Bytes")));
  EXPECT_FALSE(settings.GetBool(OString("Status/Zero")));
  EXPECT_FALSE(settings.GetBool(OString("Status/Missing")));
  // Integers need exactly four bytes.
  SetByte("Status/One Byte", 9);
  EXPECT_EQ(settings.GetInt(OString("Status/One Byte"), 42), 42);
  SetDword("Status/Number", 1);
  EXPECT_EQ(settings.GetInt(OString("Status/Number"), 42), 1);
}

TEST_F(DriverSettingsTest, ValuesAreCachedUntilTheOwnersRefresh) {
  SetDword("Status/Send Timeout", 1000);
  // Sizes are in bytes with the terminator: (5 + 1) * 2 = 12 for "first", and 14 for "second"
  // below.
  ASSERT_EQ(registry->SetValue(OString("Settings:Status/Name"), TEXT("first"), 12, REG_SZ), 12);
  DriverSettings settings;
  settings.GetCore()->SetRegistry(*registry);
  EXPECT_EQ(settings.GetInt(OString("Status/Send Timeout"), 30000), 1000);
  EXPECT_EQ(Utf8(settings.GetString(OString("Status/Name"), OString("none"))), "first");
  // A miss is cached too: the 5 stored below stays hidden behind this 30000 until the refresh.
  EXPECT_EQ(settings.GetInt(OString("Status/Missing"), 30000), 30000);

  SetDword("Status/Send Timeout", 2000);
  ASSERT_EQ(registry->SetValue(OString("Settings:Status/Name"), TEXT("second"), 14, REG_SZ), 14);
  SetDword("Status/Missing", 5);
  EXPECT_EQ(settings.GetInt(OString("Status/Send Timeout"), 30000), 1000);
  EXPECT_EQ(Utf8(settings.GetString(OString("Status/Name"), OString("none"))), "first");
  EXPECT_EQ(settings.GetInt(OString("Status/Missing"), 30000), 30000);

  settings.GetCore()->SetRegistry(*registry);
  EXPECT_EQ(settings.GetInt(OString("Status/Send Timeout"), 30000), 2000);
  EXPECT_EQ(Utf8(settings.GetString(OString("Status/Name"), OString("none"))), "second");
  EXPECT_EQ(settings.GetInt(OString("Status/Missing"), 30000), 5);
}

TEST_F(DriverSettingsTest, ForcedOffHoldsUntilTheRefresh) {
  SetDword("Status/Status Monitoring Mode", 1);
  SetByte("Status/Verify Page Complete", 1);
  DriverSettings settings;
  settings.GetCore()->SetRegistry(*registry);
  EXPECT_EQ(settings.GetStatusMonitoringMode(), 1);
  // Replaces the cached 1 with 0 in memory only. The registry still holds 1, which is why the
  // refresh brings it back.
  settings.ForceIntOff(OString("Status/Status Monitoring Mode"));
  settings.ForceBoolOff(OString("Status/Verify Page Complete"));
  EXPECT_EQ(settings.GetStatusMonitoringMode(), 0);
  EXPECT_FALSE(settings.GetBool(OString("Status/Verify Page Complete")));
  settings.GetCore()->SetRegistry(*registry);
  EXPECT_EQ(settings.GetStatusMonitoringMode(), 1);
  EXPECT_TRUE(settings.GetBool(OString("Status/Verify Page Complete")));
}

TEST_F(DriverSettingsTest, ReadBeforeTheSettingsAreOpenedAnswersTheDefaultAndKeepsNothing) {
  SetDword("Status/Send Timeout", 1000);
  SetByte("Status/Flag", 1);
  DriverSettings settings(1);
  EXPECT_FALSE(settings.GetCore()->HasRegistry());
  EXPECT_EQ(settings.GetInt(OString("Status/Send Timeout"), 30000), 30000);
  EXPECT_FALSE(settings.GetBool(OString("Status/Flag")));
  EXPECT_EQ(settings.GetStatusMonitoringMode(), 1);
  EXPECT_EQ(Utf8(settings.GetString(OString("Status/Send Timeout"), OString("d"))), "d");
  settings.GetCore()->SetRegistry(*registry);
  // Had the early read cached its default, this would still answer 30000.
  EXPECT_EQ(settings.GetInt(OString("Status/Send Timeout"), 30000), 1000);
  EXPECT_TRUE(settings.GetBool(OString("Status/Flag")));
}

}  // namespace
