/*
 * Checks the Win32 calls for message texts, the computer name, time conversion, environment
 * variables, the system version, modules and process identity against the results the API gives.
 * The tests share nothing but the Wide helper; each builds its own buffers and tells success from
 * failure by the returned length or flag. Where a failure code matters, GetLastError is read
 * straight after the failing call, since a later call may replace it. The _WIN32 blocks hold the
 * expectations that differ when the tests run under Wine.
 */
#include "platform/win32.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

typedef std::basic_string<WCHAR> WString;

// Widens byte by byte without a code page, so it suits ASCII text alone.
WString Wide(const char* s) { return WString(s, s + strlen(s)); }

TEST(FormatMessage, SystemTextsEndInALineBreak) {
  struct Case {
    DWORD code;
    const char* text;
  } cases[] = {
      {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified.\r\n"},
      {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified.\r\n"},
      {ERROR_ACCESS_DENIED, "Access is denied.\r\n"},
      {ERROR_INVALID_HANDLE, "The handle is invalid.\r\n"},
      {ERROR_INVALID_PARAMETER, "The parameter is incorrect.\r\n"},
  };
  // Without FORMAT_MESSAGE_IGNORE_INSERTS a text holding %1 would be filled in from the argument
  // list, which is null here.
  const DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  for (const Case& c : cases) {
    WCHAR wide[256];
    DWORD n = FormatMessageW(flags, nullptr, c.code, 0, wide, 256, nullptr);
    char narrow[256];
    DWORD narrowLength = FormatMessageA(flags, nullptr, c.code, 0, narrow, sizeof narrow, nullptr);
#ifdef _WIN32
    // Wine's message table has texts of its own; only their form is the same as Windows'.
    ASSERT_GT(n, 2u);
    // The length leaves out the terminator, so the line break sits at n - 2. The assertion before
    // it keeps that subtraction from wrapping.
    EXPECT_EQ(WString(wide + n - 2, 2), Wide("\r\n"));
    EXPECT_EQ(narrowLength, n);
#else
    EXPECT_EQ(WString(wide, n), Wide(c.text)) << c.code;
    EXPECT_EQ(std::string(narrow, narrowLength), c.text) << c.code;
#endif
  }
}

TEST(FormatMessage, AllocatedBufferSmallBufferAndUnknownCode) {
  const DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  LPWSTR allocated = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument is really the address of a pointer,
  // hence the cast, and the size of 0 is a minimum. The caller owns the block and returns it with
  // LocalFree, which answers null on success.
  DWORD n = FormatMessageW(flags | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, ERROR_ACCESS_DENIED, 0,
                           reinterpret_cast<LPWSTR>(&allocated), 0, nullptr);
  ASSERT_NE(allocated, nullptr);
  WCHAR fixed[256];
  EXPECT_EQ(FormatMessageW(flags, nullptr, ERROR_ACCESS_DENIED, 0, fixed, 256, nullptr), n);
  EXPECT_EQ(WString(allocated, n), WString(fixed, n));
  EXPECT_EQ(allocated[n], 0);
  EXPECT_EQ(LocalFree(allocated), nullptr);

  char small[5];
  // A text that does not fit gives 0, not a shortened text.
  EXPECT_EQ(FormatMessageA(flags, nullptr, ERROR_ACCESS_DENIED, 0, small, sizeof small, nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

  char text[64];
  EXPECT_EQ(FormatMessageA(flags, nullptr, 0x2345678, 0, text, sizeof text, nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND));
}

TEST(ComputerName, TwoCallProtocol) {
  DWORD size = 0;
  EXPECT_FALSE(GetComputerNameW(nullptr, &size));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUFFER_OVERFLOW));
  // These two bounds make size - 1 a usable buffer size and keep the exact size within name.
  ASSERT_GT(size, 1u);
  ASSERT_LE(size, static_cast<DWORD>(MAX_COMPUTERNAME_LENGTH + 1));
  WCHAR name[MAX_COMPUTERNAME_LENGTH + 1];
  // On failure the size includes the terminator, on success it does not. A name of 4 characters
  // reports 5, is refused with 4, and then succeeds with 5 and reports 4.
  DWORD tooSmall = size - 1;
  EXPECT_FALSE(GetComputerNameW(name, &tooSmall));
  EXPECT_EQ(tooSmall, size);
  DWORD exact = size;
  ASSERT_TRUE(GetComputerNameW(name, &exact));
  EXPECT_EQ(exact, size - 1);
  EXPECT_EQ(name[exact], 0);
}

TEST(Time, SystemTimeAndFileTimeConvertBothWays) {
  struct Case {
    SYSTEMTIME st;  // wDayOfWeek as FileTimeToSystemTime gives it
    // Counts steps of 100 ns since the start of 1601. For 1970 that is 134774 days * 86400 s *
    // 10000000 = 116444736000000000.
    ULONGLONG value;
  } cases[] = {
      {{1601, 1, 1, 1, 0, 0, 0, 0}, 0ULL},
      {{1970, 1, 4, 1, 0, 0, 0, 0}, 116444736000000000ULL},
      {{2000, 2, 2, 29, 12, 34, 56, 789}, 125963012967890000ULL},
      {{2024, 12, 2, 31, 23, 59, 59, 999}, 133801631999990000ULL},
  };
  for (const Case& c : cases) {
    FILETIME ft{};
    ASSERT_TRUE(SystemTimeToFileTime(&c.st, &ft));
    ULONGLONG value = (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    EXPECT_EQ(value, c.value) << c.st.wYear;
    SYSTEMTIME back{};
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
    // SYSTEMTIME is eight WORDs without padding, so comparing its bytes compares every field, the
    // computed day of the week included.
    EXPECT_EQ(0, memcmp(&back, &c.st, sizeof back)) << c.st.wYear << " day of week " << back.wDayOfWeek;
  }
}

TEST(Time, InvalidTimesAreRefused) {
  // Each entry breaks one rule: a month of 13, an hour of 24, 1000 milliseconds, or a year before
  // 1601. The zero day of the week is ignored on input.
  SYSTEMTIME bad[] = {
#ifndef _WIN32                       // Wine takes a day that its month lacks (Windows refuses it)
      {2023, 2, 0, 29, 0, 0, 0, 0},  // not a leap year
#endif
      {2024, 13, 0, 1, 0, 0, 0, 0},   {2024, 1, 0, 1, 24, 0, 0, 0},
      {2024, 1, 0, 1, 0, 0, 0, 1000}, {1600, 12, 0, 31, 0, 0, 0, 0},
  };
  for (const SYSTEMTIME& st : bad) {
    FILETIME ft{};
    // Cleared so that the code left by the previous entry cannot satisfy the check.
    SetLastError(0);
    EXPECT_FALSE(SystemTimeToFileTime(&st, &ft)) << st.wYear << "-" << st.wMonth << "-" << st.wDay;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
  // The top bit makes the 64-bit count negative when read as signed, which the conversion refuses.
  FILETIME negative{0, 0x80000000u};
  SYSTEMTIME out{};
  EXPECT_FALSE(FileTimeToSystemTime(&negative, &out));
}

TEST(Time, ClocksAgree) {
  FILETIME ft{};
  GetSystemTimeAsFileTime(&ft);
  SYSTEMTIME fromFileTime{}, now{};
  ASSERT_TRUE(FileTimeToSystemTime(&ft, &fromFileTime));
  GetSystemTime(&now);
  // The two clocks are read moments apart, so their finer fields may differ.
  EXPECT_EQ(now.wYear, fromFileTime.wYear);
  EXPECT_GE(now.wYear, 2024);
  LARGE_INTEGER frequency{}, a{}, b{};
  EXPECT_TRUE(QueryPerformanceFrequency(&frequency));
  EXPECT_GT(frequency.QuadPart, 0);
  QueryPerformanceCounter(&a);
  QueryPerformanceCounter(&b);
  // Two readings may fall on the same tick, so equality is allowed.
  EXPECT_GE(b.QuadPart, a.QuadPart);
}

TEST(Environment, SetGetAndSizes) {
  ASSERT_TRUE(SetEnvironmentVariableW(TEXT("encode_size_in"), TEXT("1234")));
  WCHAR value[16];
  EXPECT_EQ(GetEnvironmentVariableW(TEXT("encode_size_in"), value, 16), 4u);
  EXPECT_EQ(WString(value), Wide("1234"));
  EXPECT_EQ(GetEnvironmentVariableW(TEXT("encode_size_in"), value, 4), 5u);  // the size it needs
  // A null value removes the variable, which sets up the not-found case below.
  ASSERT_TRUE(SetEnvironmentVariableW(TEXT("encode_size_in"), nullptr));
  EXPECT_EQ(GetEnvironmentVariableW(TEXT("encode_size_in"), value, 16), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));
}

TEST(Version, ExtendedStructure) {
  OSVERSIONINFOEXW info;
  memset(&info, 0, sizeof info);
  // The call reads this size to learn which structure it was handed, so it must be set first. The
  // 100 used further down fits neither form and is refused.
  info.dwOSVersionInfoSize = sizeof info;
  ASSERT_TRUE(GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&info)));
  EXPECT_EQ(info.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));
  EXPECT_GE(info.dwMajorVersion, 5u);
  info.dwOSVersionInfoSize = 100;
  EXPECT_FALSE(GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&info)));
#ifndef _WIN32  // Wine fails without setting the last error
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
#endif
}

TEST(Modules, ProgramPathAndTruncation) {
  WCHAR path[MAX_PATH];
  DWORD n = GetModuleFileNameW(GetModuleHandleW(nullptr), path, MAX_PATH);
  ASSERT_GT(n, 0u);
  WString full(path, n);
  size_t slash = full.find_last_of(TEXT('\\'));
  ASSERT_NE(slash, WString::npos);
  // Twenty characters cover the program's name and leave out any extension. Renaming the test
  // program breaks this check.
  EXPECT_EQ(full.substr(slash + 1, 20), Wide("platform_SysInfoTest"));
  WCHAR tiny[4];
  // A truncated path returns the buffer size, not the length needed, so the last error is what
  // reveals the truncation.
  EXPECT_EQ(GetModuleFileNameW(nullptr, tiny, 4), 4u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
#ifndef _WIN32  // Wine truncates without the terminator, as Windows XP did; later Windows end it
  EXPECT_EQ(tiny[3], 0);
#endif
}

TEST(Modules, ShellFolderLookedUpAtRunTime) {
  HMODULE shell = LoadLibraryW(TEXT("Shell32.dll"));
  ASSERT_NE(shell, nullptr);
  typedef HRESULT(WINAPI * GetFolderPath)(HWND, int, HANDLE, DWORD, LPWSTR);
  // Nothing checks the looked-up address against the typedef, so its parameters and WINAPI must
  // match the real function.
  auto getFolderPath =
      reinterpret_cast<GetFolderPath>(reinterpret_cast<void*>(GetProcAddress(shell, "SHGetFolderPathW")));
  ASSERT_NE(getFolderPath, nullptr);
  WCHAR folder[MAX_PATH] = {};
  // CSIDL_FLAG_CREATE makes a missing folder, so the attributes read below can be expected to
  // exist.
  EXPECT_EQ(getFolderPath(nullptr, CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, folder),
            S_OK);
  DWORD attributes = GetFileAttributesW(folder);
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetProcAddress(shell, "NoSuchFunctionAnywhere"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  EXPECT_TRUE(FreeLibrary(shell));

  EXPECT_EQ(LoadLibraryW(TEXT("no_such_module_tarvole.dll")), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST(Process, IdentifiersAndSystemDirectory) {
  EXPECT_NE(GetCurrentProcessId(), 0u);
  WCHAR dir[MAX_PATH];
  UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  ASSERT_GT(n, 3u);
  EXPECT_EQ(dir[1], TEXT(':'));
  // When the buffer is short, the result counts the terminator as well, hence n + 1.
  EXPECT_EQ(GetSystemDirectoryW(dir, 2), n + 1);
}

}  // namespace
