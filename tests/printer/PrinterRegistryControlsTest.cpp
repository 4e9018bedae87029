// PrinterRegistry against the stand-in's read-back of key security: every key a PrinterRegistry
// touches is opened through its own key opening, so a remote printer's security lands on its mirror.
#include "printer/PrinterRegistry.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/testing.h"
#include "printer/PrinterInfo.h"
#include "tests/support/Printers.h"

namespace {

TEST(PrinterRegistryControls, KeySecurityOfARemotePrinterIsSetOnItsMirror) {
  tarvole_testing::ResetSpooler();
  TestDriverSpec driver = DefaultPrinterTestDriver();
  ASSERT_EQ(InstallTestDriver(driver), 0u);
  const OString name("TV Security Remote");
  ASSERT_TRUE(AddPrinterOnPort(name, driver, OString("\\\\SECHOST\\Q")));
  {
    PrinterRegistry registry(name);
    ASSERT_TRUE(registry.IsRemote);
    ASSERT_TRUE(registry.SetKeySecurity(OString("DATA:Settings"), ORegistry::kSecurityCreate | 1));
  }
  std::string sddl;
  bool isProtected = false;
  EXPECT_TRUE(tarvole_testing::GetRegistrySecurity(
      TEXT("HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarvolix\\Drivers\\@SECHOST\\PRINT:\\Printers\\TV Security Remote\\"
           "PrinterDriverData\\Settings"),
      &sddl, &isProtected));
  EXPECT_NE(sddl.find("(A;OICI;KR;;;WD)"), std::string::npos) << sddl;
  EXPECT_FALSE(tarvole_testing::GetRegistrySecurity(
      TEXT("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\TV Security Remote\\"
           "PrinterDriverData\\Settings"),
      &sddl, &isProtected));
  ORegistry().DeleteKey(OString("2:SOFTWARE/Tarvolix/Drivers/@SECHOST"), true);
  ReleaseThreadPrinterInfoCache();
  tarvole_testing::ResetSpooler();
}

}  // namespace
