// What the web-server entry points log, and how signatures age on the stand-in's clock.
#include "xpml/web/WebServerExports.h"
#include "xpml/web/WebServerHandler.h"
#include "monitor/ZandrelEventLog.h"
#include "tests/support/LogMasks.h"
#include "platform/testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

const WCHAR kClient[] = {'h', 'o', 's', 't', 0};

// The event log and the clock are shared by the whole process, so each test starts by clearing the
// log. The clock is only moved forward and never set back, which is why tests compare differences
// between ticks, not absolute values.
class WebServerHandlerControlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every level, no file log; the sink re-reads its mask once the clock has moved on.
    SetMask(OString("Tarvole_V3_Zandrel"), 0xF07FFFFFu);
    tarvole_testing::MoveClock(10000);
    // Cleared last, so nothing logged during the setup steps can end up in a test's expected
    // lines.
    tarvole_testing::ClearEventLog();
  }

  // Keeps the first string of each record from this one source, in the order of the records, which
  // the exact comparisons below depend on. Narrowing by cast is enough because the expected
  // messages are plain ASCII.
  static std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    for (const auto& record : tarvole_testing::EventLogRecords()) {
      if (record.source != u"Tarvole_V3_Zandrel" || record.strings.empty()) continue;
      std::string line;
      for (char16_t c : record.strings[0]) line += static_cast<char>(c);
      lines.push_back(line);
    }
    return lines;
  }

  // Matches a whole line anywhere in the log, for checks where other lines may lie in between.
  static bool Logged(const std::string& line) {
    std::vector<std::string> lines = Lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  // The path is not one with its own handling, so the request is echoed. The caller owns the
  // returned handle and has to release it.
  static UINT64 Echo(UINT64 server) {
    const std::string request = "GET /log HTTP/1.1\r\n\r\n";
    UINT32 persist = 0;
    return WSIE_HandleServerRequest(server, (const BYTE*)request.data(), (UINT32)request.size(), kClient, 1, &persist);
  }
};

// A failed lookup logs its own line with the handle's type in front, before the entry point adds
// its line. The two prefixes tell which of the two handles could not be resolved.
const std::string kHandlerLookup = "OHandle<unsigned __int64,class WebServerHandler>::GetPointer: ";
const std::string kResponseLookup = "OHandle<unsigned __int64,class ResponseContainer>::GetPointer: ";

TEST_F(WebServerHandlerControlsTest, AServerHandleOfZeroLogsTheLookupThenTheEntryPoint) {
  BYTE buffer[8];
  UINT32 persist = 0;
  EXPECT_EQ(WSIE_GetResponseLength(0, 1), 0u);
  EXPECT_EQ(WSIE_GetResponse(0, 1, buffer, 8), 0);
  EXPECT_EQ(WSIE_ReleaseResponse(0, 1), 0);
  EXPECT_EQ(WSIE_HandleServerRequest(0, buffer, 8, kClient, 1, &persist), 0u);
  // Four calls give eight lines, in pairs. The whole list is compared, so an extra line, a missing
  // one or a changed order fails the test.
  const std::vector<std::string> expected = {
      kHandlerLookup + "Attempt to dereference a null TVHANDLE",
      "WSIE_GetResponseLength: Invalid or Null server handle",
      kHandlerLookup + "Attempt to dereference a null TVHANDLE",
      "WSIE_GetResponse: Null or invalid serverHandle",
      kHandlerLookup + "Attempt to dereference a null TVHANDLE",
      "WSIE_ReleaseResponse: serverHandle null or invalid",
      kHandlerLookup + "Attempt to dereference a null TVHANDLE",
      "WSIE_HandleServerRequest: Null handle",
  };
  EXPECT_EQ(Lines(), expected);
}

TEST_F(WebServerHandlerControlsTest, ResponsesAreTracedAndASecondReleaseOnlyFailsItsLookup) {
  const UINT64 server = WSIE_WebServerInitialize();
  const UINT64 response = Echo(server);
  ASSERT_NE(response, 0u);
  // The handle's value is not known beforehand, so the expected lines are built from its
  // hexadecimal form.
  const std::string hex = OString::Hex64(response).GetNarrow();
  EXPECT_TRUE(Logged("WebServerHandler::HandleServerRequest: Unknown reqeust. Echoing"));
  EXPECT_TRUE(Logged("WebServerHandler::HandleServerRequest: Returning Handle: 0x" + hex));

  const UINT32 length = WSIE_GetResponseLength(server, response);
  EXPECT_TRUE(Logged("WebServerHandler::GetResponseLength: Returning length of: 0x" +
                     std::string(OString::Hex32(length).GetNarrow()) + " for response handle: 0x" + hex));
  std::vector<BYTE> bytes(length);
  EXPECT_EQ(WSIE_GetResponse(server, response, bytes.data(), length), 1);
  EXPECT_TRUE(
      Logged("WebServerHandler::GetResponse: Response handle: 0x" + hex + " is valid, returning the response data"));

  // Drops the lines checked above, so that the two releases alone make up the exact list below.
  // The first logs the release; the second stops at the response lookup and never reaches that
  // line.
  tarvole_testing::ClearEventLog();
  EXPECT_EQ(WSIE_ReleaseResponse(server, response), 1);
  EXPECT_EQ(WSIE_ReleaseResponse(server, response), 0);
  const std::vector<std::string> expected = {
      "WebServerHandler::ReleaseResponse: Releasing response handle: 0x" + hex,
      kResponseLookup + "Attempt to dereference an invalid handle. Handle value 0x:" + hex,
  };
  EXPECT_EQ(Lines(), expected);
}

TEST_F(WebServerHandlerControlsTest, AServerHandleOfTheWrongKindLogsBothTypes) {
  const UINT64 server = WSIE_WebServerInitialize();
  const UINT64 response = Echo(server);
  tarvole_testing::ClearEventLog();
  // The server handle is resolved first and fails, so the response argument is never looked up and
  // no line with the response prefix appears.
  EXPECT_EQ(WSIE_GetResponseLength(response, response), 0u);
  const std::string hex = OString::Hex64(response).GetNarrow();
  const std::vector<std::string> expected = {
      kHandlerLookup +
          "Attempt to dereference a handle of the wrong type. \nExpected Type: \"WebServerHandler\" "
          "\nActual Type: \"ResponseContainer\" handle value 0x:" +
          hex,
      "WSIE_GetResponseLength: Invalid or Null server handle",
  };
  EXPECT_EQ(Lines(), expected);
  // The response is still alive after being passed in the wrong place, and its real server can
  // release it.
  EXPECT_EQ(WSIE_ReleaseResponse(server, response), 1);
}

TEST_F(WebServerHandlerControlsTest, SignaturesOlderThanFiveSecondsLeaveWhenAnotherIsAdded) {
  WebServerHandler handler;
  auto first = std::make_shared<XPML_RequestSignature>();
  auto second = std::make_shared<XPML_RequestSignature>();
  auto third = std::make_shared<XPML_RequestSignature>();
  // Only the id is set, so a key that is otherwise default finds the signature by its id.
  first->transactionId = 1;
  second->transactionId = 2;
  third->transactionId = 3;
  XPML_RequestSignature key;
  OBuffer<unsigned char> out;

  handler.AddRequestSignature(first);
  tarvole_testing::MoveClock(6000);
  // Not looked at by a lookup: the old signature still answers until another is added.
  key.transactionId = 1;
  EXPECT_TRUE(handler.FindCachedResponse(key, out));
  // Adding is what clears out old entries. The first signature is about 6000 milliseconds old by
  // now, over the limit of 5000, so it leaves the list and no longer answers.
  handler.AddRequestSignature(second);
  EXPECT_FALSE(first->inList);
  EXPECT_FALSE(handler.FindCachedResponse(key, out));

  tarvole_testing::MoveClock(4000);
  handler.AddRequestSignature(third);
  // The second signature is only about 4000 milliseconds old when the third arrives, so it stays
  // and still answers.
  EXPECT_TRUE(second->inList);
  key.transactionId = 2;
  EXPECT_TRUE(handler.FindCachedResponse(key, out));
  // At least 4000 and not exactly: time passing between the two additions can only widen the gap.
  EXPECT_GE(third->tick, second->tick + 4000);
}

TEST_F(WebServerHandlerControlsTest, AContainerWhoseEntryIsGoneSaysSoWhenDestroyed) {
  std::unique_ptr<ResponseContainer> container(new ResponseContainer);
  // The handle is registered for the container itself, and its table entry is then removed behind
  // its back, so the destructor finds nothing to delete.
  const UINT64 value = container->handle.Register(GetZandrelEventLog(), container.get());
  ASSERT_TRUE(HandleTable::Instance().Remove(value));
  // Destroys the container now and not at the end of the test, so its line is in the log when it
  // is read.
  container.reset();
  EXPECT_EQ(Lines(), std::vector<std::string>{"Attempted to delete an invalid handle"});
}

}  // namespace
