// What failed handle lookups write to the event log, as the stand-in captures it.
#include "core/OHandle.h"
#include "tests/support/Handles.h"
#include "tests/support/LogMasks.h"
#include "platform/testing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using HandlerHandle = OHandle<UINT64, WebServerHandler>;
using ResponseHandle = OHandle<UINT64, ResponseContainer>;

// Picks the records of one source that hold exactly one string and skips the rest, so entries from
// other sources do not disturb the comparison.
std::vector<std::string> LinesOf(const OString& source) {
  std::vector<std::string> lines;
  const std::u16string name(source.GetWide());
  for (const auto& record : tarvole_testing::EventLogRecords()) {
    if (record.source != name || record.strings.size() != 1) continue;
    EXPECT_EQ(record.type, EVENTLOG_ERROR_TYPE);
    std::string line;
    // Keeps the low byte of each character, which is enough because the expected messages are
    // plain ASCII.
    for (char16_t c : record.strings[0]) line += static_cast<char>(c);
    lines.push_back(line);
  }
  return lines;
}

std::string Hex(UINT64 value) { return OString::Hex64(value).GetNarrow(); }

TEST(OHandleMessages, FailedLookupsLogOneErrorEach) {
  const OString source("Handle Messages Test");
  const auto log = CreateEventLog(source);
  tarvole_testing::ClearEventLog();

  ResponseHandle response;
  response.Register(log, Response());
  HandlerHandle handler;
  handler.Register(log, Handler());
  ResponseHandle removed;
  removed.Register(log, Response());
  // Removed through the table and not through the holder, which therefore keeps its value. The
  // value can still be used below as one that was valid once.
  ASSERT_TRUE(HandleTable::Instance().Remove(removed.GetValue()));
  ResponseHandle nullObject;
  // A null object still gets an entry with a type. Lookup with the right type finds no object and
  // reports an invalid handle.
  nullObject.Register(log, nullptr);

  EXPECT_EQ(ResponseHandle::GetPointer(log, response.GetValue()), Response());
  EXPECT_EQ(HandlerHandle::GetPointer(log, handler.GetValue()), Handler());
  // Checked before the failing lookups, since the records are not cleared again.
  EXPECT_TRUE(LinesOf(source).empty()) << "successful lookups log nothing";

  const std::string handlerName = "OHandle<unsigned __int64,class WebServerHandler>::GetPointer: ";
  const std::string responseName = "OHandle<unsigned __int64,class ResponseContainer>::GetPointer: ";
  // The lookups run while this array is being initialised. Elements in braces are evaluated from
  // first to last, so line i of the log belongs to case i, and moving a case moves its log line
  // too.
  const struct {
    void* result;
    std::string expected;
  } cases[] = {
      {HandlerHandle::GetPointer(log, 0), handlerName + "Attempt to dereference a null TVHANDLE"},
      {ResponseHandle::GetPointer(log, 0), responseName + "Attempt to dereference a null TVHANDLE"},
      {ResponseHandle::GetPointer(log, removed.GetValue()),
       responseName + "Attempt to dereference an invalid handle. Handle value 0x:" + Hex(removed.GetValue())},
      {ResponseHandle::GetPointer(log, nullObject.GetValue()),
       responseName + "Attempt to dereference an invalid handle. Handle value 0x:" + Hex(nullObject.GetValue())},
      {HandlerHandle::GetPointer(log, response.GetValue()),
       handlerName +
           "Attempt to dereference a handle of the wrong type. \nExpected Type: \"WebServerHandler\" "
           "\nActual Type: \"ResponseContainer\" handle value 0x:" +
           Hex(response.GetValue())},
      {ResponseHandle::GetPointer(log, handler.GetValue()),
       responseName +
           "Attempt to dereference a handle of the wrong type. \nExpected Type: \"ResponseContainer\" "
           "\nActual Type: \"WebServerHandler\" handle value 0x:" +
           Hex(handler.GetValue())},
      // An entry of another type whose object is null is still of the wrong type.
      {HandlerHandle::GetPointer(log, nullObject.GetValue()),
       handlerName +
           "Attempt to dereference a handle of the wrong type. \nExpected Type: \"WebServerHandler\" "
           "\nActual Type: \"ResponseContainer\" handle value 0x:" +
           Hex(nullObject.GetValue())},
  };
  const auto lines = LinesOf(source);
  // The loop indexes both lists with the same i, so the counts must match before it starts.
  ASSERT_EQ(lines.size(), std::size(cases));
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(cases[i].result, nullptr) << i;
    EXPECT_EQ(lines[i], cases[i].expected) << i;
  }
  // The table is shared by the whole process, so the entries are taken out again; the fourth one
  // is already gone.
  for (UINT64 value : {response.GetValue(), handler.GetValue(), nullObject.GetValue()})
    HandleTable::Instance().Remove(value);
}

TEST(OHandleMessages, NothingIsLoggedWithoutALogOrWhenErrorsAreOff) {
  const OString source("Handle Messages Quiet Test");
  // The mask is set before the log for this source is created.
  SetMask(source, 0x60000000u);
  const auto quiet = CreateEventLog(source);
  tarvole_testing::ClearEventLog();
  EXPECT_EQ(ResponseHandle::GetPointer(quiet, 0), nullptr);
  EXPECT_EQ(ResponseHandle::GetPointer(nullptr, 0), nullptr);
  EXPECT_EQ(HandlerHandle::GetPointer(nullptr, 0x5555), nullptr);
  // Looks at the records of every source, so a message written under another name would be noticed
  // too.
  EXPECT_TRUE(tarvole_testing::EventLogRecords().empty());
}

}  // namespace
