// Job log definitions: loading and saving a printer's logs, field order, values by field format,
// log file names, safe names from document names and time formats. Portable: runs against the
// Linux stand-in and, cross-built, against Wine.
#include "printer/Log.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "core/OFile.h"
#include "printer/PrinterInfo.h"
#include "tests/support/JobLogs.h"
#include "tests/support/Printers.h"
#include "tests/support/Text.h"

namespace {

// Log tests store settings in the registry, load them through the Log constructor and, where Save
// is involved, load a second Log to see what was really stored. The plain TEST cases cover the
// helpers that turn values, document names, directories and times into text or a verdict, and need
// no printer. File name tests combine the two: the name depends on the log's organisation, its
// format and the files already in its folder.
class LogTest : public JobLogPrinterTest {
 protected:
  LogTest() : JobLogPrinterTest("TV JobLog Printer") {}
  // Returns the keys in array order, so one comparison covers which fields were loaded and how
  // they were sorted.
  std::vector<std::string> FieldKeys(const Log& log) {
    std::vector<std::string> keys;
    for (int i = 0; i < log.Fields.GetSize(); ++i) keys.push_back(Utf8(log.Fields[i]->Key));
    return keys;
  }
};

TEST_F(LogTest, LoadsEveryValueAndTheFieldsInOrderOfTheirOrder) {
  TestLogSettings(*registry, OString("Jobs"))
      .Flag("Enabled", true)
      .Dword("Format", 1)
      .Dword("LogType", 2)
      .Text("DocumentName", OString("Doc"))
      .Text("LoggingDirectory", OString("C:\\Logs"))
      .Dword("LogOrganization", 3)
      .Flag("PadName", true)
      .Dword("DataOffset", 20)
      .Dword("EventsFilter", 0x31)
      .Flag("DisplayEmptyFields", true)
      .Flag("IncludeHeaderRecord", true)
      .Flag("FirstWrite", true)
      .Field(OString("B"), OString("Bee"), 0, 1)
      .Field(OString("A"), OString("Ay"), 3, 2, OString("%Y"))
      .Field(OString("C"), OString("Cee"), 1, 3);
  Log log(printer, OString("Jobs"));
  EXPECT_TRUE(log.Enabled);
  EXPECT_EQ(log.Format, 1u);
  EXPECT_EQ(log.LogType, 2u);
  EXPECT_EQ(Utf8(log.DocumentName), "Doc");
  EXPECT_EQ(Utf8(log.LoggingDirectory), "C:\\Logs");
  EXPECT_EQ(log.LogOrganization, 3u);
  EXPECT_TRUE(log.PadName);
  EXPECT_EQ(log.DataOffset, 20u);
  EXPECT_EQ(log.EventsFilter, 0x31u);
  EXPECT_TRUE(log.DisplayEmptyFields);
  EXPECT_TRUE(log.IncludeHeaderRecord);
  EXPECT_TRUE(log.FirstWrite);
  // Orders 1 (B), 2 (A), 3 (C).
  EXPECT_EQ(FieldKeys(log), (std::vector<std::string>{"B", "A", "C"}));
  // Index 1 is "A", because its order of 2 puts it behind "B". Sorting by key would have put it
  // first.
  EXPECT_EQ(Utf8(log.Fields[1]->Name), "Ay");
  EXPECT_EQ(log.Fields[1]->Format, 3u);
  EXPECT_EQ(Utf8(log.Fields[1]->Parameters), "%Y");
}

TEST_F(LogTest, FieldsOfEqualOrderComeInTheReverseOrderOfTheirKeys) {
  TestLogSettings(*registry, OString("Same"))
      .Field(OString("A"), OString("a"), 0, 1)
      .Field(OString("C"), OString("c"), 0, 1)
      .Field(OString("B"), OString("b"), 0, 1);
  Log log(printer, OString("Same"));
  // The fields were added as A, C, B, so the result is neither the order of adding nor the
  // ascending order of the keys.
  EXPECT_EQ(FieldKeys(log), (std::vector<std::string>{"C", "B", "A"}));
}

TEST_F(LogTest, ValuesOfAnotherSizeAndMissingLogsReadAsZero) {
  const BYTE one = 1;
  // Both values have the wrong size: Format is a DWORD but gets one byte, and Enabled is a single
  // byte but gets four. Each holds 1, so a reader that ignored the size would give 1 and true
  // instead of zero.
  ASSERT_EQ(registry->SetValue(OString("Settings:Logging/Odd/Format"), &one, 1, REG_BINARY), 1);
  const DWORD four = 1;
  ASSERT_EQ(registry->SetValue(OString("Settings:Logging/Odd/Enabled"), &four, 4, REG_DWORD), 4);
  Log odd(printer, OString("Odd"));
  EXPECT_EQ(odd.Format, 0u);
  EXPECT_FALSE(odd.Enabled);

  Log missing(printer, OString("Missing"));
  EXPECT_FALSE(missing.Enabled);
  EXPECT_EQ(missing.Fields.GetSize(), 0);
  EXPECT_TRUE(missing.LoggingDirectory.IsEmpty());
}

TEST_F(LogTest, SaveUpdatesInPlaceAndDropsOnlyTheFieldsThatAreGone) {
  TestLogSettings settings(*registry, OString("Jobs"));
  settings.Basic(0, 0, OString("C:\\Logs")).Flag("FirstWrite", true);
  settings.Field(OString("Keep"), OString("Kept"), 0, 1).Field(OString("Gone"), OString("Old"), 0, 2);
  const DWORD extra = 7;
  // Log has no member for this value. A Save that deleted the key and wrote it afresh would lose
  // it.
  ASSERT_EQ(registry->SetValue(settings.Path("Vendor Value"), &extra, 4, REG_DWORD), 4);

  Log log(printer, OString("Jobs"));
  ASSERT_EQ(log.Fields.GetSize(), 2);
  // The array holds plain pointers, so the field is deleted by hand before RemoveAt drops its
  // slot.
  delete log.Fields[1];
  log.Fields.RemoveAt(1);
  log.FirstWrite = false;
  log.Fields[0]->Name = "Renamed";
  // Key, name, format, order and parameters. Order 5 leaves a gap after 1, and the number itself
  // must survive the round trip, not just the position.
  log.InsertField(OString("New"), OString("Fresh"), 1, 5, OString());
  log.Save();

  // A second Log reads the registry again, so the checks see what Save stored and not what is
  // still in memory.
  Log again(printer, OString("Jobs"));
  EXPECT_FALSE(again.FirstWrite);
  EXPECT_TRUE(again.Enabled);
  EXPECT_EQ(Utf8(again.LoggingDirectory), "C:\\Logs");
  EXPECT_EQ(FieldKeys(again), (std::vector<std::string>{"Keep", "New"}));
  EXPECT_EQ(Utf8(again.Fields[0]->Name), "Renamed");
  EXPECT_EQ(again.Fields[1]->Format, 1u);
  EXPECT_EQ(again.Fields[1]->Order, 5);
  // A value the definition does not hold stays where it was.
  DWORD read = 0;
  EXPECT_EQ(registry->GetValue(settings.Path("Vendor Value"), &read, 4), 4);
  EXPECT_EQ(read, 7u);
  // The removed field's whole key must be gone, not just its values, or the next load would bring
  // it back.
  EXPECT_FALSE(registry->KeyExists(settings.FieldPath(OString("Gone"), "")));
}

TEST_F(LogTest, NamesHoldingPathCharactersStayOneKey) {
  // '/' and ':' and '%' in a log's or a field's name are key names of their own, not paths.
  const OString logName("Daily/Jobs:100%");
  // "%41" looks like an escaped "A". It has to come back as typed, so the percent sign itself must
  // be kept apart from any escaping done for key names.
  const OString fieldKey("a/b:c%41");
  TestLogSettings(*registry, logName).Basic(0, 0, OString("C:\\Logs")).Field(fieldKey, OString("Field"), 0, 1);
  Log log(printer, logName);
  ASSERT_EQ(log.Fields.GetSize(), 1);
  EXPECT_EQ(Utf8(log.Fields[0]->Key), "a/b:c%41");
  EXPECT_TRUE(log.Enabled);
  log.Fields[0]->Name = "Saved";
  // Save must build the same key name as the load did, otherwise the new name would land in
  // another key and the next Log would still read "Field".
  log.Save();
  Log again(printer, logName);
  ASSERT_EQ(again.Fields.GetSize(), 1);
  EXPECT_EQ(Utf8(again.Fields[0]->Name), "Saved");
  // Nothing landed under the parts of the names read as paths.
  EXPECT_FALSE(registry->KeyExists(OString("Settings:Logging/Daily")));
}

TEST(LogDataTest, ValuesAreStoredByTheFieldsFormat) {
  SYSTEMTIME time = {};
  time.wYear = 2024;
  time.wMonth = 3;
  time.wDay = 5;
  time.wDayOfWeek = 2;
  time.wHour = 14;
  time.wMinute = 7;
  time.wSecond = 9;
  // Each case stores one kind of value under one field format. A null expected text means that
  // nothing may be stored at all, which is the case for the unknown format 7.
  struct Case {
    DWORD format;
    const char* parameters;
    int kind;  // 0 text "abc", 1 integer -42, 2 integer 0x100, 3 the time
    const char* expected;
  } cases[] = {
      {0, "", 0, "abc"},   {1, "", 1, "-42"},   {2, "", 1, "1"},  {2, "", 2, "0"},   {3, "%Y-%m-%d", 3, "2024-03-05"},
      {3, "", 3, ""},      {0, "", 1, "-42"},   {0, "%Y", 3, ""}, {1, "", 0, "abc"}, {7, "", 0, nullptr},
      {7, "", 1, nullptr}, {7, "", 3, nullptr},
  };
  // Format 2 turns an integer into 1 or 0 by its low byte: -42 ends in 0xD6 and gives 1, while
  // 0x100 ends in 0x00 and gives 0. Format 3 uses the parameters as a time pattern, so an empty
  // pattern gives empty text. A time under format 0 is stored as empty text even with a pattern.
  for (const Case& c : cases) {
    logField field;
    field.Key = "K";
    field.Format = c.format;
    field.Parameters = c.parameters;
    LogData data;
    if (c.kind == 0) data.SetFieldValue(&field, OString("abc"));
    // The cast selects the INT32 overload of SetFieldValue.
    if (c.kind == 1) data.SetFieldValue(&field, static_cast<INT32>(-42));
    if (c.kind == 2) data.SetFieldValue(&field, static_cast<INT32>(0x100));
    if (c.kind == 3) data.SetFieldValue(&field, time);
    if (c.expected == nullptr) {
      // A negative index means the key is absent. That is kept apart from a key with empty text,
      // which other cases expect.
      EXPECT_LT(data.Find(OString("K")), 0) << c.format << " " << c.kind;
    } else {
      EXPECT_EQ(Utf8(data.GetString(OString("K"))), c.expected) << c.format << " " << c.kind;
    }
  }
}

TEST(SafeFileNameTest, DocumentNamesBecomeOneFileInTheLogFolder) {
  // Each character that a file name cannot hold becomes one underscore, so CR LF gives two. Dots
  // and spaces at the end are dropped; ".." has nothing left after that and becomes "Unknown".
  // Device names get a leading underscore even with an extension, but only on a whole match: COM1
  // is changed, COM10 and CONSOLE are not.
  struct Case {
    const char* name;
    const char* expected;
  } cases[] = {
      {"https://example.com/a?b=c*d", "https___example.com_a_b=c_d"},
      {"C:\\Users\\me\\Report", "C__Users_me_Report"},
      {"..\\..\\x", ".._.._x"},
      {"..", "Unknown"},
      {"COM1", "_COM1"},
      {"com1.txt", "_com1.txt"},
      {"LPT9", "_LPT9"},
      {"NUL .log", "_NUL .log"},
      {"a:b", "a_b"},
      {"line\r\nbreak", "line__break"},
      {"quote\"<pipe>|", "quote__pipe__"},
      {"trailing. . ", "trailing"},
      {"", "Unknown"},
      // Already safe: unchanged, so that existing log files keep their names.
      {"Report final", "Report final"},
      {"COM10", "COM10"},
      {"CONSOLE", "CONSOLE"},
      {"Jobs_3", "Jobs_3"},
      {".hidden", ".hidden"},
  };
  for (const Case& c : cases) EXPECT_EQ(Utf8(MakeSafeFileName(OString(c.name))), c.expected) << c.name;
  // Wide text survives unchanged.
  const WCHAR wide[] = {0x65E5, 0x672C, '.', 'p', 'd', 'f', 0};
  EXPECT_EQ(MakeSafeFileName(OString(wide)).Compare(OString(wide)), 0);
}

TEST(LogDirectoryTest, OnlyAbsoluteLocalDirectoriesAreWritten) {
  // An allowed directory has a drive letter, a colon and then a slash of either kind. "C:Logs"
  // lacks the slash and so depends on the drive's current directory. A second colon, as in
  // "C:\Logs:stream", would name a stream of a file, and "." or ".." as a path part is refused
  // wherever it leads.
  struct Case {
    const char* directory;
    bool allowed;
  } cases[] = {
      {"C:\\Log Files\\Jobs", true},
      {"d:/logs", true},
      {"C:\\", true},
      {"", false},
      {"Logs", false},
      {"\\Logs", false},
      {"\\\\server\\share", false},
      {"C:\\Logs\\..\\..\\Windows", false},
      {"C:\\Logs\\.", false},
      {"C:Logs", false},
      {"C:\\Logs:stream", false},
      {"\\\\?\\C:\\Logs", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsLogDirectoryAllowed(OString(c.directory)), c.allowed) << c.directory;
}

TEST_F(LogTest, FileNamesOfTheFourOrganisations) {
  TestLogSettings(*registry, OString("Jobs")).Basic(0, 0, folder.Path());
  Log log(printer, OString("Jobs"));
  log.DocumentName = "Quarterly";

  // The second argument is the organisation: 0 names the file after the log, 1 after the document,
  // 2 after the date and 3 by number. The extension follows log.Format.
  EXPECT_EQ(Utf8(MakeLogFileName(&log, 0)), "Jobs.csv");
  EXPECT_EQ(Utf8(MakeLogFileName(&log, 1)), "Quarterly.csv");
  log.DocumentName = "..\\..\\x";
  EXPECT_EQ(Utf8(MakeLogFileName(&log, 1)), ".._.._x.csv");

  // The name is made between two clock readings, and either date is accepted, so the test also
  // holds when midnight UTC passes in between.
  SYSTEMTIME before, after;
  GetSystemTime(&before);
  const std::string dated = Utf8(MakeLogFileName(&log, 2));
  GetSystemTime(&after);
  auto date = [](const SYSTEMTIME& t) {
    char text[32];
    // Month, day, then year: 5 March 2024 gives 03052024.csv.
    snprintf(text, sizeof text, "%02u%02u%u.csv", t.wMonth, t.wDay, t.wYear);
    return std::string(text);
  };
  EXPECT_TRUE(dated == date(before) || dated == date(after)) << dated;

  // Numbered names skip the files already there.
  ASSERT_TRUE(WriteTestFile(folder.File(OString("Jobs_1.csv")), "x"));
  ASSERT_TRUE(WriteTestFile(folder.File(OString("Jobs_2.csv")), "x"));
  ASSERT_TRUE(WriteTestFile(folder.File(OString("Jobs_4.csv")), "x"));
  // The lowest free number is taken, not the one after the highest: 1, 2 and 4 exist, so 3 is
  // next.
  EXPECT_EQ(Utf8(MakeLogFileName(&log, 3)), "Jobs_3.csv");
  OString next;
  EXPECT_TRUE(NextNumberedLogName(&log, next));
  // The bare name comes back without an extension; MakeLogFileName is what adds it.
  EXPECT_EQ(Utf8(next), "Jobs_3");
  // A file of another extension does not take the number.
  log.Format = 1;
  ASSERT_TRUE(WriteTestFile(folder.File(OString("Jobs_1.txt")), "x"));
  // Format 1 means .txt, so only Jobs_1.txt is in the way. Jobs_1.csv and Jobs_2.csv no longer
  // count, and 2 is free.
  EXPECT_EQ(Utf8(MakeLogFileName(&log, 3)), "Jobs_2.txt");

  // An organisation outside 0 to 3 gives an empty name, not a default one.
  EXPECT_EQ(Utf8(MakeLogFileName(&log, 4)), "");
  log.Format = 2;
  // A format other than 0 and 1 leaves the name without an extension.
  EXPECT_EQ(Utf8(MakeLogFileName(&log, 0)), "Jobs");
  log.Format = 0;
  log.LogOrganization = 0;
  EXPECT_EQ(log.GetFilePath().Compare(folder.Path() + "\\Jobs.csv"), 0);
  log.LogOrganization = 9;
  // An unknown organisation leaves just the directory and its backslash, a path that names no
  // file.
  EXPECT_EQ(log.GetFilePath().Compare(folder.Path() + "\\"), 0);
}

TEST_F(LogTest, NumberedNamesAreNotLookedForOutsideLocalDirectories) {
  TestLogSettings(*registry, OString("Jobs")).Basic(0, 0, OString("\\\\tarvole-host\\share"), 3);
  Log log(printer, OString("Jobs"));
  // Filled beforehand, to show that a refusal empties the output instead of leaving an old name in
  // it.
  OString name("stale");
  EXPECT_FALSE(NextNumberedLogName(&log, name));
  EXPECT_TRUE(name.IsEmpty());
  // Without a number there is no file name, so the path ends at the directory.
  EXPECT_EQ(Utf8(log.GetFilePath()), "\\\\tarvole-host\\share\\");
}

// The weekday counts from Sunday as 0 and is taken as given, so callers must pass the one that
// fits the date.
SYSTEMTIME Time(WORD year, WORD month, WORD day, WORD weekday, WORD hour, WORD minute, WORD second) {
  SYSTEMTIME t = {};
  t.wYear = year;
  t.wMonth = month;
  t.wDay = day;
  t.wDayOfWeek = weekday;
  t.wHour = hour;
  t.wMinute = minute;
  t.wSecond = second;
  return t;
}

// What the C runtime's strftime makes of the same time in the "C" locale.
std::string RuntimeStrftime(const char* format, const SYSTEMTIME& t, int yearDay) {
  // struct tm counts years from 1900 and months from 0. strftime takes the weekday and the day of
  // the year from the structure without working them out, and SYSTEMTIME has no day of the year,
  // so the caller supplies it for %j, %U and %W.
  struct tm calendar = {};
  calendar.tm_year = t.wYear - 1900;
  calendar.tm_mon = t.wMonth - 1;
  calendar.tm_mday = t.wDay;
  calendar.tm_hour = t.wHour;
  calendar.tm_min = t.wMinute;
  calendar.tm_sec = t.wSecond;
  calendar.tm_wday = t.wDayOfWeek;
  calendar.tm_yday = yearDay;
  calendar.tm_isdst = -1;
  char buffer[256];
  const size_t n = strftime(buffer, sizeof buffer, format, &calendar);
  return std::string(buffer, n);
}

TEST(LogTimeTest, TheConversionsBothRuntimesShareGiveWhatTheRuntimeGives) {
  struct Moment {
    SYSTEMTIME time;
    int yearDay;
  } moments[] = {
      {Time(2024, 3, 5, 2, 14, 7, 9), 64},      {Time(2023, 1, 1, 0, 0, 0, 0), 0},
      {Time(2024, 12, 31, 2, 23, 59, 59), 365}, {Time(2021, 1, 3, 0, 12, 30, 0), 2},
      {Time(2022, 7, 4, 1, 11, 59, 1), 184},
  };
  const char* formats[] = {"%a %A %b %B", "%d/%m/%y %Y", "%H:%M:%S %I %p", "%j %U %W %w", "100%% at %H", "plain"};
  for (const Moment& m : moments) {
    for (const char* format : formats) {
      EXPECT_EQ(Utf8(FormatLogTime(OString(format), m.time)), RuntimeStrftime(format, m.time, m.yearDay))
          << format << " " << m.time.wYear << "-" << m.time.wMonth << "-" << m.time.wDay;
    }
  }
}

TEST(LogTimeTest, AnyOtherConversionAndOverlongResultsGiveEmptyText) {
  const SYSTEMTIME t = Time(2024, 3, 5, 2, 14, 7, 9);
  const char* refused[] = {"%c", "%x", "%X", "%Z", "%z", "%e", "%D", "%F",  "%T",  "%n",  "%t", "%G", "%V",
                           "%u", "%C", "%h", "%r", "%R", "%s", "%k", "%#d", "%Ey", "%Od", "%Q", "%",  "ok %"};
  // One bad conversion empties the whole result: "ok %" does not even keep its leading text.
  for (const char* format : refused) EXPECT_EQ(Utf8(FormatLogTime(OString(format), t)), "") << format;

  const std::string fits(123, 'x');
  // 123 characters and a four-digit year make 127, the longest result accepted. One more
  // character, as in the next line, gives empty text and not a shortened one.
  EXPECT_EQ(Utf8(FormatLogTime(OString((fits + "%Y").c_str()), t)), fits + "2024");
  EXPECT_EQ(Utf8(FormatLogTime(OString((fits + "x%Y").c_str()), t)), "");
  EXPECT_EQ(Utf8(FormatLogTime(OString(""), t)), "");

  // Times a SYSTEMTIME cannot hold.
  const SYSTEMTIME bad[] = {Time(2024, 0, 5, 2, 1, 1, 1),  Time(2023, 2, 29, 2, 1, 1, 1), Time(2024, 3, 5, 7, 1, 1, 1),
                            Time(2024, 3, 5, 2, 24, 1, 1), Time(1600, 3, 5, 2, 1, 1, 1),  SYSTEMTIME{}};
  // The pattern only asks for the year, yet a month of 0, 29 February 2023, a weekday of 7 or an
  // hour of 24 still gives empty text. The whole time is validated, not just the parts the pattern
  // uses. The year 1600 fails because SYSTEMTIME starts at 1601.
  for (const SYSTEMTIME& b : bad) EXPECT_EQ(Utf8(FormatLogTime(OString("%Y"), b)), "") << b.wYear << "-" << b.wMonth;
}

}  // namespace
