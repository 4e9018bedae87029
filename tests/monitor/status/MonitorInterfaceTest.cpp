/*
 * Drives MonitorInterface against a fixture module whose answers come from a script and whose log
 * records the calls it receives. Initialize finds the printer's module, loads it and agrees on
 * version 2 or 1; ParseStatus then hands it a reply, and GetStatusCodes copies out what the module
 * left in its record. Uninitialize says goodbye and unloads. A script has to be in place before
 * the call it is meant to shape, and the capability words are read during Initialize.
 */
#include "monitor/status/MonitorInterface.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/support/DriverModules.h"
#include "tests/support/Text.h"

namespace {

// Members are destroyed in reverse order, so the monitor goes first, while the connection it was
// given by pointer and the printer still exist.
class MonitorInterfaceTest : public ::testing::Test {
 protected:
  void Add(const ModuleTestPrinterSpec& setup = ModuleTestPrinterSpec()) {
    ASSERT_TRUE(AddModuleTestPrinter(setup, printer));
  }
  // An ASSERT in a helper ends the helper, not the test that called it.
  void Script(const std::string& script) { ASSERT_TRUE(ScriptFixture(printer.configModule, script)); }
  // The default empty prefix gives the whole log, including lines such as "Unload" that carry no
  // "M".
  std::vector<std::string> Log(const std::string& prefix = std::string()) {
    return FixtureLogLines(printer.configModule, prefix);
  }
  int Initialize(const OString& port = OString("LPT1:")) { return monitor.Initialize(printer.name, port, &connection); }

  ModuleTestPrinter printer;
  // Type 8 is what the module sees as type=8 in its record.
  TestModuleConnection connection{8};
  MonitorInterface monitor;
};

}  // namespace

TEST_F(MonitorInterfaceTest, VersionTwoHandshakeAndTheRecordAsTheModuleSeesIt) {
  Add();
  Script("features=0x1E\nconnections=0x80F\n");
  ASSERT_EQ(Initialize(OString("TCP_10.0.0.1")), 1);
  EXPECT_EQ(monitor.GetVersion(), 2u);
  EXPECT_EQ(monitor.GetFeatureWord(), 0x1Eu);
  EXPECT_EQ(monitor.GetConnectionWord(), 0x80Fu);
  std::vector<std::string> lines = Log("M ");
  // The prefix "M " with its space leaves out the load line. The four that remain are the
  // handshake in order: version, greeting, record, capabilities.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "M MonitorInterface version=2");
  EXPECT_EQ(lines[1], "M Notify code=1 last= length=0 extra=0");
  EXPECT_EQ(lines[2], "M Record printer=" + Utf8(printer.name) +
                          " port=TCP_10.0.0.1 type=8 zero24=1 zero64=1 zero144=1 callbacks=1 owner=1");
  EXPECT_EQ(lines[3], "M GetCapabilities features=0x1E connections=0x80F");
  DriverModuleContext* record = monitor.GetContextRecord();
  ASSERT_NE(record, nullptr);
  // The module holds a pointer to the base class, which need not have the same address as the
  // object, hence the cast before comparing.
  EXPECT_EQ(record->owner, static_cast<DriverModuleOwner*>(&monitor));

  monitor.Uninitialize();
  EXPECT_EQ(monitor.GetVersion(), 0u);
  EXPECT_EQ(monitor.GetFeatureWord(), 0u);
  // Read without a prefix, because the unload line has to be seen as the last one, right after the
  // goodbye notice with code 2.
  lines = Log();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "M Notify code=2 last= length=0 extra=0");
  EXPECT_EQ(lines.back(), "Unload");
}

TEST_F(MonitorInterfaceTest, FallsBackToVersionOneWithItsHandleAndNoRecord) {
  Add();
  Script("monitor_v2=0\nfeatures=0x2\nconnections=0x8\nv1_flags=0xD\nv1_code=0x10001\nv1_bufsize=4096\nv1_free=512\n");
  ASSERT_EQ(Initialize(), 1);
  EXPECT_EQ(monitor.GetVersion(), 1u);
  EXPECT_EQ(monitor.GetContextRecord(), nullptr);
  EXPECT_EQ(monitor.GetConnectionWord(), 0x8u);
  EXPECT_FALSE(monitor.Notify(11));  // version 1 has no notifications

  char command[16] = {};
  // A null buffer asks for the length alone. "STATUS?" has 7 characters; the terminator is not
  // counted.
  EXPECT_EQ(monitor.GetStatusCommand(nullptr, 0), 7u);
  EXPECT_EQ(monitor.GetStatusCommand(command, sizeof command), 7u);
  EXPECT_STREQ(command, "STATUS?");
  EXPECT_EQ(monitor.ParseStatus("reply", 5), 5u);
  StatusCodeSet set(0);
  // An old code and an old batch count, to tell what a version 1 answer replaces and what it
  // leaves.
  set.Add(0x20001);
  set.batchCount = 9;
  ASSERT_TRUE(monitor.GetStatusCodes(set));
  ASSERT_EQ(set.GetSize(), 1);
  EXPECT_EQ(set[0], 0x10001u);
  EXPECT_EQ(set.batchCount, 9);  // version 1 gives codes only
  INT32 size = 0;
  DWORD space = 0;
  // v1_flags is 0xD, which is 0xC plus the status bit 0x1. The result names the two buffer fields
  // present and leaves the status bit out.
  EXPECT_EQ(monitor.GetBufferFields(&size, &space), 0xCu);
  EXPECT_EQ(size, 4096);
  EXPECT_EQ(space, 512u);

  // The prefix has no space here, so it takes in both the "M " and the "M1 " lines.
  std::vector<std::string> lines = Log("M");
  ASSERT_GE(lines.size(), 7u);
  EXPECT_EQ(lines[0], "M MonitorInterface version=2");
  EXPECT_EQ(lines[1], "M MonitorInterface version=1");
  EXPECT_EQ(lines[2], "M1 OpenStatusHandle printer=" + Utf8(printer.name));
  EXPECT_EQ(lines[3], "M1 GetCapabilities handle=0x1234");
  EXPECT_EQ(lines[4], "M1 GetStatusCommand handle=0x1234 reserved=0 buffer=0 size=0");
  EXPECT_EQ(lines[5], "M1 GetStatusCommand handle=0x1234 reserved=0 buffer=1 size=16");
  EXPECT_EQ(lines[6], "M1 ParseStatus handle=0x1234 reserved=0 length=5 preset=0x0");

  // The script is read again by the loaded module, so the change shows at the next ParseStatus.
  Script("v1_flags=0x0\n");
  monitor.ParseStatus("x", 1);
  EXPECT_FALSE(monitor.GetStatusCodes(set));  // no status code present: the set stays
  EXPECT_EQ(set[0], 0x10001u);

  monitor.Uninitialize();
  // The handle that version 1 opened must be given back on the way out.
  EXPECT_EQ(Log("M1 CloseStatusHandle"), std::vector<std::string>{"M1 CloseStatusHandle handle=0x1234"});
}

TEST_F(MonitorInterfaceTest, RefusedVersionsMissingExportMissingModuleAndMissingPrinter) {
  Add();
  Script("monitor_v2=0\nmonitor_v1=0\n");
  // 1 even though both versions are refused: the return value does not tell whether a module
  // answers, GetVersion does.
  EXPECT_EQ(Initialize(), 1);
  EXPECT_EQ(monitor.GetVersion(), 0u);
  EXPECT_FALSE(monitor.Notify(11));
  StatusCodeSet set(7);
  EXPECT_FALSE(monitor.GetStatusCodes(set));
  // Version 2 was offered and refused, then version 1.
  EXPECT_EQ(Log("M MonitorInterface").size(), 2u);

  MonitorInterface noExport;
  ModuleTestPrinterSpec setup;
  setup.configFixture = "TarvoleFixtureNoExports.dll";
  ModuleTestPrinter other;
  ASSERT_TRUE(AddModuleTestPrinter(setup, other));
  EXPECT_EQ(noExport.Initialize(other.name, OString("LPT1:"), &connection), 1);
  EXPECT_EQ(noExport.GetVersion(), 0u);

  ModuleTestPrinter missing;
  ASSERT_TRUE(AddModuleTestPrinter(ModuleTestPrinterSpec(), missing));
  // The file goes after the printer is installed, so the spooler still names a module that cannot
  // be loaded.
  ASSERT_TRUE(DeleteFileW(missing.configModule.GetWide()));
  MonitorInterface noModule;
  EXPECT_EQ(noModule.Initialize(missing.name, OString("LPT1:"), &connection), 1);
  EXPECT_EQ(noModule.GetVersion(), 0u);
  EXPECT_FALSE(noModule.SupportsConnectionType());

  MonitorInterface noPrinter;
  // A printer that cannot be found gives 2, unlike a module that cannot be used.
  EXPECT_EQ(noPrinter.Initialize(OString("No Such Printer 7e3c"), OString("LPT1:"), &connection), 2);
  EXPECT_EQ(noPrinter.GetVersion(), 0u);
}

TEST_F(MonitorInterfaceTest, SamePrinterKeepsTheModuleAnotherReloadsIt) {
  Add();
  ASSERT_EQ(Initialize(), 1);
  // Number of log lines after the first load; a second greeting or capability request would raise
  // it.
  const size_t calls = Log().size();
  EXPECT_EQ(Initialize(), 1);
  EXPECT_EQ(Log().size(), calls);  // no call into the module

  ModuleTestPrinter second;
  ASSERT_TRUE(AddModuleTestPrinter(ModuleTestPrinterSpec(), second));
  // A different printer name lets go of the first module, with goodbye and unload, and greets the
  // second.
  ASSERT_EQ(monitor.Initialize(second.name, OString("LPT1:"), &connection), 1);
  std::vector<std::string> first = Log();
  ASSERT_GE(first.size(), 2u);
  EXPECT_EQ(first[first.size() - 2], "M Notify code=2 last= length=0 extra=0");
  EXPECT_EQ(first.back(), "Unload");
  EXPECT_EQ(FixtureLogLines(second.configModule, "M Notify code=1").size(), 1u);
  EXPECT_EQ(Utf8(monitor.GetPrinterName()), Utf8(second.name));
  monitor.Uninitialize();
}

TEST_F(MonitorInterfaceTest, StatusRecordFieldsByMask) {
  Add();
  ASSERT_EQ(Initialize(), 1);
  // One set serves every case, so values left from the case before must be cleared. The third case
  // expects three codes right after a case with six.
  StatusCodeSet set(0);
  // In the expected counters -1 stands for a field whose mask bit is not set. The first case
  // scripts parse_batch=5 without bit 0x800, so batch stays -1. In the third, 0x0A1 is 0x80 + 0x20
  // + 0x1, which gives the main code and lists 2 and 4 and skips 1, 3 and 5.
  struct Case {
    const char* script;
    std::vector<DWORD> codes;
    INT32 first, second, batch, total;
    const char* eventName;
    const char* job;
  } cases[] = {
      {"parse_mask=0x1001\nparse_code=0x10002\nparse_total=123\nparse_batch=5\n", {0x10002}, -1, -1, -1, 123, "", ""},
      {"parse_mask=0x1F1\nparse_code=1\nparse_codes1=11\nparse_codes2=12\nparse_codes3=13\nparse_codes4=14\n"
       "parse_codes5=15\n",
       {1, 11, 12, 13, 14, 15},
       -1,
       -1,
       -1,
       -1,
       "",
       ""},
      {"parse_mask=0x0A1\nparse_code=2\nparse_codes2=22\nparse_codes4=24\n", {2, 22, 24}, -1, -1, -1, -1, "", ""},
      // The second counter is read from its own place (44), not from the first's (40).
      {"parse_mask=0xE01\nparse_counter1=40\nparse_counter2=44\nparse_batch=48\n", {1}, 40, 44, 48, -1, "", ""},
      {"parse_mask=0x6001\nparse_event= \t RibbonBreak\r\n\nparse_job=Label\xC3\xA9 7\n",
       {1},
       -1,
       -1,
       -1,
       -1,
       "RibbonBreak",
       "Label\xC3\xA9 7"},
  };
  for (const Case& c : cases) {
    // Each script replaces the one before: the fourth case names no parse_code and expects 1,
    // although the third had set 2.
    Script(c.script);
    ASSERT_EQ(monitor.ParseStatus("abc", 3), 3u);
    ASSERT_TRUE(monitor.GetStatusCodes(set)) << c.script;
    ASSERT_EQ(set.GetSize(), static_cast<int>(c.codes.size())) << c.script;
    for (size_t i = 0; i < c.codes.size(); ++i) EXPECT_EQ(set[static_cast<int>(i)], c.codes[i]) << c.script;
    EXPECT_EQ(set.firstCounter, c.first) << c.script;
    EXPECT_EQ(set.secondCounter, c.second) << c.script;
    EXPECT_EQ(set.batchCount, c.batch) << c.script;
    EXPECT_EQ(set.totalCount, c.total) << c.script;
    EXPECT_EQ(Utf8(set.eventName), c.eventName) << c.script;
    EXPECT_EQ(set.eventMessageId, 0u) << "no mapper for the model code abc";
    EXPECT_EQ(Utf8(set.selectedJob), c.job) << c.script;
  }
  // On version 2 the module finds the mask preset to 0x7FF; on version 1 it is 0x0.
  EXPECT_EQ(Log("M ParseStatus").front(), "M ParseStatus data=abc length=3 preset=0x7FF");
  Script("parse_mask=0x1000\nparse_code=9\n");
  monitor.ParseStatus("abc", 3);
  EXPECT_FALSE(monitor.GetStatusCodes(set));  // without the status bit nothing is taken
  // Still the 1 of the last case and not the 9 scripted here.
  EXPECT_EQ(set[0], 1u);
}

TEST_F(MonitorInterfaceTest, EventNamesAreBoundedAndMappedForTheFamily) {
  ModuleTestPrinterSpec setup;
  // This data file gives the printer a model family with an event code mapper, which the default
  // printer does not have.
  setup.dataFile = "VJT01.DAT";
  Add(setup);
  ASSERT_EQ(Initialize(), 1);
  ASSERT_TRUE(monitor.GetEventCodeMapper());
  StatusCodeSet set(0);
  // The spaces in front and the line break behind must be gone before the name is looked up, or it
  // would not match.
  Script("parse_mask=0x2001\nparse_event=  RibbonBreakPPPI\r\n\n");
  monitor.ParseStatus("x", 1);
  ASSERT_TRUE(monitor.GetStatusCodes(set));
  EXPECT_EQ(Utf8(set.eventName), "RibbonBreakPPPI");
  EXPECT_EQ(set.eventMessageId, 14022u);
  // A name that fills its 132 bytes without a terminator ends there, not in the job text after it.
  Script("parse_mask=0x6001\nparse_event_fill=132\nparse_job_fill=128\n");
  monitor.ParseStatus("x", 1);
  ASSERT_TRUE(monitor.GetStatusCodes(set));
  EXPECT_EQ(Utf8(set.eventName), std::string(132, 'E'));
  EXPECT_EQ(Utf8(set.selectedJob), std::string(128, 'E'));
  // The long name matches no event, and the 14022 from the call before must not remain.
  EXPECT_EQ(set.eventMessageId, 0u);
  // With neither the event bit nor the job bit set, both texts are emptied.
  Script("parse_mask=0x1\n");
  monitor.ParseStatus("x", 1);
  ASSERT_TRUE(monitor.GetStatusCodes(set));
  EXPECT_TRUE(set.eventName.IsEmpty());
  EXPECT_TRUE(set.selectedJob.IsEmpty());
}

TEST_F(MonitorInterfaceTest, EntriesCallbacksAndTheLastCommand) {
  Add();
  // The mask 0xD is the status bit plus the two buffer fields, which GetDirectStatus fills without
  // a reply to parse.
  Script(
      "status_port=9101\nquery_verdict=3\nsmartcard_status=0\nsmartcard_reply=CARD\nparse_mask=0xD\n"
      "parse_free=777\nparse_bufsize=-5\nstatus_command=<status/>\n");
  ASSERT_EQ(Initialize(), 1);
  char command[16] = {};
  EXPECT_EQ(monitor.GetStatusCommand(nullptr, 0), 9u);
  EXPECT_EQ(monitor.GetStatusCommand(command, sizeof command), 9u);
  EXPECT_STREQ(command, "<status/>");
  EXPECT_EQ(Log("M GetStatusCommand"),
            (std::vector<std::string>{"M GetStatusCommand buffer=0 size=0", "M GetStatusCommand buffer=1 size=16"}));
  // 9100 is the port the caller would use; the module's own answer replaces it.
  EXPECT_EQ(monitor.GetStatusPort(9100), 9101u);
  EXPECT_EQ(monitor.CheckQueryReply("r", 1), 3u);
  char card[16] = {};
  bool called = false;
  EXPECT_EQ(monitor.SmartCardCommand(TEXT("read"), TEXT("slot"), 3, card, sizeof card, &called), 0u);
  // The module's status is 0 here, the same value a call without a module returns, so `called` is
  // what tells the two apart.
  EXPECT_TRUE(called);
  EXPECT_STREQ(card, "CARD");
  char out[8] = {};
  // The length 8 counts the terminator of "1234567", so `out` is filled to its last byte and still
  // ends as a string.
  EXPECT_EQ(monitor.ExecuteCommand("echo", "1234567", 8, out), 8u);
  EXPECT_STREQ(out, "1234567");
  EXPECT_TRUE(monitor.GetDirectStatus());
  EXPECT_EQ(Log("M GetDirectStatus").front(), "M GetDirectStatus preset=0x0");
  INT32 limit = 0;
  DWORD space = 0;
  EXPECT_EQ(monitor.GetBufferFields(&limit, &space), 0xCu);
  EXPECT_EQ(space, 777u);
  // The limit is signed, and a negative value comes through unchanged.
  EXPECT_EQ(limit, -5);

  // The five callbacks reach the connection with their arguments unchanged.
  connection.QueueRead("PONG");
  ASSERT_EQ(monitor.ExecuteCommand("callbacks", "in", 2, out), 1u);
  EXPECT_EQ(Log("M Callbacks").front(),
            "M Callbacks write=1 written=4 read=1 got=PONG command=30000 state=0 commandex=77");
  EXPECT_EQ(connection.Written(), "PING");
  std::vector<std::string> calls = connection.Calls();
  // The first of the five is the write, checked through Written above; the other four follow in
  // the order the module made them.
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[1], "Read 31");
  EXPECT_EQ(calls[2], "Command 401");
  EXPECT_EQ(calls[3], "QueryState 1");
  EXPECT_EQ(calls[4], "CommandEx 1003 4369 8738 2");

  ASSERT_TRUE(monitor.SetLastCommand("STATUS?", 7));
  // Set by hand so that the zero in the notice below proves that SetLastCommand clears it.
  monitor.GetContextRecord()->lastCommandExtra = 5;
  ASSERT_TRUE(monitor.SetLastCommand("Q1", 2));  // replaced, its extra value zeroed
  EXPECT_TRUE(monitor.Notify(21));
  monitor.FreeLastCommand();
  EXPECT_TRUE(monitor.Notify(22));
  // The prefix matches codes 21 and 22 and would match the goodbye code 2 too, so the log is read
  // before Uninitialize.
  std::vector<std::string> notices = Log("M Notify code=2");
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0], "M Notify code=21 last=Q1 length=2 extra=0");
  EXPECT_EQ(notices[1], "M Notify code=22 last= length=0 extra=0");
  monitor.Uninitialize();
  EXPECT_FALSE(monitor.Notify(12));
  // Without a module the call returns 0 and clears `called`, which was still true from the smart
  // card command.
  EXPECT_EQ(monitor.ExecuteCommand("echo", "x", 1, out, &called), 0u);
  EXPECT_FALSE(called);
}

TEST_F(MonitorInterfaceTest, SupportsConnectionTypeByTheConnectionWord) {
  Add();
  // 0x5 is 4 + 1, so types 1 and 4 are supported while 2, 8 and 16 are not.
  Script("connections=0x5\n");
  ASSERT_EQ(Initialize(), 1);
  const struct {
    WORD type;
    bool supported;
  } cases[] = {{1, true}, {2, false}, {4, true}, {8, false}, {16, false}, {0x8000, false}};
  for (const auto& c : cases) {
    // The type is changed after Initialize, so it has to be read from the connection at each
    // question.
    connection.SetTypeCode(c.type);
    EXPECT_EQ(monitor.SupportsConnectionType(), c.supported) << c.type;
  }
  // Needed before the new script: Initialize for the same printer keeps the loaded module and
  // would not ask for the capabilities again.
  monitor.Uninitialize();
  Script("connections=0xFFFFFFFF\n");
  ASSERT_EQ(Initialize(), 1);
  for (WORD type : {8, 16, 32, 64}) {
    connection.SetTypeCode(type);
    EXPECT_TRUE(monitor.SupportsConnectionType()) << type;
  }
  // Refused although the word has every bit set, so the type itself must be a known one.
  connection.SetTypeCode(0x8000);
  EXPECT_FALSE(monitor.SupportsConnectionType());
  MonitorInterface none;
  // An interface that was not initialized supports nothing.
  EXPECT_FALSE(none.SupportsConnectionType());
  monitor.Uninitialize();
}

TEST_F(MonitorInterfaceTest, RenameWhileTheModuleReadsItsPrinterName) {
  Add();
  ASSERT_EQ(Initialize(), 1);
  const OString renamed("Renamed printer");
  // The module keeps the name's pointer across a call back into the port, during which the
  // printer is renamed; the pointer it kept must still hold the old name.
  connection.insideModule = [&] { monitor.SetPrinterName(renamed); };
  ASSERT_EQ(monitor.ExecuteCommand("watch_name", nullptr, 0, nullptr), 1u);
  // The name read before the rename and the pointer kept across it both show the old text; a fresh
  // read gives the new one.
  EXPECT_EQ(Log("M WatchName").front(),
            "M WatchName before=" + Utf8(printer.name) + " kept=" + Utf8(printer.name) + " after=Renamed printer");
  EXPECT_EQ(Utf8(monitor.GetPrinterName()), "Renamed printer");
  EXPECT_EQ(Initialize(), 1);  // the old name is another printer now: reloaded
  monitor.Uninitialize();
}

// A directory must start with a drive letter, colon and backslash and have no "." or ".." part,
// which rules out network shares, the device prefix and paths that depend on the current
// directory. A file must be a bare name: no separator, no colon, not empty, not "..". A backslash
// at the end of the directory is not doubled.
TEST(DriverModulePath, OnlyAbsoluteLocalDirectoriesAndPlainFileNames) {
  const struct {
    const char* directory;
    const char* file;
    const char* path;  // null: refused
  } cases[] = {
      {"C:\\Windows\\System32\\spool\\drivers\\x64\\3", "cfg.dll",
       "C:\\Windows\\System32\\spool\\drivers\\x64\\3\\cfg.dll"},
      {"C:\\pkg\\", "cfg.dll", "C:\\pkg\\cfg.dll"},
      {"\\\\server\\share\\drivers", "cfg.dll", nullptr},
      {"\\\\?\\C:\\drivers", "cfg.dll", nullptr},
      {"drivers\\x64", "cfg.dll", nullptr},
      {"\\drivers", "cfg.dll", nullptr},
      {"C:drivers", "cfg.dll", nullptr},
      {"C:\\drivers\\..\\..\\temp", "cfg.dll", nullptr},
      {"C:\\drivers\\.\\x", "cfg.dll", nullptr},
      {"", "cfg.dll", nullptr},
      {"C:\\drivers", "..\\cfg.dll", nullptr},
      {"C:\\drivers", "sub/cfg.dll", nullptr},
      {"C:\\drivers", "C:cfg.dll", nullptr},
      {"C:\\drivers", "", nullptr},
      {"C:\\drivers", "..", nullptr},
  };
  for (const auto& c : cases) {
    OString path;
    const bool accepted = BuildDriverModulePath(OString(c.directory), OString(c.file), path);
    EXPECT_EQ(accepted, c.path != nullptr) << c.directory << " " << c.file;
    // The path is compared just for accepted cases; nothing is expected of it after a refusal.
    if (c.path && accepted) {
      EXPECT_EQ(Utf8(path), c.path);
    }
  }
}

TEST_F(MonitorInterfaceTest, AModuleThatAsksToBeUnloadedFromItsOwnCallIsKept) {
  Add();
  ASSERT_EQ(Initialize(), 1);
  ModuleTestPrinter other;
  // A real second printer, so that Initialize inside the callback has something it could load.
  ASSERT_TRUE(AddModuleTestPrinter(ModuleTestPrinterSpec(), other));
  // The thread must return into the module: unloading it from here would pull the code away
  // under it, and waiting for it to leave would wait for ever.
  connection.insideModule = [&] {
    monitor.Uninitialize();
    monitor.Initialize(other.name, OString("LPT1:"), &connection);
  };
  ASSERT_EQ(monitor.ExecuteCommand("watch_name", nullptr, 0, nullptr), 1u);
  // Neither request took effect: the module is still connected, got no goodbye and still belongs
  // to the first printer.
  EXPECT_EQ(monitor.GetVersion(), 2u);
  EXPECT_TRUE(Log("M Notify code=2").empty());
  EXPECT_EQ(Utf8(monitor.GetPrinterName()), Utf8(printer.name));
  // Called from outside the module, the same request goes through, and the goodbye is sent once.
  monitor.Uninitialize();
  EXPECT_EQ(Log("M Notify code=2").size(), 1u);
}
