// A process that ends: once DllMain has said so, no driver module is called or unloaded. One
// test, in a program of its own, as the mark lasts for the rest of the process.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "monitor/status/CustomPrinterInterface.h"
#include "monitor/status/LocaleInterface.h"
#include "monitor/status/MonitorInterface.h"
#include "monitor/status/StatusCodeSet.h"
#include "tests/support/DriverModules.h"
#include "tests/support/Text.h"

TEST(DriverModulesAtProcessExit, NoModuleIsCalledOrUnloaded) {
  ModuleTestPrinter printer;
  ASSERT_TRUE(AddModuleTestPrinter(ModuleTestPrinterSpec(), printer));
  TestModuleConnection connection(8);
  auto monitor = std::make_unique<MonitorInterface>();
  auto protocol = std::make_unique<CustomPrinterInterface>();
  ASSERT_EQ(monitor->Initialize(printer.name, OString("LPT1:"), &connection), 1);
  ASSERT_EQ(protocol->Initialize(printer.name, OString("LPT1:"), &connection), kProtocolInitialized);
  auto log = CreateEventLog(OString("Tarvole Print Port Monitor V3"));
  StatusLocale locale(printer.name, log, OString("enu"));
  ASSERT_EQ(Utf8(GetStatusMessage(locale, 1)), "[enu] 14000");
  const size_t configLines = FixtureLog(printer.configModule).size();
  const size_t statusLines = FixtureLog(printer.statusModule).size();

  MarkDriverModulesProcessEnding();
  monitor->Uninitialize();
  protocol->Uninitialize();
  monitor.reset();
  protocol.reset();
  DeleteLocaleInterfaceStorage(true);
  EXPECT_EQ(FixtureLog(printer.configModule).size(), configLines);
  EXPECT_EQ(FixtureLog(printer.statusModule).size(), statusLines);
}
