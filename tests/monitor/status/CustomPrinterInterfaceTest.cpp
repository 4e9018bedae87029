/*
 * Runs CustomPrinterInterface against a fixture module that takes the place of a printer's driver
 * and logs the calls that reach it. A test first writes a script that sets how the module behaves,
 * then calls Initialize, uses the interface, and reads the log back to see what arrived and in
 * which order. The return values show the caller's side of the same calls. Uninitialize must come
 * before the last log checks, as it causes the closing notification and the "Unload" line.
 */
#include "monitor/status/CustomPrinterInterface.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/DriverModules.h"
#include "tests/support/Text.h"

namespace {

// The protocol is declared last and so destroyed first, while the connection whose address it was
// given still exists.
class CustomPrinterInterfaceTest : public ::testing::Test {
 protected:
  // A failed assertion here keeps the test body from running, so the tests can rely on the printer
  // and its module.
  void SetUp() override { ASSERT_TRUE(AddModuleTestPrinter(ModuleTestPrinterSpec(), printer)); }
  void Script(const std::string& script) { ASSERT_TRUE(ScriptFixture(printer.configModule, script)); }
  std::vector<std::string> Log(const std::string& prefix = std::string()) {
    return FixtureLogLines(printer.configModule, prefix);
  }
  int Initialize() { return protocol.Initialize(printer.name, OString("USB001"), &connection); }

  ModuleTestPrinter printer;
  TestModuleConnection connection{4};
  CustomPrinterInterface protocol;
};

}  // namespace

TEST_F(CustomPrinterInterfaceTest, VersionOneIsUsedWithItsRecordAndCapabilities) {
  // The value needs more than 32 bits: 7 in the upper half and 7 in the lower. Cut to 32 bits it
  // would come back as 7, and the comparison below would fail.
  Script("protocol_caps=0x700000007\n");
  ASSERT_EQ(Initialize(), kProtocolInitialized);
  EXPECT_TRUE(protocol.IsInUse());
  std::vector<std::string> lines = Log("P ");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "P InitializeProtocolInterface version=1");
  EXPECT_EQ(lines[1], "P Notify code=1 last= length=0 extra=0");
  EXPECT_EQ(lines[2], "P Record printer=" + Utf8(printer.name) +
                          " port=USB001 type=4 zero24=1 zero64=1 zero144=1 callbacks=1 owner=1");
  UINT64 caps = 0;
  ASSERT_TRUE(protocol.GetCapabilities(&caps));
  EXPECT_EQ(caps, 0x700000007ull);
  EXPECT_EQ(Log("P GetCapabilities").front(), "P GetCapabilities preset=0x0");

  // Taken over the whole log rather than the "P " lines, so an unload caused by the second
  // Initialize would also change the count.
  const int before = static_cast<int>(Log().size());
  EXPECT_EQ(Initialize(), kProtocolInitialized);  // the same printer: nothing happens
  EXPECT_EQ(static_cast<int>(Log().size()), before);

  protocol.Uninitialize();
  EXPECT_FALSE(protocol.IsInUse());
  lines = Log();
  EXPECT_EQ(lines[lines.size() - 2], "P Notify code=2 last= length=0 extra=0");
  EXPECT_EQ(lines.back(), "Unload");
  EXPECT_FALSE(protocol.Notify(11));
}

TEST_F(CustomPrinterInterfaceTest, PartialWritesReadsAndCommandsThroughTheRecord) {
  // With a limit of 3, the 7 bytes "ABCDEFG" go out as "ABC". The second call offers "DEFG" and
  // sends "DEF", so the connection holds "ABCDEF" and the "G" stays with the caller.
  Script("write_limit=3\nsmartcard_status=5\n");
  ASSERT_EQ(Initialize(), kProtocolInitialized);
  DWORD written = 0;
  bool called = false;
  EXPECT_TRUE(protocol.WriteData("ABCDEFG", 7, &written, &called));
  EXPECT_TRUE(called);
  EXPECT_EQ(written, 3u);  // the module took part of the data; the caller sends the rest
  EXPECT_TRUE(protocol.WriteData("DEFG", 4, &written));
  EXPECT_EQ(connection.Written(), "ABCDEF");
  connection.QueueRead("reply");
  char buffer[4096];
  DWORD read = 0;
  EXPECT_TRUE(protocol.ReadData(buffer, sizeof buffer, &read));
  EXPECT_EQ(std::string(buffer, read), "reply");
  // The single queued reply was used up by the read before, so this one has nothing to return and
  // fails.
  EXPECT_FALSE(protocol.ReadData(buffer, sizeof buffer, &read));
  EXPECT_EQ(protocol.SmartCardCommand(TEXT("a"), TEXT("b"), 1, nullptr, 0), 5u);
  char out[4] = {};
  // The size of 4 covers "xyz" and its terminator, which the string comparison below needs.
  EXPECT_EQ(protocol.ExecuteCommand("echo", "xyz", 4, out), 4u);
  EXPECT_STREQ(out, "xyz");
  EXPECT_TRUE(protocol.Notify(11));
  std::vector<std::string> lines = Log("P WriteData");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "P WriteData size=7 took=3 ok=1");
  protocol.Uninitialize();
}

TEST_F(CustomPrinterInterfaceTest, OtherVersionsRefusalsAndMissingPieces) {
  Script("protocol_version=2\n");
  // Success here doesn't mean that the module can be used: callers have to ask IsInUse as well.
  ASSERT_EQ(Initialize(), kProtocolInitialized);
  EXPECT_EQ(protocol.GetVersion(), 2u);
  EXPECT_FALSE(protocol.IsInUse());  // a table of another version is left alone
  EXPECT_EQ(protocol.GetContextRecord(), nullptr);
  EXPECT_FALSE(protocol.Notify(11));
  EXPECT_TRUE(Log("P Notify").empty());
  protocol.Uninitialize();
  EXPECT_TRUE(Log("P Notify").empty());

  // A refusal is worth another try: the caller logs it and asks again later.
  Script("protocol=0\n");
  // A refusal must not count as finished for this printer. If it did, the next Initialize with the
  // same name would return early, as it does for a printer already loaded.
  EXPECT_EQ(Initialize(), kProtocolRefused);
  EXPECT_FALSE(protocol.IsInUse());
  Script("");
  EXPECT_EQ(Initialize(), kProtocolInitialized);
  EXPECT_TRUE(protocol.IsInUse());
  protocol.Uninitialize();

  ModuleTestPrinterSpec setup;
  // A module without the exported function gives kProtocolInitialized with nothing in use, unlike
  // a refusal or a file that can't be loaded.
  setup.configFixture = "TarvoleFixtureNoExports.dll";
  ModuleTestPrinter plain;
  ASSERT_TRUE(AddModuleTestPrinter(setup, plain));
  CustomPrinterInterface none;
  EXPECT_EQ(none.Initialize(plain.name, OString("USB001"), &connection), kProtocolInitialized);
  EXPECT_FALSE(none.IsInUse());

  ModuleTestPrinter missing;
  ASSERT_TRUE(AddModuleTestPrinter(ModuleTestPrinterSpec(), missing));
  // Deleted only after the printer was added, so the printer is still found and the failure comes
  // from loading its module.
  ASSERT_TRUE(DeleteFileW(missing.configModule.GetWide()));
  CustomPrinterInterface noFile;
  EXPECT_EQ(noFile.Initialize(missing.name, OString("USB001"), &connection), kProtocolLoadFailed);

  CustomPrinterInterface noPrinter;
  EXPECT_EQ(noPrinter.Initialize(OString("No Such Printer 5a1f"), OString("USB001"), &connection),
            kProtocolPrinterNotOpened);
}

TEST_F(CustomPrinterInterfaceTest, AnotherPrinterUnloadsFirst) {
  ASSERT_EQ(Initialize(), kProtocolInitialized);
  ModuleTestPrinter second;
  ASSERT_TRUE(AddModuleTestPrinter(ModuleTestPrinterSpec(), second));
  // No Uninitialize comes before this call, so Initialize itself has to notify and unload the
  // first module.
  ASSERT_EQ(protocol.Initialize(second.name, OString("USB001"), &connection), kProtocolInitialized);
  std::vector<std::string> first = Log();
  EXPECT_EQ(first[first.size() - 2], "P Notify code=2 last= length=0 extra=0");
  EXPECT_EQ(first.back(), "Unload");
  EXPECT_EQ(FixtureLogLines(second.configModule, "P Notify code=1").size(), 1u);
  protocol.Uninitialize();
}
