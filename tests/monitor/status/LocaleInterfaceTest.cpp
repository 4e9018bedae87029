/*
 * Checks what becomes of loaded status modules when the shared locale storage is deleted at
 * process exit, deleted on a dynamic unload, or told to release its modules. Asking for a status
 * message brings the fixture module into use, and the fixture's log then shows which calls reached
 * it and in what order. The storage is shared between StatusLocale objects and tests.
 */
#include "monitor/status/LocaleInterface.h"

#include <gtest/gtest.h>

#include <string>

#include "monitor/status/StatusCodeSet.h"
#include "tests/support/DriverModules.h"
#include "tests/support/Text.h"

namespace {

std::shared_ptr<OEventLog> PortLog() { return CreateEventLog(OString("Tarvole Print Port Monitor V3")); }

}  // namespace

TEST(LocaleInterfaceStorageRelease, ProcessExitCallsNoModuleAndUnloadReleasesEach) {
  ModuleTestPrinter exiting;
  ASSERT_TRUE(AddModuleTestPrinter(ModuleTestPrinterSpec(), exiting));
  {
    StatusLocale locale(exiting.name, PortLog(), OString("enu"));
    EXPECT_EQ(Utf8(GetStatusMessage(locale, 1)), "[enu] 14000");
  }
  // Process exit: the storage is left as it is; no module is called or unloaded.
  DeleteLocaleInterfaceStorage(true);
  EXPECT_TRUE(FixtureLogLines(exiting.statusModule, "S Delete").empty());
  EXPECT_TRUE(FixtureLogLines(exiting.statusModule, "Unload").empty());

  // A new storage is made on first use; a dynamic unload deletes each context, then unloads.
  ModuleTestPrinter unloading;
  ASSERT_TRUE(AddModuleTestPrinter(ModuleTestPrinterSpec(), unloading));
  StatusLocale locale(unloading.name, PortLog(), OString("deu"));
  EXPECT_EQ(Utf8(GetStatusMessage(locale, 1)), "[deu] 14000");
  DeleteLocaleInterfaceStorage(false);
  std::vector<std::string> lines = FixtureLog(unloading.statusModule);
  ASSERT_GE(lines.size(), 2u);
  // The context is deleted by code in the module, so this has to come before the unload.
  EXPECT_EQ(lines[lines.size() - 2], "S Delete language=deu");
  EXPECT_EQ(lines.back(), "Unload");
}

TEST(LocaleInterfaceStorageRelease, ReleasedModulesGiveNoTextAndAreNotReloaded) {
  ModuleTestPrinter printer;
  ASSERT_TRUE(AddModuleTestPrinter(ModuleTestPrinterSpec(), printer));
  StatusLocale locale(printer.name, PortLog(), OString("enu"));
  EXPECT_EQ(Utf8(GetStatusMessage(locale, 1)), "[enu] 14000");
  ReleaseLocaleInterfaceModules();
  EXPECT_EQ(FixtureLogLines(printer.statusModule, "Unload").size(), 1u);
  // The locale object outlives its module and answers with empty text.
  EXPECT_EQ(Utf8(GetStatusMessage(locale, 1)), "");
  StatusLocale again(printer.name, PortLog(), OString("enu"));
  // The storage entry survives the release, so the second locale gets the same interface and the
  // load count stays at 1.
  EXPECT_EQ(again.localeInterface, locale.localeInterface);
  EXPECT_EQ(FixtureLogLines(printer.statusModule, "Load").size(), 1u);
}
