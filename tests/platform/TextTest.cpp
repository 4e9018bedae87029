// Code pages, case mapping, lstr functions and the wsprintf dialect, as Windows gives them.
// Runs natively against the stand-in and under Wine against Windows' own functions.
#include "platform/win32.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <vector>

namespace {

using Wide = std::basic_string<WCHAR>;

Wide W(const char16_t* s) {
  Wide out;
  for (; *s; ++s) out.push_back(static_cast<WCHAR>(*s));
  return out;
}

// Bytes -> UTF-16 with the two-call protocol; the result holds what was written, terminator included.
Wide ToWide(UINT cp, const std::string& bytes, DWORD flags = 0) {
  int n = MultiByteToWideChar(cp, flags, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  EXPECT_GT(n, 0) << "code page " << cp << " error " << GetLastError();
  Wide out(static_cast<size_t>(n > 0 ? n : 0), 0);
  if (n > 0) {
    EXPECT_EQ(MultiByteToWideChar(cp, flags, bytes.data(), static_cast<int>(bytes.size()), &out[0], n), n);
  }
  return out;
}

std::string ToBytes(UINT cp, const Wide& wide, BOOL* usedDefault = nullptr) {
  int n = WideCharToMultiByte(cp, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, usedDefault);
  EXPECT_GT(n, 0) << "code page " << cp << " error " << GetLastError();
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) {
    EXPECT_EQ(WideCharToMultiByte(cp, 0, wide.data(), static_cast<int>(wide.size()), &out[0], n, nullptr,
                                  usedDefault),
              n);
  }
  return out;
}

struct RoundTrip {
  UINT codePage;
  const char* bytes;
  std::vector<unsigned> units;
};

TEST(CodePages, RoundTripsByPage) {
  const RoundTrip cases[] = {
      // 1252 including its five undefined bytes, which Windows keeps as the C1 controls.
      {1252, "A\x80\x81\x8D\x8F\x90\x9D\x9F\xE9\xFF", {0x41, 0x20AC, 0x81, 0x8D, 0x8F, 0x90, 0x9D, 0x178, 0xE9, 0xFF}},
      // 932: ASCII, half-width katakana, a double-byte kanji and hiragana.
      {932, "a\xB1\x93\xFA\x82\xA0", {0x61, 0xFF71, 0x65E5, 0x3042}},
      {936, "\xD6\xD0\xCE\xC4", {0x4E2D, 0x6587}},
      {949, "\xC7\xD1\xB1\xDB", {0xD55C, 0xAE00}},
      {950, "\xA4\xA4\xA4\xE5", {0x4E2D, 0x6587}},
      // GB18030: two-byte, four-byte in the BMP and four-byte outside it (a surrogate pair).
      {54936, "\xD6\xD0\x81\x30\x81\x30\x94\x39\xFC\x36", {0x4E2D, 0x80, 0xD83D, 0xDE00}},
      // UTF-8 with a supplementary character.
      {65001, "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", {0x61, 0xE9, 0x4E2D, 0xD83D, 0xDE00}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codePage);
    Wide expected;
    for (unsigned u : c.units) expected.push_back(static_cast<WCHAR>(u));
    EXPECT_EQ(ToWide(c.codePage, c.bytes), expected);
    EXPECT_EQ(ToBytes(c.codePage, expected), std::string(c.bytes));
  }
}

TEST(CodePages, TerminatorCountsWithMinusOne) {
  WCHAR wide[8];
  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc", -1, nullptr, 0), 4);
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc", -1, wide, 8), 4);
  EXPECT_EQ(wide[3], 0);
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc", 3, wide, 8), 3);
  char narrow[8];
  EXPECT_EQ(WideCharToMultiByte(1252, 0, wide, 3, narrow, 8, nullptr, nullptr), 3);
  EXPECT_EQ(WideCharToMultiByte(65001, 0, W(u"\u00e9").c_str(), -1, narrow, 8, nullptr, nullptr), 3);
  EXPECT_EQ(std::string(narrow), "\xC3\xA9");
  // An explicit length converts an embedded zero like any other character.
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "a\0b", 3, wide, 8), 3);
  EXPECT_EQ(wide[1], 0);
  EXPECT_EQ(wide[2], 'b');
}

TEST(CodePages, ShortBufferFailsWithInsufficientBuffer) {
  WCHAR wide[3];
  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc", -1, wide, 3), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  char narrow[3];
  SetLastError(0);
  EXPECT_EQ(WideCharToMultiByte(1252, 0, W(u"abc").c_str(), -1, narrow, 3, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // A double-byte character needs both of its bytes.
  SetLastError(0);
  EXPECT_EQ(WideCharToMultiByte(932, 0, W(u"\u65e5").c_str(), 1, narrow, 1, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(WideCharToMultiByte(932, 0, W(u"\u65e5").c_str(), 1, narrow, 2, nullptr, nullptr), 2);
}

TEST(CodePages, InvalidArgumentsAndFlags) {
  WCHAR wide[4];
  char narrow[4];
  struct Case {
    int result;
    DWORD error;
  };
  auto check = [](int result, DWORD error, const char* what) {
    EXPECT_EQ(result, 0) << what;
    EXPECT_EQ(GetLastError(), error) << what;
  };
  SetLastError(0);
  check(MultiByteToWideChar(1252, 0, nullptr, 3, wide, 4), ERROR_INVALID_PARAMETER, "null source");
  check(MultiByteToWideChar(1252, 0, "abc", 0, wide, 4), ERROR_INVALID_PARAMETER, "zero length");
  check(MultiByteToWideChar(1252, 0, "abc", 3, nullptr, 4), ERROR_INVALID_PARAMETER, "null buffer");
  check(MultiByteToWideChar(1252, 0, "abc", 3, wide, -1), ERROR_INVALID_PARAMETER, "negative size");
  check(MultiByteToWideChar(12345, 0, "abc", 3, wide, 4), ERROR_INVALID_PARAMETER, "unknown page");
  check(MultiByteToWideChar(1252, 0x1000, "abc", 3, wide, 4), ERROR_INVALID_FLAGS, "unknown flag");
  check(MultiByteToWideChar(65001, MB_PRECOMPOSED, "abc", 3, wide, 4), ERROR_INVALID_FLAGS, "UTF-8 flag");
  check(WideCharToMultiByte(1252, 0, nullptr, 3, narrow, 4, nullptr, nullptr), ERROR_INVALID_PARAMETER, "null");
  check(WideCharToMultiByte(1252, 0, W(u"abc").c_str(), 0, narrow, 4, nullptr, nullptr), ERROR_INVALID_PARAMETER,
        "zero length");
  BOOL used = FALSE;
  check(WideCharToMultiByte(65001, 0, W(u"abc").c_str(), 3, narrow, 4, nullptr, &used), ERROR_INVALID_PARAMETER,
        "UTF-8 used-default flag");
  check(WideCharToMultiByte(65001, 0, W(u"abc").c_str(), 3, narrow, 4, "?", nullptr), ERROR_INVALID_PARAMETER,
        "UTF-8 default char");
  check(WideCharToMultiByte(1252, WC_ERR_INVALID_CHARS, W(u"abc").c_str(), 3, narrow, 4, nullptr, nullptr),
        ERROR_INVALID_FLAGS, "strict on a single-byte page");
}

TEST(CodePages, UnmappableCharactersUseTheDefault) {
  BOOL used = FALSE;
  // A CJK character has no place in 1252, nor a lone surrogate.
  EXPECT_EQ(ToBytes(1252, W(u"a\u4e2db"), &used), "a?b");
  EXPECT_TRUE(used);
  EXPECT_EQ(ToBytes(1252, W(u"abc"), &used), "abc");
  EXPECT_FALSE(used);
  Wide lone;
  lone.push_back(0xD800);
  EXPECT_EQ(ToBytes(932, lone, &used), "?");
  EXPECT_TRUE(used);
  char narrow[8] = {};
  EXPECT_EQ(WideCharToMultiByte(1252, 0, W(u"x\u4e2d").c_str(), -1, narrow, 8, "*", &used), 3);
  EXPECT_EQ(std::string(narrow), "x*");
}

TEST(CodePages, Utf8IllFormedInput) {
  // Each ill-formed part becomes U+FFFD; an encoded surrogate is ill-formed.
  EXPECT_EQ(ToWide(65001, "a\xFF" "b"), W(u"a\ufffdb"));
  EXPECT_EQ(ToWide(65001, "\xC3"), W(u"\ufffd"));
  EXPECT_EQ(ToWide(65001, "\xED\xA0\x80").substr(0, 1), W(u"\ufffd"));
  WCHAR wide[8];
  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(65001, MB_ERR_INVALID_CHARS, "a\xFF", 2, wide, 8), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
  // A lone surrogate written as UTF-8 becomes U+FFFD, or fails when asked to.
  Wide lone = W(u"a");
  lone.push_back(0xDC00);
  EXPECT_EQ(ToBytes(65001, lone), "a\xEF\xBF\xBD");
  char narrow[8];
  SetLastError(0);
  EXPECT_EQ(WideCharToMultiByte(65001, WC_ERR_INVALID_CHARS, lone.data(), 2, narrow, 8, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
}

TEST(CodePages, DoubleBytePagesUndefinedSequences) {
  WCHAR wide[8];
  // 0x85 0x40 lies in an unassigned row of 932.
  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, "\x85\x40", 2, wide, 8), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
  EXPECT_EQ(MultiByteToWideChar(932, 0, "\x85\x40", 2, wide, 8), 1);
  EXPECT_EQ(wide[0], 0x30FB);
}

TEST(CodePages, AnsiPageIsCodePageZero) {
  UINT acp = GetACP();
  EXPECT_EQ(ToWide(CP_ACP, "\xE9"), ToWide(acp, "\xE9"));
  EXPECT_EQ(ToBytes(CP_ACP, W(u"abc")), "abc");
}

}  // namespace
