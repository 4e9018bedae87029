/*
 * Exercises buffered writing, file access and path helpers, mostly on real files in a fresh
 * temporary folder. RecordingStream stands in for a file where the raw writes themselves matter.
 * WriteAll and ReadAll go directly to the Win32 calls, so the content is prepared and checked
 * independently of OFile. Written bytes wait in the stream's block until it fills or until Flush,
 * Seek, Close or another Open sends them on, so the tests do one of these before they look at the
 * disk.
 */
#include "core/OFile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A fresh folder of its own under the temporary folder for each test.
OString TestFolder() {
  static int counter = 0;
  WCHAR temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  OString folder(temp);
  OString name;
  // The process id separates test programs running at the same time, and the counter separates
  // calls within one, as in OFileTest_1234_1. GetTempPathW ends its result with a backslash, so
  // the name can follow directly.
  name.Format(TEXT("OFileTest_%u_%d"), GetCurrentProcessId(), ++counter);
  folder += name;
  CreateDirectoryW(folder.GetWide(), nullptr);
  return folder;
}

OString Join(const OString& folder, const char* name) {
  OString path(folder);
  path += "\\";
  path += name;
  return path;
}

// Returns the marker "<missing>" when the file cannot be opened, so that a missing file differs
// from an empty one, which gives "".
std::string ReadAll(const OString& path) {
  std::string bytes;
  HANDLE file = CreateFileW(path.GetWide(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "<missing>";
  char buffer[4096];
  // ReadFile reports the end of a file as success with 0 bytes, so the loop has to test the result
  // and the count.
  DWORD read = 0;
  while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0) bytes.append(buffer, read);
  CloseHandle(file);
  return bytes;
}

// CREATE_ALWAYS empties an existing file first. The function returns void because ASSERT_NE needs
// a plain return.
void WriteAll(const OString& path, const std::string& bytes) {
  HANDLE file = CreateFileW(path.GetWide(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
}

// Records every raw write; answers `answer` bytes written (all when negative).
class RecordingStream : public OCore::OStream {
 public:
  explicit RecordingStream(DWORD size = 1024) : OStream(size) {}
  // Keeps the full bytes even when it reports fewer, so a short write can be simulated without
  // losing sight of what was passed in.
  DWORD WriteFile(const void* bytes, DWORD count) override {
    writes.emplace_back(static_cast<const char*>(bytes), count);
    return answer < 0 ? count : static_cast<DWORD>(answer);
  }
  std::vector<std::string> writes;
  int answer = -1;
};

TEST(OStream, BuffersInBlocksOfItsSize) {
  RecordingStream stream;
  std::string bytes(1500, 'x');
  // The repeating alphabet makes a shifted or repeated block visible: 1024 % 26 is 10, so the
  // second block has to begin with 'k'.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
  EXPECT_EQ(stream.Write(bytes.data(), 1500), 1500u);
  ASSERT_EQ(stream.writes.size(), 1u);
  EXPECT_EQ(stream.writes[0], bytes.substr(0, 1024));
  // 1500 bytes fill one block of 1024, which goes out at once, and leave 1500 - 1024 = 476
  // waiting.
  EXPECT_EQ(stream.GetFill(), 476u);
  EXPECT_EQ(stream.Flush(), 476u);
  ASSERT_EQ(stream.writes.size(), 2u);
  EXPECT_EQ(stream.writes[1], bytes.substr(1024));
  // With nothing waiting, Flush returns 0 and makes no raw write; the count of writes checked at
  // the end stays at 2.
  EXPECT_EQ(stream.Flush(), 0u);
  EXPECT_EQ(stream.Write("", 0), 0u);
  EXPECT_EQ(stream.writes.size(), 2u);
}

TEST(OStream, UnbufferedPassesStraightThroughAndShortWritesFail) {
  RecordingStream direct(0);
  EXPECT_EQ(direct.Write("abc", 3), 3u);
  ASSERT_EQ(direct.writes.size(), 1u);
  EXPECT_EQ(direct.writes[0], "abc");

  RecordingStream shortWrites(4);
  // The block of 4 goes out as "abcd" but only 2 bytes are acknowledged. Write then returns 0 for
  // the whole call, and nothing stays in the block, not even "ef".
  shortWrites.answer = 2;
  EXPECT_EQ(shortWrites.Write("abcdef", 6), 0u);
  EXPECT_EQ(shortWrites.GetFill(), 0u);
  // A failed flush still empties the block.
  EXPECT_EQ(shortWrites.Write("ab", 2), 2u);
  // Two bytes are waiting and two are acknowledged, so the same answer now counts as a complete
  // write.
  EXPECT_EQ(shortWrites.Flush(), 2u);
}

TEST(OStream, TextsGoInTheStreamsCodePageWithoutTerminator) {
  RecordingStream stream(0);
  EXPECT_EQ(stream.WriteText(OString(TEXT("line"))), 4u);
  EXPECT_EQ(&stream.WriteNewLine(), &stream);
  ASSERT_EQ(stream.writes.size(), 2u);
  EXPECT_EQ(stream.writes[0], "line");
  EXPECT_EQ(stream.writes[1], "\r\n");
  // Applies to texts written from here on: the single character U+00E4 becomes the two bytes C3
  // A4, and WriteText returns bytes, not characters.
  stream.SetCodePage(OSTRING_CP_UTF8);
  const WCHAR umlaut[] = {0x00E4, 0};
  EXPECT_EQ(stream.WriteText(OString(umlaut)), 2u);
  EXPECT_EQ(stream.writes[2], "\xC3\xA4");
}

TEST(OFile, OpenModes) {
  const OString folder = TestFolder();
  // The cases tell apart creating, appending and starting afresh: 0x3001 creates and appends,
  // 0x2001 appends but refuses a missing file, and 0x1001 creates or replaces. "old" and "new"
  // have the same length, so for 0x0001 the result does not show whether the old content was cut
  // off or written over.
  struct Case {
    const char* name;
    bool exists;
    DWORD mode;
    bool opens;
    const char* after;  // file content after open + "new" written + close
  } cases[] = {
      {"append_missing", false, 0x3001, true, "new"},
      {"append_existing", true, 0x3001, true, "oldnew"},
      {"rewrite_existing", true, 0x1001, true, "new"},
      {"rewrite_missing", false, 0x1001, true, "new"},
      {"append_no_create_missing", false, 0x2001, false, "<missing>"},
      {"append_no_create_existing", true, 0x2001, true, "oldnew"},
      {"write_existing", true, 0x0001, true, "new"},
      {"read_only", true, 0x0000, true, "old"},
      {"read_only_missing", false, 0x0000, false, "<missing>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const OString path = Join(folder, c.name);
    if (c.exists) WriteAll(path, "old");
    OFile file;
    EXPECT_EQ(file.Open(path, c.mode), c.opens);
    EXPECT_EQ(file.IsOpen(), c.opens);
    // The path is kept even when Open fails.
    EXPECT_EQ(file.GetPath().Compare(path), 0);
    if (c.opens) {
      // The result is not checked because this also runs for the read-only case, where the file
      // must keep "old".
      file.Write("new", 3);
      file.Close();
      EXPECT_FALSE(file.IsOpen());
    }
    EXPECT_EQ(ReadAll(path), c.after);
  }
}

TEST(OFile, SharingModes) {
  const OString folder = TestFolder();
  const OString path = Join(folder, "shared");
  WriteAll(path, "x");
  struct Case {
    DWORD mode;
    bool otherReaderOpens;
  } cases[] = {{0x11, false}, {0x21, true}, {0x31, false}, {0x01, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    OFile file;
    ASSERT_TRUE(file.Open(path, c.mode));
    OFile reader;
    // Tried while the first file is still open. Both objects end with the round, which must
    // release the path before the next mode is tried.
    EXPECT_EQ(reader.Open(path, 0x00), c.otherReaderOpens);
  }
}

TEST(OFile, AppendingWritersNeverOverwriteEachOther) {
  const OString path = Join(TestFolder(), "job.log");
  OFile first;
  OFile second;
  ASSERT_TRUE(first.Open(path, 0x3001));
  ASSERT_TRUE(second.Open(path, 0x3001));
  first.WriteText(OString("one\r\n"));
  first.Flush();
  second.WriteText(OString("two\r\n"));
  second.Flush();
  // The first writer last wrote at offset 0 and ended at 5, where "two" now stands. The text must
  // go to the current end of the file, not to that remembered position.
  first.WriteText(OString("three\r\n"));
  first.Close();
  second.WriteText(OString("four\r\n"));
  second.Close();
  EXPECT_EQ(ReadAll(path), "one\r\ntwo\r\nthree\r\nfour\r\n");
}

TEST(OFile, ReopeningClosesTheOpenFileFirst) {
  const OString folder = TestFolder();
  const OString a = Join(folder, "a.txt");
  const OString b = Join(folder, "b.txt");
  OFile file;
  ASSERT_TRUE(file.Open(a, 0x1001));
  file.Write("for a", 5);
  // The 5 bytes for the first file are still in the block here. Open has to send them to the old
  // handle before it switches, or they would be lost or land in the second file.
  ASSERT_TRUE(file.Open(b, 0x1001));
  file.Write("for b", 5);
  file.Close();
  EXPECT_EQ(ReadAll(a), "for a");
  EXPECT_EQ(ReadAll(b), "for b");
  // The first handle is gone: the file can be opened without sharing.
  OFile alone;
  EXPECT_TRUE(alone.Open(a, 0x11));
}

TEST(OFile, SeekSizeAndReadGoPastTheBlock) {
  const OString path = Join(TestFolder(), "seek");
  OFile file;
  // Before any Open, each of these calls returns 0 instead of failing in some other way.
  EXPECT_EQ(file.Seek(0, FILE_END), 0u);
  EXPECT_EQ(file.GetSize(), 0u);
  char byte = 0;
  EXPECT_EQ(file.Read(&byte, 1), 0u);
  EXPECT_EQ(file.WriteFile("x", 1), 0u);
  ASSERT_TRUE(file.Open(path, 0x1001));
  file.Write("hello", 5);
  EXPECT_EQ(file.GetSize(), 0u);            // still in the block
  EXPECT_EQ(file.Seek(1, FILE_BEGIN), 1u);  // flushes first
  EXPECT_EQ(file.GetSize(), 5u);
  char buffer[8] = {};
  // Reading starts at offset 1, so 4 of the 8 requested bytes arrive. The zeroed buffer supplies
  // the terminator for the comparison.
  EXPECT_EQ(file.Read(buffer, sizeof buffer), 4u);
  EXPECT_STREQ(buffer, "ello");
  EXPECT_EQ(file.Seek(0, FILE_END), 5u);
}

TEST(OFile, ReadLine) {
  const OString path = Join(TestFolder(), "lines");
  // The length 16 is given because the data contains a zero byte, at which a plain literal would
  // end. That byte is dropped, giving "bc"; "\r\r\n" counts as one empty line; "last" is returned
  // without a line end.
  WriteAll(path, std::string("a\r\n\r\nb\0c\n\r\r\nlast", 16));
  OFile file;
  ASSERT_TRUE(file.Open(path, 0));
  const char* expected[] = {"a", "", "bc", "", "last"};
  for (const char* line : expected) {
    OString out("untouched");
    ASSERT_TRUE(file.ReadLine(out)) << line;
    EXPECT_STREQ(out.GetNarrow(), line);
  }
  OString out("untouched");
  // At the end of the file ReadLine returns false and leaves the string as it was.
  EXPECT_FALSE(file.ReadLine(out));
  EXPECT_STREQ(out.GetNarrow(), "untouched");
}

TEST(OFile, ReadLineGivesTheOutStringsCodePage) {
  const OString path = Join(TestFolder(), "utf8");
  WriteAll(path, "\xC3\xA4\r\n");
  OFile file;
  file.SetCodePage(OSTRING_CP_UTF8);
  ASSERT_TRUE(file.Open(path, 0));
  OString out;
  // Both sides use UTF-8: the file's setting decodes the two bytes into one character, and the
  // string must still have its own setting afterwards.
  out.SetCodePage(OSTRING_CP_UTF8);
  ASSERT_TRUE(file.ReadLine(out));
  EXPECT_EQ(out.GetCodePage(), OSTRING_CP_UTF8);
  ASSERT_EQ(out.GetLength(), 1);
  EXPECT_EQ(out.GetWide()[0], 0x00E4);
}

TEST(CreateDirectoryRecursive, MakesTheWholeChain) {
  const OString folder = TestFolder();
  const OString deep = Join(folder, "x\\y\\z");
  EXPECT_TRUE(CreateDirectoryRecursive(deep));
  for (const char* part : {"x", "x\\y", "x\\y\\z"})
    EXPECT_NE(GetFileAttributesW(Join(folder, part).GetWide()) & FILE_ATTRIBUTE_DIRECTORY, 0u) << part;
  // Folders that already exist count as success, so the call can be repeated.
  EXPECT_TRUE(CreateDirectoryRecursive(deep));
  EXPECT_TRUE(CreateDirectoryRecursive(folder));
}

TEST(CreateDirectoryRecursive, PathEndingInASeparatorReportsSuccess) {
  const OString folder = TestFolder();
  const OString path = Join(folder, "a\\b\\");
  EXPECT_TRUE(CreateDirectoryRecursive(path));
  EXPECT_NE(GetFileAttributesW(Join(folder, "a\\b").GetWide()), INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(CreateDirectoryRecursive(path));
}

TEST(CreateDirectoryRecursive, FailsBelowAFile) {
  const OString folder = TestFolder();
  WriteAll(Join(folder, "file"), "x");
  // An ordinary file stands where a folder is needed, so nothing can be created beneath it.
  EXPECT_FALSE(CreateDirectoryRecursive(Join(folder, "file\\sub\\deeper")));
}

TEST(FilePaths, ExistsAndParts) {
  const OString folder = TestFolder();
  const OString path = Join(folder, "there.txt");
  EXPECT_FALSE(FileExists(path));
  WriteAll(path, "");
  EXPECT_TRUE(FileExists(path));
  {
    // Open without sharing: it can no longer be opened, so it does not count.
    HANDLE locked =
        CreateFileW(path.GetWide(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_FALSE(FileExists(path));
    CloseHandle(locked);
  }
  // The split is at the last backslash, which belongs to neither part. Without a backslash the
  // directory is empty, and after a closing one the file name is empty.
  struct Case {
    const char* path;
    const char* directory;
    const char* file;
  } cases[] = {
      {"C:\\Log Files\\a.txt", "C:\\Log Files", "a.txt"},
      {"a.txt", "", "a.txt"},
      {"C:\\dir\\", "C:\\dir", ""},
      {"\\a", "", "a"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(GetDirectoryPart(OString(c.path)).GetNarrow(), c.directory) << c.path;
    EXPECT_STREQ(GetFileNamePart(OString(c.path)).GetNarrow(), c.file) << c.path;
  }
}

}  // namespace
