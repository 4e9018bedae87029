// Code pages, case mapping, lstr functions and the wsprintf dialect, as Windows gives them.
// Runs natively against the stand-in and under Wine against Windows' own functions.
#include "platform/win32.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using Wide = std::basic_string<WCHAR>;

// Copies unit by unit because WCHAR need not be the same type as char16_t. It stops at the first
// zero, so text with an embedded zero cannot be built this way.
Wide W(const char16_t* s) {
  Wide out;
  for (; *s; ++s) out.push_back(static_cast<WCHAR>(*s));
  return out;
}

// Bytes -> UTF-16 with the two-call protocol; the result holds what was written, terminator included.
Wide ToWide(UINT cp, const std::string& bytes, DWORD flags = 0) {
  // The explicit length means a terminator is converted only when bytes contains one. Empty input
  // has length 0, which the call refuses, so it counts as a test failure here.
  int n = MultiByteToWideChar(cp, flags, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  EXPECT_GT(n, 0) << "code page " << cp << " error " << GetLastError();
  Wide out(static_cast<size_t>(n > 0 ? n : 0), 0);
  if (n > 0) {
    EXPECT_EQ(MultiByteToWideChar(cp, flags, bytes.data(), static_cast<int>(bytes.size()), &out[0], n), n);
  }
  return out;
}

// The reverse of ToWide. Flags of 0 let unmappable characters be replaced instead of failing.
// usedDefault goes to both calls and must stay null for UTF-8, which rejects it.
std::string ToBytes(UINT cp, const Wide& wide, BOOL* usedDefault = nullptr) {
  int n = WideCharToMultiByte(cp, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, usedDefault);
  EXPECT_GT(n, 0) << "code page " << cp << " error " << GetLastError();
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) {
    EXPECT_EQ(WideCharToMultiByte(cp, 0, wide.data(), static_cast<int>(wide.size()), &out[0], n, nullptr, usedDefault),
              n);
  }
  return out;
}

// One text in both forms. The units are UTF-16, so a character beyond U+FFFF takes two entries,
// and bytes ends at its first zero.
struct RoundTrip {
  UINT codePage;
  const char* bytes;
  std::vector<unsigned> units;
};

// Each case is checked in both directions, so a new entry must map back to the very same bytes. In
// the 932 case six bytes become four units, as the last two characters take two bytes each.
TEST(CodePages, RoundTripsByPage) {
  const RoundTrip cases[] = {
      // 1252 including its five undefined bytes, which Windows keeps as the C1 controls.
      {1252, "A\x80\x81\x8D\x8F\x90\x9D\x9F\xE9\xFF", {0x41, 0x20AC, 0x81, 0x8D, 0x8F, 0x90, 0x9D, 0x178, 0xE9, 0xFF}},
      // 932: ASCII, half-width katakana, a double-byte kanji and hiragana.
      {932, "a\xB1\x93\xFA\x82\xA0", {0x61, 0xFF71, 0x65E5, 0x3042}},
      {936, "\xD6\xD0\xCE\xC4", {0x4E2D, 0x6587}},
      {949, "\xC7\xD1\xB1\xDB", {0xD55C, 0xAE00}},
      {950, "\xA4\xA4\xA4\xE5", {0x4E2D, 0x6587}},
      // UTF-8 with a supplementary character.
      {65001, "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", {0x61, 0xE9, 0x4E2D, 0xD83D, 0xDE00}},
  };
  for (const auto& c : cases) {
    // ToWide and ToBytes report failures from their own lines; the trace adds which page was being
    // tried.
    SCOPED_TRACE(c.codePage);
    Wide expected;
    for (unsigned u : c.units) expected.push_back(static_cast<WCHAR>(u));
    EXPECT_EQ(ToWide(c.codePage, c.bytes), expected);
    EXPECT_EQ(ToBytes(c.codePage, expected), std::string(c.bytes));
  }
}

// Every output size short of the whole text fails and writes inside the buffer only (each buffer
// is a block of exactly that size, so a write past it shows under the address sanitizer).
TEST(CodePages, ShortBuffersOnEveryPage) {
  // Some literals are split because a hex escape takes in every hex digit that follows: \xD0
  // directly before b would be read as one longer escape.
  struct Sample {
    UINT codePage;
    const char* bytes;
  } samples[] = {
      {1252, "A\x80\xE9\xFF"},
      {932, "a\xB1\x93\xFA\x82\xA0"},
      {936,
       "\xD6\xD0"
       "b\xCE\xC4"},
      {949, "\xC7\xD1\xB1\xDB"},
      {950,
       "\xA4\xA4"
       "c\xA4\xE5"},
      {1361,
       "\x88\x61"
       "d"},
      {65001, "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"},
      {54936, "\xD6\xD0\x81\x30\x81\x30\x94\x39\xFC\x36"},
  };
  for (const Sample& sample : samples) {
#ifdef _WIN32
    if (sample.codePage == 54936) continue;  // Wine has no code page 54936
#endif
    SCOPED_TRACE(sample.codePage);
    const int bytes = static_cast<int>(std::strlen(sample.bytes));
    // Asks for the full size first; the loops below then try each smaller one. The 932 sample has
    // 6 bytes and 4 units, so unit sizes 1 to 3 and byte sizes 1 to 5 must fail.
    const int units = MultiByteToWideChar(sample.codePage, 0, sample.bytes, bytes, nullptr, 0);
    ASSERT_GT(units, 0);
    Wide wide(static_cast<size_t>(units), 0);
    ASSERT_EQ(MultiByteToWideChar(sample.codePage, 0, sample.bytes, bytes, &wide[0], units), units);
    // Starts at 1 because a size of 0 is a query and would succeed.
    for (int size = 1; size < units; ++size) {
#ifdef _WIN32
      // Wine answers the units before a surrogate pair that does not fit, as if they were all.
      if (sample.codePage == 65001 && size == units - 1) continue;
#endif
      std::unique_ptr<WCHAR[]> out(new WCHAR[static_cast<size_t>(size)]);
      SetLastError(0);
      EXPECT_EQ(MultiByteToWideChar(sample.codePage, 0, sample.bytes, bytes, out.get(), size), 0) << size;
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER)) << size;
    }
    // Relies on the sample mapping back to exactly its own bytes; otherwise a size below bytes
    // might be enough.
    for (int size = 1; size < bytes; ++size) {
      std::unique_ptr<char[]> out(new char[static_cast<size_t>(size)]);
      SetLastError(0);
      EXPECT_EQ(WideCharToMultiByte(sample.codePage, 0, wide.data(), units, out.get(), size, nullptr, nullptr), 0)
          << size;
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER)) << size;
    }
  }
}

TEST(CodePages, TerminatorCountsWithMinusOne) {
  WCHAR wide[8];
  SetLastError(0);
  // A length of -1 reads up to the terminator and converts it too, giving 4 for three letters.
  // With an explicit 3 nothing is appended.
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc", -1, nullptr, 0), 4);
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc", -1, wide, 8), 4);
  EXPECT_EQ(wide[3], 0);
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc", 3, wide, 8), 3);
  char narrow[8];
  EXPECT_EQ(WideCharToMultiByte(1252, 0, wide, 3, narrow, 8, nullptr, nullptr), 3);
  // The temporary from W lives until the whole statement ends, so its pointer stays valid during
  // the call. The result is two bytes for the character and one for the terminator.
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
  // The same call with one more byte of room succeeds, so the size alone caused the failure above.
  EXPECT_EQ(WideCharToMultiByte(932, 0, W(u"\u65e5").c_str(), 1, narrow, 2, nullptr, nullptr), 2);
}

TEST(CodePages, InvalidArgumentsAndFlags) {
  WCHAR wide[4];
  char narrow[4];
  struct Case {
    int result;
    DWORD error;
  };
  // The conversion runs while the arguments are evaluated, so its error code is already set when
  // the body reads it. A call made in between could overwrite that code.
  auto check = [](int result, DWORD error, const char* what) {
    EXPECT_EQ(result, 0) << what;
    EXPECT_EQ(GetLastError(), error) << what;
  };
  SetLastError(0);
  check(MultiByteToWideChar(1252, 0, nullptr, 3, wide, 4), ERROR_INVALID_PARAMETER, "null source");
  check(MultiByteToWideChar(1252, 0, "abc", 0, wide, 4), ERROR_INVALID_PARAMETER, "zero length");
  // A null buffer is valid only with a size of 0, as a size query; with a size of 4 it is an
  // error.
  check(MultiByteToWideChar(1252, 0, "abc", 3, nullptr, 4), ERROR_INVALID_PARAMETER, "null buffer");
  check(MultiByteToWideChar(1252, 0, "abc", 3, wide, -1), ERROR_INVALID_PARAMETER, "negative size");
  check(MultiByteToWideChar(12345, 0, "abc", 3, wide, 4), ERROR_INVALID_PARAMETER, "unknown page");
  check(MultiByteToWideChar(1252, 0x1000, "abc", 3, wide, 4), ERROR_INVALID_FLAGS, "unknown flag");
  check(WideCharToMultiByte(1252, 0, nullptr, 3, narrow, 4, nullptr, nullptr), ERROR_INVALID_PARAMETER, "null");
  check(WideCharToMultiByte(1252, 0, W(u"abc").c_str(), 0, narrow, 4, nullptr, nullptr), ERROR_INVALID_PARAMETER,
        "zero length");
}

// The rules Microsoft documents for UTF-8 and for WC_ERR_INVALID_CHARS; Wine accepts these calls.
TEST(CodePages, DocumentedFlagRules) {
#ifdef _WIN32
  // The skip returns from the test, so the rest still has to compile in the Windows build but does
  // not run there.
  GTEST_SKIP() << "Wine does not enforce the documented flag rules";
#endif
  WCHAR wide[4];
  char narrow[4];
  auto check = [](int result, DWORD error, const char* what) {
    EXPECT_EQ(result, 0) << what;
    EXPECT_EQ(GetLastError(), error) << what;
  };
  check(MultiByteToWideChar(65001, MB_PRECOMPOSED, "abc", 3, wide, 4), ERROR_INVALID_FLAGS, "UTF-8 flag");
  BOOL used = FALSE;
  check(WideCharToMultiByte(65001, 0, W(u"abc").c_str(), 3, narrow, 4, nullptr, &used), ERROR_INVALID_PARAMETER,
        "UTF-8 used-default flag");
  // UTF-8 can encode every character, so it takes neither a default character nor the flag that
  // reports its use; each alone is refused.
  check(WideCharToMultiByte(65001, 0, W(u"abc").c_str(), 3, narrow, 4, "?", nullptr), ERROR_INVALID_PARAMETER,
        "UTF-8 default char");
  check(WideCharToMultiByte(1252, WC_ERR_INVALID_CHARS, W(u"abc").c_str(), 3, narrow, 4, nullptr, nullptr),
        ERROR_INVALID_FLAGS, "strict on a single-byte page");
}

TEST(CodePages, Gb18030) {
#ifdef _WIN32
  GTEST_SKIP() << "Wine has no code page 54936";
#endif
  // Two-byte, four-byte in the BMP and four-byte outside it (a surrogate pair).
  const std::string bytes = "\xD6\xD0\x81\x30\x81\x30\x94\x39\xFC\x36";
  Wide wide;
  // The ten bytes split into 2, 4 and 4 and give 1, 1 and 2 units.
  for (unsigned u : {0x4E2Du, 0x80u, 0xD83Du, 0xDE00u}) wide.push_back(static_cast<WCHAR>(u));
  EXPECT_EQ(ToWide(54936, bytes), wide);
  EXPECT_EQ(ToBytes(54936, wide), bytes);
  WCHAR out[4];
  SetLastError(0);
  // Passes the second half of the surrogate pair alone. With the strict flag it fails instead of
  // being replaced. The four WCHARs serve here as eight bytes of output.
  EXPECT_EQ(WideCharToMultiByte(54936, WC_ERR_INVALID_CHARS, wide.data() + 3, 1, reinterpret_cast<char*>(out), 8,
                                nullptr, nullptr),
            0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
}

// Windows' private-use rows and single bytes of the double-byte pages.
TEST(CodePages, DoubleByteWindowsAdditions) {
  // Each entry is a single UTF-16 unit made from one or two bytes. U+E000 appears for four pages
  // with different bytes, so the way back depends on the page.
  struct Case {
    UINT codePage;
    const char* bytes;
    unsigned unit;
  } cases[] = {
      {932, "\xA0", 0xF8F0},     {932, "\xFF", 0xF8F3},     {932, "\xF0\x40", 0xE000},
      {936, "\x80", 0x20AC},     {936, "\xAA\xA1", 0xE000}, {949, "\xC9\xA1", 0xE000},
      {950, "\x85\x40", 0xF12C}, {950, "\xFA\x40", 0xE000}, {1361, "\x81", 0x81},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    Wide expected(1, static_cast<WCHAR>(c.unit));
    EXPECT_EQ(ToWide(c.codePage, c.bytes), expected);
    EXPECT_EQ(ToBytes(c.codePage, expected), std::string(c.bytes));
  }
}

TEST(CodePages, UnmappableCharactersUseTheDefault) {
  BOOL used = FALSE;
  // A CJK character has no place in 1252, nor a lone surrogate.
  EXPECT_EQ(ToBytes(1252, W(u"a\u4e2db"), &used), "a?b");
  // The flag is written on every call: it becomes true here and is reset to false by the plain
  // text that follows.
  EXPECT_TRUE(used);
  EXPECT_EQ(ToBytes(1252, W(u"abc"), &used), "abc");
  EXPECT_FALSE(used);
  Wide lone;
  lone.push_back(0xD800);
  EXPECT_EQ(ToBytes(932, lone, &used), "?");
  EXPECT_TRUE(used);
  char narrow[8] = {};
  // The caller's own default character replaces the question mark. The count of 3 is x, the star
  // and the terminator.
  EXPECT_EQ(WideCharToMultiByte(1252, 0, W(u"x\u4e2d").c_str(), -1, narrow, 8, "*", &used), 3);
  EXPECT_EQ(std::string(narrow), "x*");
}

TEST(CodePages, Utf8IllFormedInput) {
  // Each ill-formed part becomes U+FFFD; an encoded surrogate is ill-formed.
  EXPECT_EQ(ToWide(65001,
                   "a\xFF"
                   "b"),
            W(u"a\ufffdb"));
  // A lead byte whose continuation is missing gives one replacement character.
  EXPECT_EQ(ToWide(65001, "\xC3"), W(u"\ufffd"));
  // Only the first unit is compared, so the test does not fix how many replacements the three
  // bytes produce.
  EXPECT_EQ(ToWide(65001, "\xED\xA0\x80").substr(0, 1), W(u"\ufffd"));
  WCHAR wide[8];
  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(65001, MB_ERR_INVALID_CHARS, "a\xFF", 2, wide, 8), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
  // A lone surrogate written as UTF-8 becomes U+FFFD, or fails when asked to.
  Wide lone = W(u"a");
  lone.push_back(0xDC00);
  // EF BF BD is U+FFFD in UTF-8, so the replacement here is three bytes and not a question mark.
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
  // Without the strict flag the pair is taken as one character and becomes U+30FB, the default of
  // page 932, rather than U+FFFD.
  EXPECT_EQ(MultiByteToWideChar(932, 0, "\x85\x40", 2, wide, 8), 1);
  EXPECT_EQ(wide[0], 0x30FB);
}

TEST(CodePages, AnsiPageIsCodePageZero) {
  UINT acp = GetACP();
  // Compared with whatever page GetACP names, as the system's ANSI page can differ between
  // machines.
  EXPECT_EQ(ToWide(CP_ACP, "\xE9"), ToWide(acp, "\xE9"));
  EXPECT_EQ(ToBytes(CP_ACP, W(u"abc")), "abc");
}

}  // namespace

namespace {

// wvsprintfA takes no buffer size. Its output ends within 1024 characters, terminator included, so
// 1100 is enough. The returned count must equal the text's length, which every format passed
// through here checks as well.
std::string FormatA(const char* fmt, ...) {
  char buf[1100];
  va_list args;
  va_start(args, fmt);
  int n = wvsprintfA(buf, fmt, args);
  va_end(args);
  EXPECT_EQ(n, lstrlenA(buf));
  return buf;
}

TEST(Wsprintf, NarrowFormats) {
  // A pointer is padded to 16 digits, which assumes a 64-bit build.
  EXPECT_EQ(FormatA("%p", reinterpret_cast<void*>(0xABCDEF)), "0000000000ABCDEF");
  EXPECT_EQ(FormatA("%#x|%#X|%x|%X", 255, 255, 0xDEADBEEFu, 0xABCu), "0xff|0XFF|deadbeef|ABC");
  // Precision counts the sign, unlike in C: -5 with %5.3d gives -05 padded to five places, where
  // printf gives -005. A zero with %.0d still prints 0, where printf prints nothing.
  EXPECT_EQ(FormatA("%05d|%-5d|%.3d|%5.3d|%.0d", -42, 7, 5, -5, 0), "-0042|7    |005|  -05|0");
  // The 0x prefix is not counted in the width. Ten with %#05x is padded to 0000a and then
  // prefixed, seven characters in all, where printf gives 0x00a.
  EXPECT_EQ(FormatA("%#5x|%#05x|%-05d", 10, 10, 3), "    0xa|0x0000a|3    ");
  EXPECT_EQ(FormatA("%u|%lu|%d|%i|%ld", 4000000000u, 4000000000u, -1, 12, -7), "4000000000|4000000000|-1|12|-7");
  // The first value needs more than 32 bits, so reading it as a 32-bit argument would lose its
  // leading digit.
  EXPECT_EQ(FormatA("%Ix|%I64d|%I64u", static_cast<size_t>(0x123456789ull), -5ll, 18446744073709551615ull),
            "123456789|-5|18446744073709551615");
  // Precision cuts the text before the width pads it: abc with %5.1s is a after four spaces. The 0
  // flag does not apply to text, which is padded with spaces.
  EXPECT_EQ(FormatA("[%s][%5s][%-5s][%.2s][%5.1s][%05s]", "x", "ab", "ab", "abc", "abc", "ab"),
            "[x][   ab][ab   ][ab][    a][   ab]");
  EXPECT_EQ(FormatA("[%S][%ls][%hs]", TEXT("wide"), TEXT("ls"), "hs"), "[wide][ls][hs]");
  EXPECT_EQ(
      FormatA("[%c][%C][%lc][%hc][%05c][%-3c]", 'c', static_cast<int>(u'C'), static_cast<int>(u'W'), 'h', 'z', 'y'),
      "[c][C][W][h][    z][y  ]");
  // An unknown specifier loses its percent sign and the rest is copied as text. A plus is no flag
  // here, and a minus is not accepted after a 0, so none of these formats uses the argument.
  EXPECT_EQ(FormatA("%%|%q|%+d|%0-5d", 1), "%|q|+d|-5d");
  EXPECT_EQ(FormatA("[%s]", static_cast<char*>(nullptr)), "[(null)]");
  // Wide text passes through the ANSI code page on its way into narrow output, so this expects a
  // page such as 1252, where the letter is the byte E9.
  EXPECT_EQ(FormatA("%S", TEXT("\u00e9")), std::string(1, static_cast<char>(0xE9)));
}

TEST(Wsprintf, WideForm) {
  WCHAR buf[1100];
  // In the wide function %s and %c take wide arguments and %S and %C narrow ones, the reverse of
  // the narrow function. The h and l prefixes fix the width in both.
  int n = wsprintfW(buf, TEXT("[%s][%S][%c][%C][%hs][%ls][%d][%s]"), TEXT("wide"), "narrow", static_cast<int>(u'w'),
                    'n', "hs", TEXT("ls"), -1, static_cast<WCHAR*>(nullptr));
  EXPECT_EQ(Wide(buf), W(u"[wide][narrow][w][n][hs][ls][-1][(null)]"));
  EXPECT_EQ(n, lstrlenW(buf));
  wsprintfW(buf, TEXT("%4.4d|%08X"), 7, 0xBEEFu);
  EXPECT_EQ(Wide(buf), W(u"0007|0000BEEF"));
  wsprintfW(buf, TEXT("%S"), "\xE9");
  EXPECT_EQ(buf[0], 0xE9);
}

TEST(Wsprintf, ShortPrefixTruncates) {
#ifdef _WIN32
  GTEST_SKIP() << "Wine ignores the h prefix of numbers; Microsoft documents it as a short argument";
#endif
  // Only the low 16 bits count: 70000 - 65536 = 4464.
  EXPECT_EQ(FormatA("%hd|%hu", 70000, 70000), "4464|4464");
}

TEST(Wsprintf, ZeroCharacterIsIgnored) {
#ifdef _WIN32
  GTEST_SKIP() << "Wine writes the zero; Microsoft documents that it is ignored";
#endif
  // If the zeros were written, the text would end after a and FormatA's length check would fail
  // too.
  EXPECT_EQ(FormatA("a%cb%hcc", 0, 0), "abc");
}

// A precision bounds the read as well: the text need not be terminated within it.
TEST(Wsprintf, PrecisionBoundsTheRead) {
  // Neither array has a terminator, so each precision must stop the read within three characters.
  // A longer precision here would read past the block.
  std::unique_ptr<char[]> narrow(new char[3]{'a', 'b', 'c'});
  std::unique_ptr<WCHAR[]> wide(new WCHAR[3]{'x', 'y', 'z'});
  EXPECT_EQ(FormatA("[%.3s][%.3S][%.2hs][%.3ls]", narrow.get(), wide.get(), narrow.get(), wide.get()),
            "[abc][xyz][ab][xyz]");
  WCHAR buf[64];
  wsprintfW(buf, TEXT("[%.3s][%.3S][%.1ls][%.3hs]"), wide.get(), narrow.get(), wide.get(), narrow.get());
  EXPECT_EQ(Wide(buf), W(u"[xyz][abc][x][abc]"));
}

TEST(Wsprintf, OutputStopsAt1024WithTerminator) {
  std::string big(1500, 'x');
  // The filler shows where writing ended: 1023 characters, the terminator at index 1023, and index
  // 1024 still untouched.
  std::vector<char> buf(2000, 'Z');
  int n = wsprintfA(buf.data(), "%s", big.c_str());
  EXPECT_EQ(std::strlen(buf.data()), 1023u);
  EXPECT_EQ(buf[1024], 'Z');
#ifndef _WIN32
  // Microsoft: the result is the number of characters stored (Wine answers 1024).
  EXPECT_EQ(n, 1023);
#else
  (void)n;
#endif
  // Literal text counts towards the limit as well: ab and 1021 of the y characters make 1023.
  std::vector<WCHAR> wbuf(2000, u'Z');
  Wide wbig(1500, u'y');
  wsprintfW(wbuf.data(), TEXT("ab%s"), wbig.c_str());
  EXPECT_EQ(lstrlenW(wbuf.data()), 1023);
  EXPECT_EQ(wbuf[1024], u'Z');
}

TEST(CaseMapping, LCMapStringW) {
  const Wide source = W(u"Stra\u00dfe \u0130\u0131\u01c5\u03a3\u03c2\u017f\u00ff\u00b5\u00e9z");
  WCHAR out[64];
  int n = LCMapStringW(LOCALE_USER_DEFAULT, LCMAP_UPPERCASE, source.c_str(), -1, out, 64);
  // The mapping is one to one, so the result has the length of the source plus the terminator;
  // sharp s does not become SS.
  ASSERT_EQ(n, static_cast<int>(source.size()) + 1);
  // Only characters whose mapping maps back change: sharp s, dotless i, title-case digraphs, final
  // sigma, long s and the micro sign keep their case.
  EXPECT_EQ(Wide(out), W(u"STRA\u00dfE \u0130\u0131\u01c5\u03a3\u03c2\u017f\u0178\u00b5\u00c9Z"));
  n = LCMapStringW(LOCALE_INVARIANT, LCMAP_LOWERCASE, source.c_str(), -1, out, 64);
  EXPECT_EQ(Wide(out), W(u"stra\u00dfe \u0130\u0131\u01c5\u03c3\u03c2\u017f\u00ff\u00b5\u00e9z"));
  // Size query, explicit length (no terminator), in place.
  EXPECT_EQ(LCMapStringW(LOCALE_SYSTEM_DEFAULT, LCMAP_UPPERCASE, source.c_str(), -1, nullptr, 0), n);
  EXPECT_EQ(LCMapStringW(LOCALE_USER_DEFAULT, LCMAP_UPPERCASE, source.c_str(), 4, out, 64), 4);
  // Source and destination may be the same buffer for case mapping, because the text never changes
  // length.
  WCHAR inPlace[] = {u'a', u'B', 0};
  EXPECT_EQ(LCMapStringW(LOCALE_USER_DEFAULT, LCMAP_UPPERCASE, inPlace, -1, inPlace, 3), 3);
  EXPECT_EQ(Wide(inPlace), W(u"AB"));
}

TEST(CaseMapping, LCMapStringWErrors) {
  WCHAR out[8];
  const WCHAR* src = TEXT("abcdef");
  struct Case {
    int result;
    DWORD error;
  };
  SetLastError(0);
  EXPECT_EQ(LCMapStringW(LOCALE_USER_DEFAULT, LCMAP_LOWERCASE, src, -1, out, 3), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // Upper and lower case exclude each other, and the call after this one names no mapping at all;
  // both are flag errors.
  EXPECT_EQ(LCMapStringW(LOCALE_USER_DEFAULT, LCMAP_LOWERCASE | LCMAP_UPPERCASE, src, -1, out, 8), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));
  EXPECT_EQ(LCMapStringW(LOCALE_USER_DEFAULT, 0, src, -1, out, 8), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));
  EXPECT_EQ(LCMapStringW(LOCALE_USER_DEFAULT, LCMAP_LOWERCASE, src, 0, out, 8), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(LCMapStringW(0x12345, LCMAP_LOWERCASE, src, -1, out, 8), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(Lstr, CompareLikeWindowsForAscii) {
  // cmp is the result with case and cmpi without. Letters are weighed before case: a sorts before
  // B and Z after a, and only equal letters fall back to lower case first.
  struct Case {
    const char16_t* a;
    const char16_t* b;
    int cmp, cmpi;
  } cases[] = {
      {u"a-b", u"ab", 1, 1},  {u"ab", u"a-c", -1, -1},  {u"a'b", u"ab", 1, 1},   {u"a", u"A", -1, 0},
      {u"ab", u"Ab", -1, 0},  {u"aB", u"Ab", -1, 0},    {u"a", u"B", -1, -1},    {u"", u"a", -1, -1},
      {u"-", u"", 1, 1},      {u"abc", u"ABD", -1, -1}, {u"a b", u"ab", -1, -1}, {u"10", u"9", -1, -1},
      {u"_", u"a", -1, -1},   {u"~", u"+", -1, -1},     {u"+", u"0", -1, -1},    {u"abc", u"abc", 0, 0},
      {u"a\x01", u"a", 1, 1}, {u"Z", u"a", 1, 1},
  };
  for (const auto& c : cases) {
    Wide a = W(c.a), b = W(c.b);
    // Compared with exactly -1, 0 or 1, not just by sign.
    EXPECT_EQ(lstrcmpW(a.c_str(), b.c_str()), c.cmp)
        << std::string(a.begin(), a.end()) << " / " << std::string(b.begin(), b.end());
    EXPECT_EQ(lstrcmpiW(a.c_str(), b.c_str()), c.cmpi)
        << std::string(a.begin(), a.end()) << " / " << std::string(b.begin(), b.end());
    // Narrowing unit by unit works because the cases are ASCII; the narrow functions must then
    // give the same results.
    std::string na(a.begin(), a.end()), nb(b.begin(), b.end());
    EXPECT_EQ(lstrcmpA(na.c_str(), nb.c_str()), c.cmp) << na << " / " << nb;
    EXPECT_EQ(lstrcmpiA(na.c_str(), nb.c_str()), c.cmpi) << na << " / " << nb;
  }
  // Punctuation order of the ASCII range, each sorting before the next.
  const char* order = "'- \t!\"#$%&()*,./:;?@[\\]^_`{|}~+<=>0123456789aAbBzZ";
  // Comparing each character with its neighbour is enough to pin the order of the whole list. The
  // loop ends at the last pair, before the terminator.
  for (size_t i = 0; order[i + 1]; ++i) {
    WCHAR x[2] = {static_cast<WCHAR>(order[i]), 0}, y[2] = {static_cast<WCHAR>(order[i + 1]), 0};
    EXPECT_EQ(lstrcmpW(x, y), -1) << order[i] << order[i + 1];
  }
}

TEST(Lstr, LengthsAndCopies) {
  EXPECT_EQ(lstrlenW(TEXT("abc")), 3);
  // Null counts as empty text, where strlen would have undefined behaviour.
  EXPECT_EQ(lstrlenW(nullptr), 0);
  EXPECT_EQ(lstrlenA("abcd"), 4);
  EXPECT_EQ(lstrlenA(nullptr), 0);
  WCHAR buf[8];
  // The count includes the terminator: 4 copies three characters, and 1 leaves just an empty
  // string.
  EXPECT_EQ(lstrcpynW(buf, TEXT("abcdef"), 4), buf);
  EXPECT_EQ(Wide(buf), W(u"abc"));
  lstrcpynW(buf, TEXT("xyz"), 1);
  EXPECT_EQ(buf[0], 0);
  char nbuf[8];
  lstrcpynA(nbuf, "abcdef", 3);
  EXPECT_EQ(std::string(nbuf), "ab");
  // These two calls take no size, so the buffer must hold the joined text: abcd and its terminator
  // need 5 of the 8 places.
  lstrcpyW(buf, TEXT("ab"));
  lstrcatW(buf, TEXT("cd"));
  EXPECT_EQ(Wide(buf), W(u"abcd"));
  // Converts the buffer in place, so the lower-case call works on this result.
  CharUpperW(buf);
  EXPECT_EQ(Wide(buf), W(u"ABCD"));
  CharLowerW(buf);
  EXPECT_EQ(Wide(buf), W(u"abcd"));
}

}  // namespace
