/*
 * Checks how tagged pieces of text become one log line, and when a log asks for them. A tag is an
 * id with a producer, and FormatPrefix runs the producers, orders the texts by id and leaves out
 * empty ones. The message is an ordinary entry with id 100: lower ids stand before it, joined with
 * a colon, and higher ids follow it after a dash. The log tests then show that Log runs the
 * producers only when the level is enabled, and that logs of one source share a sink.
 */
#include "core/OEventLog.h"
#include "tests/support/Names.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

namespace {

// The producer owns a copy of the text, so it stays valid however long the list keeps it.
OEventLogTagList::Producer Text(const char* text) {
  const OString value(text);
  return [value] { return value; };
}

struct PrefixCase {
  const char* name;
  std::vector<std::pair<INT32, const char*>> tags;  // in the order they are added
  const char* expected;
};

TEST(OEventLogTagList, FormatsTagsInIdOrderWithTheirSeparators) {
  // Ids sort as signed numbers, so -5 comes first, and equal ids keep the order in which they were
  // added. A separator appears only between two texts that are both non-empty: with an empty 40
  // the line goes straight from the port to the message, and with an empty message the port text
  // has no trailing colon.
  const PrefixCase cases[] = {
      {"port and printer",
       {{30, "Port: COM1"}, {40, "Printer: P"}, {100, "PortContext::Write: x"}},
       "Port: COM1: Printer: P: PortContext::Write: x"},
      {"printer not yet known",
       {{30, "Port: COM1"}, {40, ""}, {100, "PortContext::Write: x"}},
       "Port: COM1: PortContext::Write: x"},
      {"added 40 then 30", {{40, "Printer: P"}, {30, "Port: COM1"}, {100, "m"}}, "Port: COM1: Printer: P: m"},
      {"message added first", {{100, "m"}, {40, "Printer: P"}, {30, "Port: COM1"}}, "Port: COM1: Printer: P: m"},
      {"id above 100 after the message", {{101, "after"}, {100, "m"}, {30, "Port: COM1"}}, "Port: COM1: m - after"},
      {"two above 100", {{200, "second"}, {150, "first"}, {100, "m"}}, "m - first - second"},
      {"message alone", {{100, "m"}}, "m"},
      {"empty message, tags stand", {{30, "Port: COM1"}, {100, ""}}, "Port: COM1"},
      {"empty message and empty tags", {{30, ""}, {40, ""}, {100, ""}}, ""},
      {"nothing at all", {}, ""},
      {"equal ids keep their order", {{40, "b"}, {30, "a1"}, {30, "a2"}, {100, "m"}}, "a1: a2: b: m"},
      {"negative id first", {{100, "m"}, {-5, "minus"}}, "minus: m"},
      {"empty first tag leaves no separator", {{10, ""}, {20, "x"}, {100, "m"}}, "x: m"},
  };
  for (const PrefixCase& c : cases) {
    // A fresh list for each case, because tags stay in a list after formatting.
    OEventLogTagList list;
    for (const auto& tag : c.tags) list.AddTag(tag.first, Text(tag.second));
    EXPECT_STREQ(list.FormatPrefix().GetNarrow(), c.expected) << c.name;
  }
}

TEST(OEventLogTagList, SetTagReplacesTheFirstEntryOfItsId) {
  OEventLogTagList list;
  list.AddTag(30, Text("one"));
  list.AddTag(30, Text("two"));
  list.AddTag(40, Text("p"));
  list.SetTag(30, Text("three"));
  // The first 30 goes; the replacement is appended, so after the sort it follows "two".
  EXPECT_STREQ(list.FormatPrefix().GetNarrow(), "two: three: p");
  // No entry has the id 50 yet, so SetTag simply adds one.
  list.SetTag(50, Text("new"));
  EXPECT_STREQ(list.FormatPrefix().GetNarrow(), "two: three: p: new");
}

TEST(OEventLogTagList, ProducersShowTheValueOfTheMomentAndAreCalledOnce) {
  OEventLogTagList list;
  OString printer;
  int calls = 0;
  // Captures by reference, so the change to the printer below shows in the next line without
  // touching the list. Two FormatPrefix calls must give exactly two producer calls, including the
  // one whose text was empty.
  list.AddTag(40, [&] {
    ++calls;
    return printer.IsEmpty() ? OString() : OString("Printer: ") + printer;
  });
  list.AddTag(100, Text("m"));
  EXPECT_STREQ(list.FormatPrefix().GetNarrow(), "m");
  printer = "P";
  EXPECT_STREQ(list.FormatPrefix().GetNarrow(), "Printer: P: m");
  EXPECT_EQ(calls, 2);
}

TEST(OEventLogTagList, WideTextPassesThrough) {
  OEventLogTagList list;
  // Holds two characters outside ASCII. The result is compared as wide text because a narrow
  // conversion might not be able to hold them.
  const WCHAR port[] = {'P', 'o', 'r', 't', ':', ' ', 0x00C4, 0x4E2D, 0};
  const OString portText(port);
  list.AddTag(30, [portText] { return portText; });
  list.AddTag(100, Text("m"));
  const OString line = list.FormatPrefix();
  const WCHAR expected[] = {'P', 'o', 'r', 't', ':', ' ', 0x00C4, 0x4E2D, ':', ' ', 'm', 0};
  EXPECT_EQ(lstrcmpW(line.GetWide(), expected), 0);
}

TEST(OEventLog, DisabledLevelCallsNoProducer) {
  const auto log = CreateEventLog(OString(UniqueName("Tarvole Log Test disabled ").c_str()));
  ASSERT_NE(log->GetSink(), nullptr);
  // Counts producer runs to show that the level is checked before any text is formatted: two
  // disabled calls leave it at 0, and one enabled call brings it to 1.
  int calls = 0;
  log->AddTag(30, [&] {
    ++calls;
    return OString("Port: COM1");
  });
  // A new source starts at Errors, Warnings and Info.
  EXPECT_FALSE(log->IsEnabled(kLogDetailInfo | kLogDetailInfoA));
  log->Log("PortContext::Write: x", kLogDetailInfoA);
  log->Log("PortContext::Write: x", kLogDetailInfo);
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(log->IsEnabled(kLogInfo));
  log->Log("PortContext::Write: x", kLogInfo);
  EXPECT_EQ(calls, 1);
}

TEST(OEventLog, LogsOfOneSourceShareOneSink) {
  const OString source = OString(UniqueName("Tarvole Log Test shared ").c_str());
  // Both logs stay alive through the comparison, so the shared sink is in use all the time.
  const auto first = CreateEventLog(source);
  const auto second = CreateEventLog(source);
  const auto other = CreateEventLog(OString(UniqueName("Tarvole Log Test other ").c_str()));
  EXPECT_EQ(first->GetSink(), second->GetSink());
  EXPECT_NE(first->GetSink(), other->GetSink());
  EXPECT_STREQ(first->GetSink()->GetSource().GetNarrow(), source.GetNarrow());
}

TEST(OEventLog, AProducerMayLogItself) {
  const auto log = CreateEventLog(OString(UniqueName("Tarvole Log Test reentrant ").c_str()));
  int inner = 0;
  log->AddTag(30, [&] {
    // The counter stops the recursion. The outer line runs the producer with 0, which logs the
    // inner line; that runs it again with 1 and logs nothing more. A plain lock held while
    // producers run would deadlock here.
    if (inner++ == 0) log->Log("Inner::Call: from a producer", kLogErrors);
    return OString("Port: COM1");
  });
  log->Log("Outer::Call: x", kLogErrors);
  // The outer line and the inner one each ran the producer once.
  EXPECT_EQ(inner, 2);
}

}  // namespace
