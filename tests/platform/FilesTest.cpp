/*
 * Exercises the Win32 file calls against real files: creation dispositions, appending, seeking,
 * sharing, attributes and deletion, with the error code expected for the refusals. The fixture
 * makes a fresh folder before a test and removes it afterwards; Path hands out names in it and
 * records them in made_ so that TearDown can delete them. Put and Get open, use and close a handle
 * of their own, so a handle still open in a test can make them fail through its sharing mode.
 */
#include "platform/win32.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

typedef std::basic_string<WCHAR> WString;

// Each test works in a folder of its own under the temporary folder.
class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WCHAR temp[MAX_PATH];
    DWORD n = GetTempPathW(MAX_PATH, temp);
    ASSERT_GT(n, 0u);
    ASSERT_LT(n, static_cast<DWORD>(MAX_PATH));
    // The process id separates test programs running at once, and the counter separates tests
    // within one process, so CreateDirectoryW should not meet an existing folder.
    static int counter = 0;
    std::string name = "tarvole-files-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
    // The name is plain ASCII, so widening it character by character is enough.
    dir_ = WString(temp) + WString(name.begin(), name.end());
    ASSERT_TRUE(CreateDirectoryW(dir_.c_str(), nullptr)) << GetLastError();
  }

  void TearDown() override {
    // Newest first, because a folder must be empty before it can be removed: a file recorded after
    // its folder goes before it. DeleteFileW refuses folders, and the entry is then tried as one;
    // entries that were never created simply fail both calls.
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
      if (!DeleteFileW(it->c_str())) RemoveDirectoryW(it->c_str());
    }
    RemoveDirectoryW(dir_.c_str());
  }

  WString Path(const char* name) {
    WString p = dir_ + TEXT("\\") + WString(name, name + strlen(name));
    // Recorded before anything exists under the name, so cleanup also covers a test that stops
    // halfway.
    made_.push_back(p);
    return p;
  }

  static HANDLE Open(const WString& path, DWORD access, DWORD share, DWORD disposition) {
    return CreateFileW(path.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  }

  // Replaces whatever the file held. A failed assertion here returns from Put alone; the calling
  // test is marked as failed but runs on.
  static void Put(const WString& path, const std::string& bytes) {
    HANDLE h = Open(path, GENERIC_WRITE, 0, CREATE_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    CloseHandle(h);
  }

  static std::string Get(const WString& path) {
    // Shares reading and writing so that it can open a file which others hold open, provided their
    // own sharing mode allows reading.
    HANDLE h = Open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    if (h == INVALID_HANDLE_VALUE) return "<missing>";
    // Returns at most 256 bytes, plenty for the short texts used here. A file that cannot be
    // opened yields "<missing>", which no test writes as content.
    char buffer[256];
    DWORD got = 0;
    ReadFile(h, buffer, sizeof buffer, &got, nullptr);
    CloseHandle(h);
    return std::string(buffer, got);
  }

  WString dir_;
  std::vector<WString> made_;
};

TEST_F(FilesTest, CreationDispositions) {
  // Each disposition appears twice, without and with an existing file holding "old". The last
  // column tells whether the content was kept, emptied or never created.
  struct Case {
    DWORD disposition;
    bool exists;
    bool opens;
    DWORD error;  // after success only where Windows documents it (0 means: not checked)
    const char* after;
  } cases[] = {
      {CREATE_NEW, false, true, 0, ""},
      {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
      {CREATE_ALWAYS, false, true, ERROR_SUCCESS, ""},
      {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
      {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, "<missing>"},
      {OPEN_EXISTING, true, true, 0, "old"},
      {OPEN_ALWAYS, false, true, ERROR_SUCCESS, ""},
      {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
      {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, "<missing>"},
      {TRUNCATE_EXISTING, true, true, 0, ""},
  };
  int i = 0;
  for (const Case& c : cases) {
    std::string name = "case" + std::to_string(i++) + ".txt";
    WString path = Path(name.c_str());
    if (c.exists) Put(path, "old");
    // An arbitrary value that is none of the expected codes, so a call that leaves the last error
    // alone is noticed.
    SetLastError(12345);
    HANDLE h = Open(path, GENERIC_READ | GENERIC_WRITE, 0, c.disposition);
    // Read at once, before another call can replace it.
    DWORD error = GetLastError();
    SCOPED_TRACE(name);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens);
    if (!c.opens || c.error) {
      EXPECT_EQ(error, c.error);
    }
    // Closed before Get runs: the handle shares nothing, so Get would otherwise be refused and
    // report "<missing>".
    if (h != INVALID_HANDLE_VALUE) {
      EXPECT_TRUE(CloseHandle(h));
    }
    EXPECT_EQ(Get(path), c.after);
  }
}

TEST_F(FilesTest, MissingFolderAndDirectoryTargets) {
  WString inMissing = dir_ + TEXT("\\no-such-folder\\x.txt");
  EXPECT_EQ(Open(inMissing, GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  // OPEN_ALWAYS may create the file but not the folder above it, hence path not found rather than
  // file not found.
  EXPECT_EQ(Open(inMissing, GENERIC_WRITE, 0, OPEN_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  // A folder is no file.
  EXPECT_EQ(Open(dir_, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST_F(FilesTest, AppendOnlyHandlesWriteAtTheEnd) {
  WString path = Path("append.txt");
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  // Both handles are opened while the file is empty. If each kept its own position, the later
  // writes would overwrite earlier ones; appending puts "a", "bb" and "c" one after the other.
  HANDLE a = Open(path, FILE_APPEND_DATA, share, OPEN_ALWAYS);
  HANDLE b = Open(path, FILE_APPEND_DATA, share, OPEN_ALWAYS);
  ASSERT_NE(a, INVALID_HANDLE_VALUE);
  ASSERT_NE(b, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  EXPECT_TRUE(WriteFile(a, "a", 1, &n, nullptr));
  EXPECT_TRUE(WriteFile(b, "bb", 2, &n, nullptr));
  EXPECT_TRUE(WriteFile(a, "c", 1, &n, nullptr));
  EXPECT_EQ(n, 1u);
  CloseHandle(a);
  CloseHandle(b);
  EXPECT_EQ(Get(path), "abbc");
}

TEST_F(FilesTest, FilePointerSizeAndEndOfFile) {
  WString path = Path("seek.txt");
  HANDLE h = Open(path, GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(h, "0123456789", 10, &n, nullptr));
  // Starts at a nonzero value so that the check proves GetFileSize stored the upper half.
  DWORD high = 7;
  EXPECT_EQ(GetFileSize(h, &high), 10u);
  EXPECT_EQ(high, 0u);
  // Moving the pointer alone changes no size; SetEndOfFile then cuts the 10 bytes to 4 at the
  // pointer.
  EXPECT_EQ(SetFilePointer(h, 4, nullptr, FILE_BEGIN), 4u);
  EXPECT_TRUE(SetEndOfFile(h));
  EXPECT_EQ(GetFileSize(h, nullptr), 4u);
  // One byte before the new end: 4 - 1 = 3, so the next read returns '3' and leaves the pointer at
  // 4.
  EXPECT_EQ(SetFilePointer(h, -1, nullptr, FILE_END), 3u);
  char c = 0;
  EXPECT_TRUE(ReadFile(h, &c, 1, &n, nullptr));
  EXPECT_EQ(c, '3');
  EXPECT_TRUE(ReadFile(h, &c, 1, &n, nullptr));  // at the end: success, nothing read
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(SetFilePointer(h, -2, nullptr, FILE_CURRENT), 2u);
  // From 2, a step of -3 would land at -1, before the start of the file.
  EXPECT_EQ(SetFilePointer(h, -3, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 2u);  // unchanged by the failure
  EXPECT_TRUE(FlushFileBuffers(h));
  CloseHandle(h);
  EXPECT_EQ(Get(path), "0123");
}

TEST_F(FilesTest, AccessRightsAndSharing) {
  WString path = Path("share.txt");
  Put(path, "x");
  HANDLE reader = Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  EXPECT_FALSE(WriteFile(reader, "y", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(SetEndOfFile(reader));  // the error differs between Windows and Wine

  // The reader stays open throughout, with read access and read sharing. An open succeeds only if
  // the reader shares the access asked for and the newcomer shares the reader's own access.
  struct Case {
    DWORD access, share;
    bool opens;
  } cases[] = {
      {GENERIC_READ, FILE_SHARE_READ, true},
      {GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, true},
      {GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, false},  // the reader does not share writing
      {GENERIC_READ, 0, false},                                    // this one would not share the reader's reading
  };
  for (const Case& c : cases) {
    HANDLE h = Open(path, c.access, c.share, OPEN_EXISTING);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens) << c.access << " " << c.share;
    if (h != INVALID_HANDLE_VALUE) {
      CloseHandle(h);
    } else {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    }
  }
  // The reader did not grant FILE_SHARE_DELETE, so the file cannot be deleted while it is open.
  EXPECT_FALSE(DeleteFileW(path.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  CloseHandle(reader);

  // Possible with no sharing at all because the reader is closed by now.
  HANDLE writer = Open(path, GENERIC_WRITE, 0, OPEN_EXISTING);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(ReadFile(writer, &n, 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseHandle(writer);
  EXPECT_FALSE(CloseHandle(writer));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(FilesTest, DirectoriesAttributesAndDeletion) {
  WString sub = Path("sub");
  EXPECT_TRUE(CreateDirectoryW(sub.c_str(), nullptr));
  EXPECT_FALSE(CreateDirectoryW(sub.c_str(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  WString deep = dir_ + TEXT("\\missing\\deeper");
  EXPECT_FALSE(CreateDirectoryW(deep.c_str(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

  // Both separators name the same file.
  WString forward = dir_ + TEXT("/sub/f.txt");
  Put(forward, "data");
  // The path was not made by Path, so it is recorded by hand. It follows "sub" in the list, and
  // TearDown therefore deletes the file before the folder.
  made_.push_back(dir_ + TEXT("\\sub\\f.txt"));
  EXPECT_EQ(Get(dir_ + TEXT("\\sub\\f.txt")), "data");

  DWORD dirAttributes = GetFileAttributesW(sub.c_str());
  ASSERT_NE(dirAttributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(dirAttributes & FILE_ATTRIBUTE_DIRECTORY);
  DWORD fileAttributes = GetFileAttributesW(forward.c_str());
  ASSERT_NE(fileAttributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_FALSE(fileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_TRUE(PathFileExistsW(sub.c_str()));
  EXPECT_TRUE(PathFileExistsW(forward.c_str()));

  WString missing = dir_ + TEXT("\\nothing.txt");
  EXPECT_EQ(GetFileAttributesW(missing.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(PathFileExistsW(missing.c_str()));
  EXPECT_FALSE(DeleteFileW(missing.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  // The folder still holds f.txt. Once DeleteFileW has removed that file, the same call succeeds
  // below.
  EXPECT_FALSE(RemoveDirectoryW(sub.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIR_NOT_EMPTY));
  EXPECT_FALSE(DeleteFileW(sub.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(DeleteFileW(forward.c_str()));
  EXPECT_TRUE(RemoveDirectoryW(sub.c_str()));
  EXPECT_EQ(GetFileAttributesW(sub.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(FilesTest, StandardErrorIsAWritableHandle) {
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  ASSERT_NE(err, INVALID_HANDLE_VALUE);
  ASSERT_NE(err, nullptr);
  DWORD n = 0;
  // Zero bytes test the handle without putting anything into the test output.
  EXPECT_TRUE(WriteFile(err, "", 0, &n, nullptr));
  EXPECT_EQ(n, 0u);
}

}  // namespace
