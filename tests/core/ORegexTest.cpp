// Pattern matching with PCRE2 (16-bit) and the limits that keep a pathological pattern from
// holding the thread: natively and in the Windows build.
#include <gtest/gtest.h>

#include <string>

#include "core/OTextUtilities.h"

namespace {

bool Match(const std::string& text, const std::string& pattern) {
  return RegexMatch(OString(text.c_str()), OString(pattern.c_str()));
}

class ORegexTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef TARVOLE_HAVE_PCRE2
    GTEST_SKIP() << "built without the regular-expression library";
#endif
  }
};

TEST_F(ORegexTest, MatchesPerlSyntaxAnywhereInTheText) {
  struct Case {
    const char* text;
    const char* pattern;
    bool match;
  } cases[] = {
      {"PRINTER READY", "READY", true},
      {"line1\nline2", "line1.line2", true},  // a dot matches a line break
      {"abc", "^b", false},
      {"abc", "B", false},
      {"abc", "(?i)B", true},
      {"status=12", "status=\\d+$", true},
      {"abc", "(", false},  // does not compile
      {"", "", true},
      {"", "x", false},
  };
  for (const Case& c : cases) EXPECT_EQ(Match(c.text, c.pattern), c.match) << c.text << " ~ " << c.pattern;

  const WCHAR wideText[] = {'x', 0x263A, 'y', 0};
  const WCHAR widePattern[] = {0x263A, 'y', 0};
  EXPECT_TRUE(RegexMatch(OString(wideText), OString(widePattern)));
  const WCHAR otherPattern[] = {0x263B, 0};
  EXPECT_FALSE(RegexMatch(OString(wideText), OString(otherPattern)));
}

// Each text below does match its pattern; only the work needed to find the match differs. Past a
// limit the answer is no match, and the same pattern on a smaller text still matches.
TEST_F(ORegexTest, LimitReachedIsNoMatch) {
  std::string manyGroups;
  for (int i = 0; i < 300; ++i) manyGroups += "(x)?";
  struct Case {
    const char* limit;
    std::string pattern;
    std::string small;
    std::string large;
  } cases[] = {
      // Exponential backtracking in the first branch before the second one matches.
      {"match", "^(?:(a+)+y|a+z)", std::string(12, 'a') + "z", std::string(24, 'a') + "z"},
      // One level of backtracking per repetition.
      {"depth", "^(a|aa)*c", std::string(2000, 'a') + "c", std::string(20000, 'a') + "c"},
      // Few levels, but each holds every capture group's offsets.
      {"heap", manyGroups + "(a|aa)*c", std::string(500, 'a') + "c", std::string(2000, 'a') + "c"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(Match(c.small, c.pattern)) << c.limit;
    EXPECT_FALSE(Match(c.large, c.pattern)) << c.limit;
  }
  // A plain no-match with catastrophic backtracking ends too, and so does one a level deep per
  // character of a long text.
  EXPECT_FALSE(Match(std::string(40, 'a') + "!", "^(a+)+$"));
  EXPECT_FALSE(Match(std::string(100000, 'a') + "b", "^(a|aa)*c"));
}

}  // namespace
