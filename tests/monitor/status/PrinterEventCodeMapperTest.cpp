/*
 * Checks the table that turns a printer's event words into message ids, first as raw rows and then
 * through the mapper the factory hands out. The table test pins sizes and the id range, so adding
 * or removing a row means changing its counts. The other tests cover exact lookup and the
 * factory's reuse of mappers per family name.
 */
#include "monitor/status/PrinterEventCodeMapper.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

TEST(PrinterEventCodeMapperTable, HoldsTwoHundredDistinctWordsOfKnownIds) {
  int count = 0;
  const PrinterEventCodeRow* rows = GetVjtEventCodeTable(&count);
  ASSERT_EQ(count, 200);
  // Holding std::string compares the text; a set of the char pointers would miss a word listed
  // twice at different addresses.
  std::set<std::string> words;
  std::set<DWORD> ids;
  for (int i = 0; i < count; ++i) {
    words.insert(rows[i].word);
    ids.insert(rows[i].messageId);
    EXPECT_EQ(rows[i].zero, 0u);
    EXPECT_GE(rows[i].messageId, 14006u) << rows[i].word;
    EXPECT_LE(rows[i].messageId, 14304u) << rows[i].word;
  }
  EXPECT_EQ(words.size(), 200u);
  EXPECT_EQ(ids.size(), 110u);  // several words share an id
  auto mapper = GetEventCodeMapper(OString("VJT"));
  ASSERT_TRUE(mapper);
  EXPECT_EQ(mapper->GetCount(), 200);
}

TEST(PrinterEventCodeMapper, MapsWordsExactly) {
  auto mapper = GetEventCodeMapper(OString("VJT"));
  ASSERT_TRUE(mapper);
  const struct {
    const char* word;
    bool found;
    DWORD id;
  } cases[] = {
      {"RibbonBreak", true, 14022},
      {"RibbonBreakPPPI", true, 14022},
      {"LabelStockAbsent", true, 14006},
      {"MixerTankOutOfRangeError", true, 14304},
      {"Abort", true, 14241},
      {"PowerFailure", true, 14065},
      {"ribbonbreak", false, 0},
      {" RibbonBreak", false, 0},
      {"RibbonBreak\r\n", false, 0},
      {"", false, 0},
      {"Unknown", false, 0},
  };
  for (const auto& c : cases) {
    // A preset value that is no expected id shows that a failed lookup leaves the output
    // untouched.
    DWORD id = 0xDEAD;
    EXPECT_EQ(mapper->Map(OString(c.word), &id), c.found) << c.word;
    EXPECT_EQ(id, c.found ? c.id : 0xDEADu) << c.word;
  }
}

TEST(PrinterEventCodeMapper, FactoryKnowsOneFamilyAndKeepsWhatItMade) {
  auto first = GetEventCodeMapper(OString("VJT"));
  auto second = GetEventCodeMapper(OString("VJT"));
  ASSERT_TRUE(first);
  EXPECT_EQ(first.get(), second.get());
  // Looked up by the name as given: a spelling of its own gets a mapper of its own, an equal one.
  auto lower = GetEventCodeMapper(OString("vjt"));
  ASSERT_TRUE(lower);
  EXPECT_NE(lower.get(), first.get());
  EXPECT_EQ(lower->GetCount(), 200);
  // The family is matched without regard to case, but the kept mappers are keyed by exact
  // spelling.
  EXPECT_EQ(lower.get(), GetEventCodeMapper(OString("vjt")).get());
  EXPECT_FALSE(GetEventCodeMapper(OString("")));
  EXPECT_FALSE(GetEventCodeMapper(OString("abc")));
  EXPECT_FALSE(GetEventCodeMapper(OString("VJTX")));
}
