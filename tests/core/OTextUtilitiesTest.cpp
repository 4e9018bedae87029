// Decimal reading, fractions, language codes, patterns, hexadecimal, entities, Base64, lengths.
#include "core/OTextUtilities.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks text conversions against tables that pair an input with the exact result expected. A loop
// feeds the rows to the function under test, and rows at the edges fix where it saturates,
// truncates or refuses. The tests share no state, so they can run in any order. Small helpers turn
// the library's strings and buffers into std::string, so that a mismatch prints readable text; a
// null narrow pointer becomes "" there, since std::string must not be built from null.
std::string Narrow(const OString& s) { return s.GetNarrow() ? s.GetNarrow() : ""; }

OBuffer<unsigned char> Bytes(const std::string& s) {
  return OBuffer<unsigned char>(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

// Uses the stored count, so the buffer needs no terminating zero and an unexpected zero byte would
// show up as a mismatch.
std::string Text(const OBuffer<unsigned char>& b) {
  return std::string(reinterpret_cast<const char*>(b.data), b.count);
}

// White space, then one sign, then digits up to the first other character: "- 1" gives 0 because
// the space comes where a digit is needed. The minimum is written as -2147483647 - 1 because
// 2147483648 does not fit an int literal.
TEST(OTextUtilitiesTest, AsciiToIntSaturates) {
  struct Case {
    const char* text;
    INT32 value;
  } cases[] = {
      {" 42abc", 42},
      {"abc", 0},
      {"", 0},
      {"-5", -5},
      {"+7", 7},
      {"\t\n-0012x", -12},
      {"- 1", 0},
      {"2147483647", 2147483647},
      {"2147483648", 2147483647},
      {"99999999999999999999", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"-2147483649", -2147483647 - 1},
      {"-99999999999999999999", -2147483647 - 1},
  };
  for (const Case& c : cases) EXPECT_EQ(AsciiToInt(c.text), c.value) << c.text;
  EXPECT_EQ(AsciiToInt(nullptr), 0);
}

// The rows fit a / 0xFFFFFFFF * b rounded to nearest, with 0xFFFFFFFF standing for one whole.
// 0xFFFFFFFE * 3 is just under 3 and gives 3, while 0x7FFFFFFF * 3 is just under 1.5 and gives 1.
// The row with 0xFFFFFFFF twice rules out a plain shift by 32 bits, which would give 0xFFFFFFFE.
TEST(OTextUtilitiesTest, MulFraction32) {
  struct Case {
    DWORD a, b, r;
  } cases[] = {
      {0x80000000u, 10, 5}, {0xFFFFFFFFu, 10, 10}, {10, 0xFFFFFFFFu, 10}, {0, 12345, 0},
      {12345, 0, 0},        {0xFFFFFFFEu, 3, 3},   {0x7FFFFFFFu, 3, 1},   {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu},
      {0x55555555u, 3, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(MulFraction32(c.a, c.b), c.r) << std::hex << c.a << " " << c.b;
}

// Case is ignored and whatever is not recognised, null included, falls back to "enu". The rows
// also fix less obvious outcomes: "jpn" is recognised but "ja" is not, and "zh-TW" falls back
// while "zhh" and "zhm" give "cht".
TEST(OTextUtilitiesTest, LanguageCodeTo3Letter) {
  struct Case {
    const char* code;
    const char* result;
  } cases[] = {
      {"pt-BR", "ptb"}, {"PTG", "ptg"},   {"ZHH", "cht"}, {"zh-TW", "enu"}, {"xx", "enu"},    {"", "enu"},
      {"chs", "chs"},   {"zhi", "chs"},   {"zhm", "cht"}, {"cs-CZ", "csy"}, {"DA", "dan"},    {"de", "deu"},
      {"el", "ell"},    {"en-US", "enu"}, {"es", "esp"},  {"fi", "fin"},    {"fr-CA", "fra"}, {"hu", "hun"},
      {"it", "ita"},    {"jpn", "jpn"},   {"ja", "enu"},  {"ko", "kor"},    {"nl", "nld"},    {"no", "nor"},
      {"pl", "plk"},    {"ru", "rus"},    {"sv", "sve"},  {"th", "tha"},    {"tr", "trk"},    {"p", "enu"},
  };
  for (const Case& c : cases) EXPECT_STREQ(LanguageCodeTo3Letter(c.code), c.result) << c.code;
  EXPECT_STREQ(LanguageCodeTo3Letter(nullptr), "enu");
}

// Digits are taken in pairs from the highest byte down, so "12" is 0x12000000 and not 0x12. A lone
// last digit is dropped ("123"), a pair that is not hexadecimal leaves its byte zero but keeps its
// place ("zz11"), and digits after the eighth are ignored.
TEST(OTextUtilitiesTest, ParseHexDword) {
  struct Case {
    const char* text;
    DWORD value;
  } cases[] = {
      {"0A1b2C3d", 0x0A1B2C3D},   {"12", 0x12000000},   {"", 0},  {"123", 0x12000000},
      {"FFFFFFFF99", 0xFFFFFFFF}, {"zz11", 0x00110000}, {"1", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseHexDword(c.text), c.value) << c.text;
  EXPECT_EQ(ParseHexDword(nullptr), 0u);
}

TEST(OTextUtilitiesTest, Entities) {
  struct Case {
    const char* text;
    const char* result;
  } xpml[] = {
      {"%amp;lt;", "&lt;"},
      {"%apos;x%apos;", "'x'"},
      {"%lt;a%amp;b", "<a&b"},
      {"plain", "plain"},
  };
  // The first row shows that output is not scanned again: "%amp;" becomes '&', and the "&lt;" this
  // forms stays as it is.
  for (const Case& c : xpml) EXPECT_EQ(Narrow(UnescapeXpmlEntities(OString(c.text))), c.result) << c.text;

  // Decimal references up to 255 become one byte, and zero adds nothing. Other terminated
  // entities, among them "&apos;" and hexadecimal references, become '?'. The ten-byte limit
  // counts the '&': "&#9999999;" has nine bytes before its ';' and gives '?', one more digit and
  // the text is copied. An entity still open at the end of the text is dropped, as in "x&".
  Case xml[] = {
      {"a&amp;b&#65;&#300;&apos;&x", "a&bA??"},
      {"&lt;&gt;&quot;", "<>\""},
      {"&#0;x", "x"},
      {"&#;&#x41;&#6a;", "???"},
      {"&#255;", "\xFF"},
      {"a&b&amp;", "a&b&"},                // a further '&' copies what was collected
      {"&abcdefghijk;", "&abcdefghijk;"},  // ten bytes without ';' are copied
      {"&abcdefgh;", "?"},
      {"x&", "x"},
      {"&#9999999;", "?"},
      {"&#99999999;", "&#99999999;"},  // ten bytes before the ';'
  };
  for (const Case& c : xml) EXPECT_EQ(Narrow(UnescapeXml(OString(c.text))), c.result) << c.text;
}

TEST(OTextUtilitiesTest, Base64BothWays) {
  struct Case {
    const char* raw;
    const char* text;
  } cases[] = {
      {"", ""},
      {"a", "YQ=="},
      {"ab", "YWI="},
      {"abc", "YWJj"},
      {"abcd", "YWJjZA=="},
      {"ABC", "QUJD"},
      {"\xFF\xFE\xFD", "//79"},
      {"any carnal pleasure.", "YW55IGNhcm5hbCBwbGVhc3VyZS4="},
  };
  for (const Case& c : cases) {
    // Encoding replaces the buffer's content, so b holds the raw bytes before the call and the
    // Base64 text after it.
    OBuffer<unsigned char> b = Bytes(c.raw);
    EXPECT_TRUE(Base64Encode(b));
    EXPECT_EQ(Text(b), c.text);
    OBuffer<unsigned char> in = Bytes(c.text), out;
    EXPECT_TRUE(Base64Decode(in, out)) << c.text;
    EXPECT_EQ(Text(out), c.raw);
  }
  // Groups cut short without padding, and decoding that ends at the first '='.
  struct Lenient {
    // Two characters left over give one byte and three give two.
    const char* text;
    const char* raw;
  } lenient[] = {
      {"YQ", "a"}, {"YWI", "ab"}, {"YQ==YWJj", "a"}, {"=abc", ""}, {"YWJj=", "abc"},
  };
  for (const Lenient& c : lenient) {
    OBuffer<unsigned char> in = Bytes(c.text), out;
    EXPECT_TRUE(Base64Decode(in, out)) << c.text;
    EXPECT_EQ(Text(out), c.raw) << c.text;
  }
  // Not Base64: false, and out is left as it was.
  for (const char* bad : {"Y", "YWJjZ", "YW*j", "YWJj\r\n", "Y===", "\x80\x81\x82\x83"}) {
    // A single character left over carries only 6 bits, too few for a byte, so "Y", "YWJjZ" and
    // "Y===" fail. Line ends are refused too, not skipped.
    OBuffer<unsigned char> in = Bytes(bad), out = Bytes("keep");
    EXPECT_FALSE(Base64Decode(in, out)) << bad;
    EXPECT_EQ(Text(out), "keep");
  }
  // The same buffer in and out.
  OBuffer<unsigned char> same = Bytes("YWJjZA==");
  // Guards against a decoder that clears or overwrites its output before it has finished reading
  // the input.
  EXPECT_TRUE(Base64Decode(same, same));
  EXPECT_EQ(Text(same), "abcd");

  char sz[8];
  // Starts at a wrong length, so the comparison passes only if the call stores the real one, 4.
  size_t cch = 99;
  Base64EncodeBytes(reinterpret_cast<const unsigned char*>("ab"), 2, sz, &cch);
  EXPECT_EQ(std::string(sz, cch), "YWI=");
}

// Results count 1/10000 mm, so an inch is 254000 and a mil 254. Extra decimals are cut: inches and
// millimetres keep three (1.2345 mm gives 12340), centimetres four. Points are rounded: 1.5 *
// 254000 / 72 = 5291.67 gives 5292. Saturation can start before the product overflows: 8453 in is
// multiplied out, but 8454 in already gives 0x7FFFFFFF although 8454 * 254000 = 2147316000 would
// fit.
TEST(OTextUtilitiesTest, ParseLengthUnits) {
  struct Case {
    const char* text;
    bool ok;
    INT32 value;
  } cases[] = {
      {"1 in", true, 254000},
      {"2.5mm", true, 25000},
      {"1cm", true, 100000},
      {"10 mils", true, 2540},
      {"72 pt", true, 254000},
      {"1.5 pt", true, 5292},
      {"8454 in", true, 0x7FFFFFFF},
      {"0 mm", true, 0},
      {"5 furlongs", false, 0},
      {"mm", false, 0},
      {"12", false, 0},
      {"", false, 0},
      // inches: a unit that begins with "in"
      {"2 inches", true, 508000},
      {"1 IN", true, 254000},
      {"8453 in", true, 8453 * 254000},
      {"-8454 in", true, static_cast<INT32>(0x80000000u)},
      {"1.0005 in", true, 254000},
      {"0.001in", true, 254},
      {"8454.66 in", true, 0x7FFFFFFF},
      {"-0.5 in", true, -127000},
      // millimetres and centimetres
      {"214747 mm", true, 2147470000},
      {"214748 mm", true, 0x7FFFFFFF},
      {"-214748 MM", true, static_cast<INT32>(0x80000000u)},
      {"1.2345 mm", true, 12340},
      {"21474 cm", true, 2147400000},
      {"21475 cm", true, 0x7FFFFFFF},
      {"1.23456 cm", true, 123450},
      {"-1.5cm", true, -150000},
      {"214748.364 mm", true, 0x7FFFFFFF},
      // mils: a fraction is dropped
      {"1.9 mils", true, 254},
      {"8454660 mils", true, 0x7FFFFFFF},
      {"8454659 Mils", true, 8454659 * 254},
      // points
      {"1 pts", true, 3528},
      {"2 point", true, 7056},
      {"3 Points", true, 10583},
      {"608688 pt", true, 0x7FFFFFFF},
      {"-608688 pt", true, static_cast<INT32>(0x80000000u)},
      // beyond 32 bits: saturated, never wrapped
      {"99999999999 cm", true, 0x7FFFFFFF},
      {"-99999999999 cm", true, static_cast<INT32>(0x80000000u)},
      {"300000000 cm", true, 0x7FFFFFFF},
      {"99999999999.5 in", true, 0x7FFFFFFF},
      {"99999999999.5 pt", true, 0x7FFFFFFF},
      {"-99999999999.5 pt", true, static_cast<INT32>(0x80000000u)},
      {"608742.5 pt", true, 0x7FFFFFFF},
      // white space and the number's run
      {" \t3mm\r\n", true, 30000},
      {"3 \t mm", true, 30000},
      {"+4mm", true, 40000},
      {".5mm", true, 5000},
      {"1.5.7 mm", true, 15000},
      {"+-3 mm", true, 0},
      {"3 m m", false, 0},
  };
  for (const Case& c : cases) {
    // A value no row expects, which proves that a failed parse also writes its result, 0.
    INT32 value = 12345;
    EXPECT_EQ(ParseLength(value, OString(c.text)), c.ok) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
}

TEST(OTextUtilitiesTest, LengthSteps) {
  OString number, unit;
  SplitNumberAndUnit(OString("  -1.5  pt "), number, unit);
  EXPECT_EQ(Narrow(number), "-1.5");
  EXPECT_EQ(Narrow(unit), "pt");
  // The second argument is the number of decimals kept, and the result is scaled by that power of
  // ten: -0.25 with 3 gives -250. Missing decimals count as zeros, surplus ones are cut, and a
  // foreign character ends the number.
  EXPECT_EQ(ParseFixedPoint(OString("-0.25"), 3), -250);
  EXPECT_EQ(ParseFixedPoint(OString("12.3x4"), 3), 12300);
  EXPECT_EQ(ParseFixedPoint(OString(".5"), 2), 50);
  EXPECT_EQ(ParseFixedPoint(OString("7.9"), 0), 7);
  EXPECT_TRUE(IsPointUnit(OString("POINTS")));
  EXPECT_FALSE(IsPointUnit(OString("p")));
  // Point units must match as a whole word, unlike inches, where a unit need only begin with "in".
  EXPECT_FALSE(IsPointUnit(OString("pointy")));
}

}  // namespace
