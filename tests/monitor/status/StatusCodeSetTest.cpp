/*
 * Checks how status codes turn into event ids, severities and display text, and how a
 * StatusCodeSet keeps several codes together with its counters and event data. The mapping and set
 * tests call the code directly and need no printer. The text tests add a printer with a fixture
 * status module, script that module's answers by message id, and read the text back through a
 * StatusLocale built from printer name, event log and language. Where the calls themselves matter,
 * the fixture's log shows what reached the module and in which order.
 */
#include "monitor/status/StatusCodeSet.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tests/support/DriverModules.h"
#include "tests/support/Text.h"

TEST(StatusCodeTable, HoldsTwoHundredEightDistinctCodes) {
  int count = 0;
  const StatusCodeMessage* rows = GetStatusCodeMessageTable(&count);
  ASSERT_EQ(count, 208);
  std::set<DWORD> codes;
  for (int i = 0; i < count; ++i) {
    codes.insert(rows[i].code);
    // Looking up each row's own code must give that row's id, which ties the lookup to the table;
    // the set catches a code listed twice.
    EXPECT_EQ(StatusCodeToEventId(rows[i].code), static_cast<INT32>(rows[i].messageId));
  }
  EXPECT_EQ(codes.size(), 208u);
}

// An id of 0 means that the code has no message. Different codes may share an id: 5 and 20 both
// give 14004. For parameter codes the top byte decides and the rest does not matter: 0xA1, 0xB1
// and 0xC1 give 14075, and 0xA2, 0xB2 and 0xC2 give 14076, while 0xD1 and 0xA3 give 0.
TEST(StatusCodeToEventId, MapsCodesRangesAndParameterClasses) {
  const struct {
    DWORD code;
    INT32 id;
  } cases[] = {
      {1, 14000},
      {6, 14005},
      {7, 14158},
      {5, 14004},
      {20, 14004},
      {29, 14200},
      {30, 0},
      {0, 0},
      {0x10000, 14006},
      {0x10005, 14011},
      {0x1000F, 0},
      {0x10047, 14060},
      {10, 14060},
      {0x10009, 14073},
      {0x20003, 14073},
      {0x1003D, 14077},
      {0x20016, 14077},
      {0x10070, 14120},
      {0x1007B, 14131},
      {0x100A2, 14067},
      {0x100B2, 14307},
      {0x20059, 14211},
      {0x2005A, 0},
      {0x10000000, 14026},
      {0x10000001, 14027},
      {0x20000000, 14152},
      {0x20000001, 14154},
      {0x20000002, 0},
      {0x20000003, 14155},
      {0x20020002, 14153},
      {0xA1000005, 14075},
      {0xB1FFFFFF, 14075},
      {0xC1000000, 14075},
      {0xA2000000, 14076},
      {0xB2001234, 14076},
      {0xC2ABCDEF, 14076},
      {0xD1000000, 0},
      {0xA3000000, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(StatusCodeToEventId(c.code), c.id) << std::hex << c.code;
}

// The numbers are not a scale: 2 is an error and 3 a warning, so a larger value is not a graver
// one. Neighbouring codes can differ, as 0x20000000 gives 1 but 0x20020002 gives 3, so the order
// of the rules matters.
TEST(StatusSeverity, FirstMatchingRuleDecides) {
  const struct {
    DWORD code;
    INT32 severity;
  } cases[] = {
      {5, 2},          {10, 3},         {11, 3},         {20, 2},         {1, 1},          {0xFFFF, 1},
      {0x10001, 2},    {0x20001, 3},    {0x01030000, 2}, {0xA2030000, 3}, {0x10000000, 2}, {0x10000001, 2},
      {0x20010005, 2}, {0x20020002, 3}, {0x20000000, 1}, {0x20000003, 1}, {0x30000000, 1}, {0xA1000005, 2},
  };
  for (const auto& c : cases) EXPECT_EQ(StatusSeverity(c.code), c.severity) << std::hex << c.code;
}

namespace {

StatusCodeSet SetOf(std::initializer_list<DWORD> codes) {
  StatusCodeSet set(0);
  // The constructor has already stored its argument as the first code. Without this step each set
  // would start with an extra 0, and SetOf({}) would not be empty.
  set.SetSize(0);
  for (DWORD c : codes) set.Add(c);
  return set;
}

}  // namespace

// Readiness and severity are separate answers: {1, 0x20020002} is ready and still has severity 3.
// An empty set counts as ready with severity 1, and a 5 makes the set not responding even when 1
// is in it too.
TEST(StatusCodeSet, ReadinessAndOverallSeverity) {
  StatusCodeSet empty = SetOf({});
  EXPECT_TRUE(empty.IsReady());
  EXPECT_FALSE(empty.IsNotResponding());
  EXPECT_EQ(empty.GetOverallSeverity(), 1);
  StatusCodeSet cleaning = SetOf({1, 0x20020002});
  EXPECT_TRUE(cleaning.IsReady());
  EXPECT_EQ(cleaning.GetOverallSeverity(), 3);
  EXPECT_EQ(SetOf({0x20001, 0x10001, 0x20002}).GetOverallSeverity(), 2);  // an error wins over a warning
  // The same kinds of code with the error first: the result must not depend on the order of the
  // codes.
  EXPECT_EQ(SetOf({0x10001, 0x20001}).GetOverallSeverity(), 2);
  EXPECT_EQ(SetOf({0x20000000}).GetOverallSeverity(), 1);
  StatusCodeSet silent = SetOf({5, 1});
  EXPECT_TRUE(silent.IsNotResponding());
  EXPECT_FALSE(silent.IsReady());
}

TEST(StatusCodeSet, ConstructionClearCopyAndDifference) {
  StatusCodeSet set(0x10001);
  EXPECT_EQ(set.GetSize(), 1);
  EXPECT_EQ(set[0], 0x10001u);
  EXPECT_EQ(set.firstCounter, -1);
  EXPECT_EQ(set.secondCounter, -1);
  EXPECT_EQ(set.batchCount, -1);
  EXPECT_EQ(set.totalCount, -1);
  EXPECT_EQ(set.eventMessageId, 0u);
  set.Add(0x20001);
  set.batchCount = 7;
  set.eventName = OString("RibbonBreak");
  set.eventMessageId = 14022;
  set.selectedJob = OString("job");

  StatusCodeSet copy(set);
  EXPECT_FALSE(copy.IsDifferent(set));
  EXPECT_FALSE(set.IsDifferent(set));
  copy.firstCounter = 99;
  copy.secondCounter = 98;
  EXPECT_FALSE(copy.IsDifferent(set));  // the counters of the module do not count
  // Each pass starts from an equal set, changes one thing and compares both ways round, so a field
  // left out of the comparison fails under its own number.
  for (int field = 0; field < 6; ++field) {
    StatusCodeSet other(0);
    other = set;
    switch (field) {
      case 0:
        other[1] = 0x20002;
        break;
      case 1:
        other.totalCount = 1;
        break;
      case 2:
        other.eventName = OString("Other");
        break;
      case 3:
        other.eventMessageId = 1;
        break;
      case 4:
        other.selectedJob.Release();
        break;
      case 5:
        // The first code stays 0x10001 and only the size drops from 2 to 1, so comparing just the
        // codes both sets have would miss this.
        other.SetSingle(0x10001);
        break;
    }
    EXPECT_TRUE(other.IsDifferent(set)) << field;
    EXPECT_TRUE(set.IsDifferent(other)) << field;
  }
  set.SetSingle(3);
  EXPECT_EQ(set.GetSize(), 1);
  EXPECT_EQ(set.batchCount, 7);  // SetSingle keeps the rest
  // Clear leaves a single code 0, not an empty set, and unlike SetSingle it also resets the
  // counters and the event and job fields.
  set.Clear();
  EXPECT_EQ(set.GetSize(), 1);
  EXPECT_EQ(set[0], 0u);
  EXPECT_EQ(set.batchCount, -1);
  EXPECT_TRUE(set.eventName.IsEmpty());
  EXPECT_TRUE(set.selectedJob.IsEmpty());
  EXPECT_EQ(set.eventMessageId, 0u);
  copy = copy;  // self-assignment changes nothing
  // Still the two codes copied before the original was cut down to one, so the copy shares no
  // storage with it.
  EXPECT_EQ(copy.GetSize(), 2);
}

// Status texts through a printer whose driver package brings the fixture status module.
class StatusTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(AddModuleTestPrinter(ModuleTestPrinterSpec(), printer));
    log = CreateEventLog(OString("Tarvole Print Port Monitor V3"));
  }
  // A failed ASSERT here leaves only this helper: the failure is recorded, but the calling test
  // runs on.
  void Script(const std::string& script) { ASSERT_TRUE(ScriptFixture(printer.statusModule, script)); }
  // Builds a new StatusLocale on each call, so a test can change language or flags from one line
  // to the next.
  std::string Text(const StatusCodeSet& set, DWORD flags, const char* language = "enu") {
    StatusLocale locale(printer.name, log, OString(language));
    return Utf8(set.FormatStatusText(locale, flags));
  }

  ModuleTestPrinter printer;
  std::shared_ptr<OEventLog> log;
};

TEST_F(StatusTextTest, SeparatorsOmitListsAndCleaningCodes) {
  Script(
      "text_14000=Ready\ntext_14006=Label stock absent\ntext_14070=Label stock low\ntext_14152=Clean soon\n"
      "text_14153=Clean now\n");
  // Flag 0x1 puts ", " between messages, and 0x2 with it makes that " - ". 0x4 drops the routine
  // code 1, and 0x8 keeps only the cleaning codes. 0x20000000 shows only under 0x8, while
  // 0x20020002 shows either way; 0x30000 adds neither text nor separator.
  StatusCodeSet set = SetOf({1, 0x10000, 0x20000, 0x20000000, 0x20020002, 0x30000});
  EXPECT_EQ(Text(set, 0), "ReadyLabel stock absentLabel stock lowClean now");
  EXPECT_EQ(Text(set, 0x1), "Ready, Label stock absent, Label stock low, Clean now");
  EXPECT_EQ(Text(set, 0x3), "Ready - Label stock absent - Label stock low - Clean now");
  EXPECT_EQ(Text(set, 0x5), "Label stock absent, Label stock low, Clean now");  // 1 is routine
  EXPECT_EQ(Text(set, 0x9), "Clean soon, Clean now");
  EXPECT_EQ(Text(SetOf({0x20000000}), 0x1), "");
  EXPECT_EQ(Text(SetOf({0x20000000}), 0x8), "Clean soon");
}

TEST_F(StatusTextTest, ParametersGoIntoTheirOwnMessageOnly) {
  Script("text_14075=Value %1\ntext_14076=Hex %1\ntext_14006=Literal %1 kept\n");
  EXPECT_EQ(Text(SetOf({0xA1000005}), 0), "Value 5");
  EXPECT_EQ(Text(SetOf({0xB2001234}), 0), "Hex 1234");
  // Only the low 16 bits reach the hex text, so 0xB2ABCDEF shows CDEF and the AB is dropped.
  EXPECT_EQ(Text(SetOf({0xB2ABCDEF}), 0), "Hex CDEF");
  EXPECT_EQ(Text(SetOf({0xD1000000}), 0x1), "");
  // An earlier message's own "%1" is left alone by a later code's parameter.
  EXPECT_EQ(Text(SetOf({0x10000, 0xA1000007}), 0x1), "Literal %1 kept, Value 7");
  // A 0xC1 code takes its parameter from the set's eventName, not from its own low bits.
  StatusCodeSet event = SetOf({0xC1000000});
  event.eventName = OStringFromUtf8("Ribbon\xC3\xA9");
  EXPECT_EQ(Text(event, 0), "Value Ribbon\xC3\xA9");
  event.eventMessageId = 14006;  // a mapped event name shows its own message
  EXPECT_EQ(Text(event, 0), "Literal %1 kept");
}

TEST_F(StatusTextTest, FailuresGiveEmptyTextAndLongTextsComeWhole) {
  Script("len_14000=5000\nfail_14006=3\nfail_14070=9999999\nlen_14071=70000\n");
  StatusLocale locale(printer.name, log, OString("enu"));
  EXPECT_EQ(GetStatusMessage(locale, 1).GetLength(), 5000);
  EXPECT_EQ(Utf8(GetStatusMessage(locale, 0x10000)), "");  // failure, the buffer left full of 'Z'
  EXPECT_EQ(Utf8(GetStatusMessage(locale, 0x20000)), "");  // asks for more than may be had
  EXPECT_EQ(Utf8(GetStatusMessage(locale, 0x20001)), "");  // too long
  EXPECT_EQ(Utf8(GetStatusMessage(locale, 0x2005A)), "");  // no message id
  // A separator still stands before a message that turned out empty.
  EXPECT_EQ(Text(SetOf({0x10001, 0x10000}), 0x1), "[enu] 14007, ");
  std::vector<std::string> calls = FixtureLogLines(printer.statusModule, "S GetString id=14000");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], "S GetString id=14000 size=4096");
  // The first call offers 4096 characters. The text has 5000, so a second call asks again with
  // 5000 + 1 for the terminator.
  EXPECT_EQ(calls[1], "S GetString id=14000 size=5001");
}

TEST_F(StatusTextTest, TextsPerPrinterAndLanguageShareOneInterfacePerLanguage) {
  StatusLocale upper(printer.name, log, OString("ENU"));
  StatusLocale lower(printer.name, log, OString("enu"));
  StatusLocale region(printer.name, log, OString("en-US"));
  StatusLocale system(printer.name, log, OString());
  StatusLocale german(printer.name, log, OString("deu"));
  EXPECT_EQ(Utf8(upper.language), "enu");
  // Comparing pointers shows that the interface is shared, not merely equal in content.
  EXPECT_EQ(upper.localeInterface, lower.localeInterface);
  EXPECT_EQ(upper.localeInterface, region.localeInterface);
  EXPECT_EQ(upper.localeInterface, system.localeInterface);
  EXPECT_NE(upper.localeInterface, german.localeInterface);
  EXPECT_EQ(Utf8(GetStatusMessage(upper, 1)), "[enu] 14000");
  EXPECT_EQ(Utf8(GetStatusMessage(german, 1)), "[deu] 14000");
  // Anything else becomes a known abbreviation: outside input never makes a key of its own.
  StatusLocale odd(printer.name, log, OString("x-klingon-with-a-very-long-language-name"));
  EXPECT_EQ(odd.localeInterface, upper.localeInterface);
  // Six locales have been built by now, but only enu and deu made a context in the module.
  EXPECT_EQ(FixtureLogLines(printer.statusModule, "S Create").size(), 2u);

  // A second printer in the same language needs an interface of its own, or the text scripted for
  // it would show up on the first printer.
  ModuleTestPrinter other;
  ASSERT_TRUE(AddModuleTestPrinter(ModuleTestPrinterSpec(), other));
  StatusLocale otherLocale(other.name, log, OString("enu"));
  EXPECT_NE(otherLocale.localeInterface, upper.localeInterface);
  ASSERT_TRUE(ScriptFixture(other.statusModule, "text_14000=Other printer"));
  EXPECT_EQ(Utf8(GetStatusMessage(otherLocale, 1)), "Other printer");
  EXPECT_EQ(Utf8(GetStatusMessage(upper, 1)), "[enu] 14000");
}

// Three ways to have no text: no status module at all, a module that makes no context, and a
// module without GetString. In each the interface object still exists, and the message comes back
// empty.
TEST(StatusTextModules, LegacyDriverNoContextAndNoGetStringGiveNoText) {
  auto log = CreateEventLog(OString("Tarvole Print Port Monitor V3"));
  ModuleTestPrinterSpec legacySpec;
  legacySpec.driverPackage = false;
  ModuleTestPrinter legacy;
  ASSERT_TRUE(AddModuleTestPrinter(legacySpec, legacy));
  StatusLocale legacyLocale(legacy.name, log, OString("enu"));
  ASSERT_NE(legacyLocale.localeInterface, nullptr);
  EXPECT_EQ(legacyLocale.localeInterface->GetLibrary(), nullptr);
  EXPECT_EQ(Utf8(GetStatusMessage(legacyLocale, 1)), "");

  ModuleTestPrinter noContext;
  ASSERT_TRUE(AddModuleTestPrinter(ModuleTestPrinterSpec(), noContext));
  // Scripted before the StatusLocale is built, because the context is already made when that
  // constructor returns.
  ASSERT_TRUE(ScriptFixture(noContext.statusModule, "create=0"));
  StatusLocale noContextLocale(noContext.name, log, OString("enu"));
  EXPECT_NE(noContextLocale.localeInterface->GetLibrary(), nullptr);
  EXPECT_FALSE(noContextLocale.localeInterface->CanGiveText());
  EXPECT_EQ(Utf8(GetStatusMessage(noContextLocale, 1)), "");

  ModuleTestPrinterSpec withoutSpec;
  withoutSpec.statusFixture = "TarvoleFixtureStatusNoGetString.dll";
  ModuleTestPrinter without;
  ASSERT_TRUE(AddModuleTestPrinter(withoutSpec, without));
  StatusLocale withoutLocale(without.name, log, OString("enu"));
  EXPECT_NE(withoutLocale.localeInterface->GetLocaleContext(), nullptr);  // the context is made all the same
  EXPECT_EQ(Utf8(GetStatusMessage(withoutLocale, 1)), "");

  // Releasing the modules deletes each context before its module is unloaded.
  withoutLocale.localeInterface->Release();
  std::vector<std::string> lines = FixtureLog(without.statusModule);
  // Guards the index size() - 2 below, which would wrap round on a shorter log.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 2], "S Delete language=enu");
  EXPECT_EQ(lines.back(), "Unload");
}
