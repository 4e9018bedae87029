#include <gtest/gtest.h>

#include <string>

#include "xpml/XPML_Document.h"
#include "xpml/elements/XPML_Element_Sleep.h"

namespace {

bool Collect(XPML_Document* document, void* context) {
  static_cast<std::string*>(context)->append((const char*)document->currentText->data,
                                             (size_t)document->currentText->length);
  return true;
}

std::string RunXpml(const std::string& text) {
  XPML_Document document(kRoadHttp);
  std::string output;
  document.SetOutputHandler(Collect, &output);
  EXPECT_TRUE(document.Parse((const BYTE*)text.data(), (INT32)text.size(), nullptr));
  return output;
}

TEST(XPML_Element_SleepTest, PauseAskedForIsCappedAtOneMinute) {
  struct Case {
    const char* time;
    DWORD pause;
  } cases[] = {{"", 0},
               {"0", 0},
               {"x", 0},
               {"-5", 0},
               {"1", 1},
               {"250", 250},
               {" +250ms", 250},
               {"60000", 60000},
               {"60001", 60000},
               {"2147483647", 60000},
               {"99999999999", 60000},
               {"-99999999999", 0}};
  for (const Case& c : cases) EXPECT_EQ(XPML_Element_Sleep::PauseFor(c.time), c.pause) << c.time;
}

// How long the pause lasts is the table above; the clock is not measured here, since a test that
// times a real pause proves nothing on a busy machine.
TEST(XPML_Element_SleepTest, SleepLeavesItsText) {
  EXPECT_EQ(RunXpml("<xpml>a<sleep time='5'>kept</sleep>b</xpml>"), "akeptb");
  EXPECT_EQ(RunXpml("<xpml><sleep time='0'/><sleep time='x'/><sleep/></xpml>"), "");
}

}  // namespace
