#include <gtest/gtest.h>

#include <string>

#include "platform/testing.h"
#include "xpml/web/HttpResponse.h"

namespace {

class HttpResponseControls : public ::testing::Test {
 protected:
  void TearDown() override { tarvole_testing::ResetSystemTime(); }
};

std::string DateLine(HttpResponse& response) {
  response.AddStandardHeaders();
  OBuffer<unsigned char> out;
  EXPECT_TRUE(response.Serialize(out));
  const std::string text((const char*)out.data, out.count);
  const size_t start = text.find("\r\nDate: ");
  if (start == std::string::npos) return text;
  return text.substr(start + 2, text.find("\r\n", start + 2) - start - 2);
}

// The Date follows the system's clock, not the machine's: a wall clock the stand-in holds
// elsewhere shows in the response, weekday included.
TEST_F(HttpResponseControls, TheDateFollowsTheSystemClock) {
  struct Case {
    SYSTEMTIME utc;
    const char* line;
  };
  const Case cases[] = {
      {{2031, 5, 0, 6, 7, 8, 9, 0}, "Date: Tue, 06 May 2031 07:08:09 GMT"},
      {{1999, 12, 0, 31, 23, 59, 58, 999}, "Date: Fri, 31 Dec 1999 23:59:58 GMT"},
  };
  for (const Case& c : cases) {
    tarvole_testing::SetSystemTime(c.utc);
    HttpResponse response;
    EXPECT_EQ(c.line, DateLine(response));
  }
}

}  // namespace
