// Job log file formatters: plain text and CSV records against golden files, the first write that
// starts a file anew, headers, and directories that logs are not written to. Portable: runs
// against the Linux stand-in and, cross-built, against Wine.
#include "printer/LogFormatter.h"

#include <gtest/gtest.h>

#include <string>

#include "printer/PrinterInfo.h"
#include "tests/support/JobLogs.h"
#include "tests/support/Printers.h"
#include "tests/support/Text.h"

namespace {

// Tests on this fixture store log settings in the registry, build a Log from them, give a
// formatter its path with SetPath and compare the bytes that Write leaves on disk. The path has to
// be set before the first Write. FirstWrite lives in two places, the Log in memory and the
// registry value, so StoredFirstWrite reads the registry directly and the tests look at both. The
// plain TEST cases below need neither a printer nor a log.
class LogFormatterTest : public JobLogPrinterTest {
 protected:
  LogFormatterTest() : JobLogPrinterTest("TV JobLog Formatter Printer") {}
  bool StoredFirstWrite(const char* log) {
    // Starts non-zero, so a read that leaves the buffer alone reports true, and an EXPECT_FALSE
    // needs a zero byte that was really stored.
    BYTE flag = 0xFF;
    registry->GetValue(OString("Settings:Logging/") + log + "/FirstWrite", &flag, 1);
    return flag != 0;
  }
};

void Set(LogData& data, const char* key, const char* value) { data.SetString(OString(key), OString(value)); }

TEST_F(LogFormatterTest, PlainTextBlocksPadNamesToTheDataOffset) {
  // The five fields are chosen for their edge cases: "Note" has an empty display name, "Empty" is
  // never given a value, and the 22 characters of "A very long field name" do not fit before a
  // data offset of 20.
  TestLogSettings(*registry, OString("Text"))
      .Basic(0, 1, folder.Path())
      .Field(OString("JobName"), OString("Job"), 0, 1)
      .Field(OString("Note"), OString(""), 0, 2)
      .Field(OString("Size"), OString("Size"), 1, 3)
      .Field(OString("Empty"), OString("Empty"), 0, 4)
      .Field(OString("Long"), OString("A very long field name"), 0, 5);
  Log log(printer, OString("Text"));
  const OString path = folder.File(OString("Text.txt"));
  ASSERT_EQ(log.GetFilePath().Compare(path), 0);

  // Both formatters append to one file, so the padded and the unpadded layout end up in the same
  // golden file.
  LogFormatterLinear padded(20, true);
  LogFormatterLinear bare(0, false);
  padded.SetPath(path);
  bare.SetPath(path);
  EXPECT_EQ(padded.GetDirectory().Compare(folder.Path()), 0);

  LogData data;
  Set(data, "JobName", "Report");
  Set(data, "Note", "n");
  Set(data, "Size", "1234");
  Set(data, "Long", "x");
  padded.Write(&log, &data);
  // Only these two values change. "Note" and "Long" keep what the first record gave them, and
  // "Size" is now present but empty, which is a different case from a key that was never set.
  Set(data, "JobName", "7");
  Set(data, "Size", "");
  bare.Write(&log, &data);
  // Fields without a value are shown when the log asks for them; "Size" keeps its unit.
  LogData sparse;
  Set(sparse, "JobName", "Report");
  padded.Write(&log, &sparse);

  // One comparison covers all three appended records, so a mismatch can come from any of the three
  // Write calls above.
  EXPECT_EQ(ReadTestFile(path), ReadGoldenFile("linear.txt"));
}

TEST_F(LogFormatterTest, CsvQuotesWhatWouldBreakTheLineAndWritesTheHeaderIntoAnEmptyFile) {
  TestLogSettings(*registry, OString("Csv"))
      .Basic(0, 0, folder.Path())
      .Field(OString("Job"), OString("Job"), 0, 1)
      .Field(OString("Note"), OString("Note"), 0, 2)
      .Field(OString("Count"), OString("Count"), 1, 3)
      .Field(OString("Extra"), OString("Extra, more"), 0, 4);
  Log log(printer, OString("Csv"));
  const OString path = folder.File(OString("Csv.csv"));
  LogFormatterCSV csv(true);
  csv.SetPath(log.GetFilePath());

  // Inner quotes, a leading space and a comma each force quoting here, while 12 needs none.
  LogData first;
  Set(first, "Job", "say \"hi\"");
  Set(first, "Note", " lead");
  Set(first, "Count", "12");
  Set(first, "Extra", "a,b");
  csv.Write(&log, &first);
  // "Count" gets no value this time. The other three hold a tab, a line break and a trailing
  // space, which all call for quotes. The file already has content, so this record must not bring
  // a second header.
  LogData second;
  Set(second, "Job", "tab\there");
  Set(second, "Note", "line\r\nbreak");
  Set(second, "Extra", "trail ");
  csv.Write(&log, &second);

  EXPECT_EQ(ReadTestFile(path), ReadGoldenFile("csv.csv"));
}

TEST_F(LogFormatterTest, CsvWithoutHeaderRecordOrFieldsWritesNoHeader) {
  TestLogSettings(*registry, OString("Plain")).Basic(0, 0, folder.Path()).Field(OString("K"), OString("Name"), 0, 1);
  Log log(printer, OString("Plain"));
  const OString path = folder.File(OString("Plain.csv"));
  LogFormatterCSV csv(false);
  csv.SetPath(path);
  LogData data;
  Set(data, "K", "v");
  csv.Write(&log, &data);
  EXPECT_EQ(ReadTestFile(path), "v\r\n");

  // No settings are stored under this name, so the log loads with no fields at all.
  Log empty(printer, OString("None"));
  const OString emptyPath = folder.File(OString("None.csv"));
  LogFormatterCSV header(true);
  header.SetPath(emptyPath);
  header.Write(&empty, &data);
  // The file is still created, but a header without fields adds nothing to it, not even a line
  // end.
  EXPECT_TRUE(TestFileExists(emptyPath));
  EXPECT_EQ(ReadTestFile(emptyPath), "");
}

TEST_F(LogFormatterTest, TheFirstWriteStartsTheFileAnewAndIsClearedOnlyThen) {
  TestLogSettings(*registry, OString("Fresh"))
      .Basic(0, 0, folder.Path())
      .Flag("FirstWrite", true)
      .Flag("IncludeHeaderRecord", true)
      .Field(OString("K"), OString("Key"), 0, 1);
  Log log(printer, OString("Fresh"));
  ASSERT_TRUE(log.FirstWrite);
  const OString path = folder.File(OString("Fresh.csv"));
  // Two old records are in place beforehand, so that starting anew can be told from appending:
  // afterwards only the header and the new record may remain.
  ASSERT_TRUE(WriteTestFile(path, "Key\r\nold 1\r\nold 2\r\n"));
  LogFormatterCSV csv(true);
  csv.SetPath(path);
  LogData data;
  Set(data, "K", "new");
  csv.Write(&log, &data);
  EXPECT_EQ(ReadTestFile(path), "Key\r\nnew\r\n");
  // The flag must go in memory and in the registry. Left set in memory, the next Write would wipe
  // this record; left set in the registry, a Log loaded later would do the same.
  EXPECT_FALSE(log.FirstWrite);
  EXPECT_FALSE(StoredFirstWrite("Fresh"));
  // Later records append.
  csv.Write(&log, &data);
  EXPECT_EQ(ReadTestFile(path), "Key\r\nnew\r\nnew\r\n");
}

TEST_F(LogFormatterTest, AFirstWriteThatCannotOpenItsFileStaysSet) {
  TestLogSettings(*registry, OString("Blocked"))
      .Basic(0, 0, folder.Path())
      .Flag("FirstWrite", true)
      .Field(OString("K"), OString("Key"), 0, 1);
  Log log(printer, OString("Blocked"));
  // A folder where the file should be: the file cannot be opened.
  const OString path = folder.Path() + "\\Blocked.csv";
  ASSERT_TRUE(CreateDirectoryW(path.GetWide(), nullptr));
  LogFormatterCSV csv(true);
  csv.SetPath(path);
  LogData data;
  Set(data, "K", "v");
  // This Write fails to open its file. Clearing the flag here would make the next successful Write
  // append to old content instead of starting over.
  csv.Write(&log, &data);
  RemoveDirectoryW(path.GetWide());
  EXPECT_TRUE(log.FirstWrite);
  EXPECT_TRUE(StoredFirstWrite("Blocked"));

  // Once it can, the record starts the file and the flag goes.
  const OString file = folder.File(OString("Blocked.csv"));
  // The same log and formatter are used again, so a failed Write must leave both usable.
  csv.Write(&log, &data);
  EXPECT_EQ(ReadTestFile(file), "Key\r\nv\r\n");
  EXPECT_FALSE(StoredFirstWrite("Blocked"));
}

TEST_F(LogFormatterTest, MissingDirectoriesAreMadeAndOthersThanLocalOnesAreNotWritten) {
  // Neither "one" nor "two" exists yet, so Write has to create two levels.
  const OString nested = folder.Path() + "\\one\\two";
  TestLogSettings(*registry, OString("Deep")).Basic(0, 1, nested).Field(OString("K"), OString("Key"), 0, 1);
  Log log(printer, OString("Deep"));
  LogFormatterLinear linear(0, false);
  linear.SetPath(log.GetFilePath());
  LogData data;
  Set(data, "K", "v");
  linear.Write(&log, &data);
  const OString file = nested + "\\Deep.txt";
  EXPECT_EQ(ReadTestFile(file), std::string(59, '-') + "\r\nKey: v\r\n");
  // Removed from the inside out, because RemoveDirectoryW only takes empty directories. "one" has
  // to be gone for the last check of this test to mean anything.
  DeleteFileW(file.GetWide());
  RemoveDirectoryW(nested.GetWide());
  RemoveDirectoryW((folder.Path() + "\\one").GetWide());

  // A directory that climbs out of where it claims to be, or a relative one, is not written,
  // and the log's first write stays for when the settings are mended.
  const char* refused[] = {"\\one\\two", "..\\..\\elsewhere", "Relative"};
  for (const char* tail : refused) {
    // The entry that starts with a backslash only selects the climbing path folder\one\..\..\x;
    // its own text is not used. The other two entries are taken as they stand.
    const OString directory =
        std::string(tail).compare(0, 1, "\\") == 0 ? folder.Path() + "\\one\\..\\..\\x" : OString(tail);
    TestLogSettings(*registry, OString("Refused")).Basic(0, 1, directory).Flag("FirstWrite", true);
    Log refusedLog(printer, OString("Refused"));
    LogFormatterLinear writer(0, true);
    writer.SetPath(refusedLog.GetFilePath());
    // Written twice, since a refusal must also hold on the next attempt and not use up the first
    // write.
    writer.Write(&refusedLog, &data);
    writer.Write(&refusedLog, &data);
    EXPECT_TRUE(refusedLog.FirstWrite) << tail;
    EXPECT_FALSE(TestFileExists(refusedLog.GetFilePath())) << tail;
  }
  // Refusing the climbing path must happen before any directory is made, or its leading "one"
  // would be left behind.
  EXPECT_FALSE(TestFileExists(folder.Path() + "\\one"));
}

TEST(LogFormatterPathTest, APathWithoutBackslashChangesNothing) {
  LogFormatterCSV csv(false);
  csv.SetPath(OString("C:\\Logs\\a.csv"));
  // With no backslash there is no directory to split off, so the call leaves both the earlier path
  // and the earlier directory in place.
  csv.SetPath(OString("b.csv"));
  EXPECT_EQ(Utf8(csv.GetPath()), "C:\\Logs\\a.csv");
  EXPECT_EQ(Utf8(csv.GetDirectory()), "C:\\Logs");
}

TEST(LogFormatterQuoteTest, CsvQuoting) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {{"12", "12"},           {"", ""},
               {"a,b", "\"a,b\""},     {" x", "\" x\""},
               {"x ", "\"x \""},       {"in side", "in side"},
               {"q\"q", "\"q\"\"q\""}, {"a\nb", "\"a\nb\""},
               {"a\rb", "\"a\rb\""},   {"a\tb", "\"a\tb\""}};
  // A comma, quote, tab, CR, LF or a space at either end puts the text in quotes, and inner quotes
  // are doubled: q"q becomes "q""q". A space inside the text does not count, and empty text stays
  // empty.
  for (const Case& c : cases) EXPECT_EQ(Utf8(LogFormatterCSV::Quote(OString(c.text))), c.expected) << c.text;
}

}  // namespace
