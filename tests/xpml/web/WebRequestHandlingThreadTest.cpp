// "/xpml" and "/info" over HTTP from a real client (curl), through the test web host and the
// library loaded as the spooler's host loads it, against ports opened over the fake underlying
// port monitor: XPML run on the printer's port with and without transaction ids, the cache of
// repeated requests on the stand-in's clock, text and binary answers, refused requests, the
// printer description, what the log is given, and a port closed while a request holds it.
#include "tests/fixtures/WebHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/ORegistry.h"
#include "platform/testing.h"
#include "printer/PrinterInfo.h"
#include "printer/PrinterRegistry.h"
#include "tests/fixtures/FakePortMonitorClient.h"
#include "tests/fixtures/ZandrelHost.h"
#include "tests/support/LogMasks.h"
#include "tests/support/Printers.h"
#include "tests/support/RoutedPrinter.h"
#include "tests/support/Text.h"
#include "xpml/web/HttpResponse.h"
#include "xpml/web/XpmlThroughSpooler.h"
#include "tests/support/HttpText.h"

namespace {

const std::string kPrefix = "WebServerHandler::HandleServerRequest: ";

// A shell word of the text, in single quotes.
std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Blanks as %20, for a name in a URL.
std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) out += c == ' ' ? std::string("%20") : std::string(1, c);
  return out;
}

struct Parameter {
  std::string name;
  std::string value;
};

// The log's messages of the web path, oldest first, with whether each was a warning.
struct Message {
  std::string text;
  bool warning;
};

std::vector<Message> Messages() {
  std::vector<Message> messages;
  for (const auto& record : tarvole_testing::EventLogRecords()) {
    if (record.source != u"Tarvole_V3_Zandrel" || record.strings.empty()) continue;
    std::string line;
    for (char16_t c : record.strings[0]) line += static_cast<char>(c);
    messages.push_back({line, record.type == EVENTLOG_WARNING_TYPE});
  }
  return messages;
}

int CountStartingWith(const std::string& start) {
  int count = 0;
  for (const Message& message : Messages()) {
    if (message.text.rfind(start, 0) == 0) ++count;
  }
  return count;
}

bool Logged(const std::string& text) {
  for (const Message& message : Messages()) {
    if (message.text == text) return true;
  }
  return false;
}

class WebRequestTest : public ::testing::Test {
 protected:
  struct TestPort {
    OString printer;
    std::string port;
    std::string share;
    HANDLE handle = nullptr;
  };

  void SetUp() override {
    ASSERT_TRUE(monitor.Loaded());
    ASSERT_TRUE(host.Loaded());
    monitor.Reset(kFakeAllEntries);
    ASSERT_EQ(InstallTestDriver(driver), 0u) << GetLastError();
    WebHostEntryPoints entryPoints;
    std::string error;
    ASSERT_TRUE(LoadWebHostEntryPoints(TARVOLE_LIBRARY, &entryPoints, &error)) << error;
    web.reset(new WebHost(entryPoints));
    ASSERT_TRUE(web->Start(0, &error)) << error;
    // Every level, no file log; the sink re-reads its mask once the clock has moved on.
    SetMask(OString("Tarvole_V3_Zandrel"), 0xF07FFFFFu);
    tarvole_testing::MoveClock(10000);
    tarvole_testing::ClearEventLog();
  }

  void TearDown() override {
    web->Stop();
    for (TestPort& port : ports) {
      if (port.handle != nullptr) ZandrelHost::OnSpoolerThread([&] { host.ClosePort(port.handle); });
      DeleteTestPrinter(port.printer);
    }
    ReleaseThreadPrinterInfoCache();
  }

  // A printer on a port of its own, shared under its share name; its port opened when asked.
  // A printer named from `base` made unique, or named `base` itself when `unique` is false.
  TestPort& AddPrinter(const char* base, bool open = true, bool unique = true) {
    TestPort port;
    port.printer = unique ? TextOf(UniqueTestName(base)) : OString(base);
    port.port = Narrow(TextOf(UniqueTestName("TvWeb"))) + ":";
    port.share = Narrow(TextOf(UniqueTestName("WebShare")));
    EXPECT_TRUE(AddPrinterOnPort(port.printer, driver, OString(port.port.c_str()), OString(port.share.c_str())))
        << GetLastError();
    PrinterRegistry registry(port.printer);
    BYTE one = 1;
    EXPECT_EQ(registry.SetValue(OString("DATA:Driver Data Initialized"), &one, 1, REG_BINARY), 1);
    if (open) {
      ZandrelHost::OnSpoolerThread([&] { port.handle = host.Open(port.port, Narrow(port.printer), monitor.Table()); });
      EXPECT_NE(port.handle, nullptr) << GetLastError();
    }
    ports.push_back(port);
    return ports.back();
  }

  // A GET of the path with the parameters in its query.
  std::string Get(const std::string& path, const std::vector<Parameter>& parameters) {
    std::string arguments = "-G";
    for (const Parameter& p : parameters) arguments += " --data-urlencode " + Quoted(p.name + "=" + p.value);
    return Curl(arguments + " " + Quoted("http://127.0.0.1:" + std::to_string(web->GetPort()) + path));
  }
  std::string Xpml(const TestPort& port, const std::string& xpml, const std::string& transactId = "") {
    std::vector<Parameter> parameters = {{"printer", Narrow(port.printer)}, {"xpml", xpml}};
    if (!transactId.empty()) parameters.push_back({"transactid", transactId});
    return Get("/xpml", parameters);
  }

  int Duplicates() { return CountStartingWith(kPrefix + "ParseRequest: Duplicate XPML request."); }
  int Runs() { return CountStartingWith("ParseRequest: XPML request. TransactId:") - Duplicates(); }

  FakePortMonitor monitor;
  ZandrelHost& host = ZandrelHost::Get();
  TestDriverSpec driver = DefaultPrinterTestDriver();
  std::unique_ptr<WebHost> web;
  std::deque<TestPort> ports;  // references to its entries stay valid as it grows
};

const std::string kHex = "<encode out='hex'>AB</encode>";
// The text between the transaction element put in front of a request and the request itself is
// part of the answer.
const std::string kHexAfterId = std::string(";4142", 6);

TEST_F(WebRequestTest, XpmlWithoutATransactionIdRunsOnThePortEveryTime) {
  TestPort& port = AddPrinter("TV Web Plain");
  for (int i = 0; i < 2; ++i) {
    std::string response =
        Get("/xpml", {{"printer", Narrow(port.printer)}, {"xpml", kHex}, {"persist", i == 0 ? "1" : "01"}});
    EXPECT_EQ(StatusLine(response), "HTTP/1.1 200 OK") << response;
    EXPECT_EQ(Header(response, "Content-Type"), "text/plain");
    EXPECT_EQ(Body(response), std::string("4142", 5));
    EXPECT_EQ(web->GetLastPersist(), i == 0 ? 1u : 0u);
  }
  EXPECT_EQ(Runs(), 2);
  EXPECT_EQ(Duplicates(), 0);
  EXPECT_EQ(CountStartingWith(kPrefix +
                              "ParseRequest: XPML request recieved without TransactId! Responding in "
                              "backwards compatible manner. XPML:" +
                              kHex + " Client:127.0.0.1:"),
            2);
  EXPECT_TRUE(Logged("ParseRequest: XPML request. TransactId: XPML:" + kHex + " Printer:" + Narrow(port.printer) +
                     " Share: Response:4142"));

  // The printer from the query, the XPML from a form body.
  std::string response = Curl(
      "--data-urlencode " + Quoted("xpml=" + kHex) + " " +
      Quoted("http://127.0.0.1:" + std::to_string(web->GetPort()) + "/xpml?printer=" + Escaped(Narrow(port.printer))));
  EXPECT_EQ(StatusLine(response), "HTTP/1.1 200 OK") << response;
  EXPECT_EQ(Body(response), std::string("4142", 5));
  EXPECT_EQ(Runs(), 3);
}

TEST_F(WebRequestTest, ARepeatedTransactionIdIsAnsweredFromTheCacheUntilItExpires) {
  TestPort& port = AddPrinter("TV Web Cache");
  const std::string first = Xpml(port, kHex, "1A");
  EXPECT_EQ(Body(first), kHexAfterId) << first;
  EXPECT_TRUE(Logged("ParseRequest: XPML request. TransactId:1A XPML:<transactid id=1A />;" + kHex +
                     " Printer:" + Narrow(port.printer) + " Share: Response:;4142"));
  EXPECT_EQ(Body(Xpml(port, kHex, "1A")), Body(first));
  EXPECT_EQ(Body(Xpml(port, kHex, "1A")), Body(first));
  EXPECT_EQ(Runs(), 1);
  EXPECT_EQ(Duplicates(), 2);
  EXPECT_TRUE(Logged(kPrefix + "ParseRequest: Duplicate XPML request. TransactId:1A XPML:<transactid id=1A />;" + kHex +
                     " Printer:" + Narrow(port.printer) + " Share:"));

  // The same id with a text of another length runs.
  EXPECT_EQ(Body(Xpml(port, "<encode out='hex'>ABC</encode>", "1A")), std::string(";414243", 8));
  EXPECT_EQ(Runs(), 2);

  // Well within its 5000 ms the first is still answered from the cache; once it is older than that
  // it leaves the list when another request is added, and runs again.
  tarvole_testing::MoveClock(2500);
  Xpml(port, kHex, "1A");
  EXPECT_EQ(Runs(), 2);
  EXPECT_EQ(Duplicates(), 3);
  tarvole_testing::MoveClock(2501);
  Xpml(port, kHex, "2B");
  EXPECT_EQ(Runs(), 3);
  EXPECT_EQ(Body(Xpml(port, kHex, "1A")), kHexAfterId);
  EXPECT_EQ(Runs(), 4);
}

TEST_F(WebRequestTest, TheSameIdAndLengthForAnotherPrinterOrAnotherTextIsAMiss) {
  // One unique stem, so that the two names have the same length whatever the stem's counter.
  const std::string stem = Narrow(TextOf(UniqueTestName("TV Web")));
  TestPort& one = AddPrinter((stem + " One").c_str(), true, false);
  TestPort& two = AddPrinter((stem + " Two").c_str(), true, false);
  ASSERT_EQ(Narrow(one.printer).size(), Narrow(two.printer).size());
  Xpml(one, kHex, "1A");
  Xpml(two, kHex, "1A");
  EXPECT_EQ(Runs(), 2);
  // Another text of the same length on the same port, and the same id spelt otherwise.
  EXPECT_EQ(Body(Xpml(one, "<encode out='hex'>CD</encode>", "1A")), std::string(";4344", 6));
  EXPECT_EQ(Body(Xpml(one, kHex, "1a")), kHexAfterId);
  EXPECT_EQ(Runs(), 4);
  Xpml(one, kHex, "1A");
  EXPECT_EQ(Duplicates(), 1);
}

TEST_F(WebRequestTest, LongTransactionIdsRunUncachedAndOnesThatAreNoHexadecimalAreRefused) {
  TestPort& port = AddPrinter("TV Web Ids");
  const std::string seventeen = "123456789ABCDEF01";
  Xpml(port, kHex, seventeen);
  EXPECT_EQ(Body(Xpml(port, kHex, seventeen)), kHexAfterId);
  EXPECT_EQ(Runs(), 2);
  EXPECT_EQ(Duplicates(), 0);

  for (const std::string& id : {std::string("1G"), std::string("1 />;<encode in='base64'>QQ==</encode><x"),
                                std::string("-1"), std::string("0x1A")}) {
    std::string response = Xpml(port, kHex, id);
    EXPECT_EQ(StatusLine(response), "HTTP/1.1 400 Bad Request") << id;
    EXPECT_EQ(Body(response), "") << id;
  }
  EXPECT_EQ(Runs(), 2);
  EXPECT_EQ(CountStartingWith(kPrefix + "TransactId is not hexadecimal. Setting status to HTTP_BAD_REQUEST"), 4);
}

TEST_F(WebRequestTest, AnAnswerIsTextUnlessItHoldsAControlByte) {
  TestPort& port = AddPrinter("TV Web Answers");
  struct Case {
    std::string xpml;
    std::string type;
    std::string body;
  };
  const Case cases[] = {
      {"hello", "text/plain", std::string("hello", 6)},
      {"<encode in='base64'>YWJjAA==</encode>", "text/plain", std::string("abc", 4)},
      {"line\r\nnext", "text/plain", std::string("line\r\nnext", 11)},
      {"<sleep time='0'/>", "text/plain", std::string(1, '\0')},
      {"<encode in='base64'>AQID</encode>", "application/octet-stream", "\x01\x02\x03"},
      {"a\tb", "application/octet-stream", "a\tb"},
      {"<encode in='base64'>AGFi</encode>", "application/octet-stream", std::string("\0ab", 3)},
  };
  for (const Case& c : cases) {
    std::string response = Xpml(port, c.xpml);
    EXPECT_EQ(StatusLine(response), "HTTP/1.1 200 OK") << c.xpml;
    EXPECT_EQ(Header(response, "Content-Type"), c.type) << c.xpml;
    EXPECT_EQ(Body(response), c.body) << c.xpml;
    EXPECT_EQ(Header(response, "Content-Length"), std::to_string(c.body.size())) << c.xpml;
  }
  EXPECT_TRUE(Logged("ParseRequest: XPML request. TransactId: XPML:<encode in='base64'>AQID</encode> Printer:" +
                     Narrow(port.printer) + " Share: Response:0x010203"));
}

TEST_F(WebRequestTest, WithoutAPortOrXpmlTheRequestIsBad) {
  TestPort& open = AddPrinter("TV Web Open");
  TestPort& closed = AddPrinter("TV Web Closed", false);
  tarvole_testing::ResetSpoolerCallCounts();
  const std::string server = "\\\\Server\\" + Narrow(open.printer);
  const std::string unknown = Narrow(open.printer) + " Unknown";
  const std::vector<std::vector<Parameter>> requests = {
      {{"printer", Narrow(closed.printer)}, {"xpml", kHex}},
      {{"printer", unknown}, {"xpml", kHex}},
      {{"printer", server}, {"xpml", kHex}},
      {{"xpml", kHex}},
      {{"printer", Narrow(open.printer)}, {"persist", "1"}},
      {{"printer", Narrow(open.printer)}, {"share", unknown}, {"xpml", kHex}},
  };
  for (const std::vector<Parameter>& parameters : requests) {
    std::string response = Get("/xpml", parameters);
    EXPECT_EQ(StatusLine(response), "HTTP/1.1 400 Bad Request") << parameters.front().value;
    EXPECT_EQ(Header(response, "Content-Type"), "application/octet-stream");
    EXPECT_EQ(Header(response, "Content-Length"), "<none>");
    EXPECT_EQ(Body(response), "");
  }
  EXPECT_EQ(CountStartingWith(kPrefix + "Port or XPML Empty. Setting status to HTTP_BAD_REQUEST"), 6);
  EXPECT_EQ(Runs(), 0);
  // The persist flag is set on a refused request too.
  Get("/xpml", {{"printer", Narrow(open.printer)}, {"persist", "1"}});
  EXPECT_EQ(web->GetLastPersist(), 1u);
  // Names that are no printer of this machine reach no spooler call.
  EXPECT_EQ(tarvole_testing::SpoolerCallCount(tarvole_testing::SpoolerCall::OpenPrinter, Wide(server).c_str()), 0u);
  EXPECT_EQ(tarvole_testing::SpoolerCallCount(tarvole_testing::SpoolerCall::OpenPrinter, Wide(unknown).c_str()), 0u);
  // The spooler was asked to start the closed printer's port; its exchange value is gone again.
  EXPECT_GE(
      tarvole_testing::SpoolerCallCount(tarvole_testing::SpoolerCall::GetPrinterDataA, WideOf(closed.printer).c_str()),
      1u);
  ORegistry registry;
  OStringArray values;
  registry.EnumValues(OString("LOCAL:XPML"), values);
  EXPECT_EQ(values.GetSize(), 0);

  // The share names the printer whose port runs the request, whatever "printer" says.
  std::string response = Get("/xpml", {{"printer", unknown}, {"share", open.share}, {"xpml", kHex}});
  EXPECT_EQ(StatusLine(response), "HTTP/1.1 200 OK") << response;
  EXPECT_EQ(Body(response), std::string("4142", 5));
}

TEST_F(WebRequestTest, InfoDescribesALocalPrinterInSeventeenLines) {
  TestPort& port = AddPrinter("TV Web Info", false);
  std::string response = Get("/info", {{"printer", " " + Narrow(port.printer) + " "}});
  EXPECT_EQ(StatusLine(response), "HTTP/1.1 200 OK") << response;
  EXPECT_EQ(Header(response, "Content-Type"), "text/plain");
  PrinterInfo info(port.printer);
  const std::string expected =
      "Name: \t\t\t" + Narrow(port.printer) + "\r\n" + "Share Name: \t\t" + port.share + "\r\n" + "Monitor: \t\t" +
      Narrow(info.MonitorName) + "\r\n" + "Driver Name: \t\t" + Narrow(TextOf(driver.name)) + "\r\n" +
      "Driver Directory: \t" + Narrow(info.GetModuleDirectory()) + "\r\n" + "Driver File: \t\t" +
      Narrow(info.GetPrintModuleName()) + "\r\n" + "Port: \t\t\t" + port.port + "\r\n" +
      "Manufacturer: \t\tTarvolix\r\n" + "Environment: \t\t" + Narrow(info.Environment) + "\r\n" +
      "Hardware ID: \t\ttarvolix_test_model\r\n" + "Help File: \t\t" + Narrow(info.HelpFile) + "\r\n" +
      "Location: \t\t" + Narrow(info.Location) + "\r\n" + "Manufacturer: \t\tTarvolix\r\n" + "OEM: \t\t\t" +
      Narrow(info.OemCode) + "\r\n" + "Print Processor: \t" + Narrow(info.PrintProcessor) + "\r\n" +
      "Provider: \t\tTarvolix\r\n" + "Server Name: \t\t" + Narrow(info.ServerName) + "\r\n";
  EXPECT_EQ(Body(response), expected);
  EXPECT_EQ(std::count(expected.begin(), expected.end(), '\n'), 17);
  EXPECT_NE(Narrow(info.GetModuleDirectory()), "");
  EXPECT_EQ(Narrow(info.PrintProcessor), "WinPrint");

  tarvole_testing::ResetSpoolerCallCounts();
  const std::string server = "\\\\Server\\" + Narrow(port.printer);
  for (const std::string& printer : {std::string(""), std::string("  "), server, Narrow(port.printer) + "X"}) {
    response = Get("/info", {{"printer", printer}});
    EXPECT_EQ(StatusLine(response), "HTTP/1.1 400 Bad Request") << printer;
    EXPECT_EQ(Body(response), "") << printer;
  }
  EXPECT_EQ(CountStartingWith(kPrefix + "Printer empty. Setting status to HTTP_BAD_REQUEST"), 2);
  EXPECT_EQ(CountStartingWith(kPrefix + "Printer is not a local printer. Setting status to HTTP_BAD_REQUEST"), 2);
  EXPECT_EQ(tarvole_testing::SpoolerCallCount(tarvole_testing::SpoolerCall::OpenPrinter, Wide(server).c_str()), 0u);
}

TEST_F(WebRequestTest, AWarningCarriesOnlyTheStartOfALongXpml) {
  TestPort& port = AddPrinter("TV Web Long");
  std::string xpml;
  for (int i = 0; i < 300; ++i) xpml += static_cast<char>('a' + i % 26);
  EXPECT_EQ(Body(Xpml(port, xpml)), xpml + std::string(1, '\0'));
  const std::string warningStart = kPrefix + "ParseRequest: XPML request recieved without TransactId!";
  int warnings = 0;
  for (const Message& message : Messages()) {
    if (message.text.rfind(warningStart, 0) == 0) {
      ++warnings;
      EXPECT_TRUE(message.warning);
      EXPECT_NE(message.text.find("XPML:" + xpml.substr(0, 256) + " Client:"), std::string::npos) << message.text;
    }
    if (message.warning) EXPECT_EQ(message.text.find(xpml.substr(0, 257)), std::string::npos) << message.text;
  }
  EXPECT_EQ(warnings, 1);
  // The whole text at a detail level.
  EXPECT_TRUE(Logged("ParseRequest: XPML request. TransactId: XPML:" + xpml + " Printer:" + Narrow(port.printer) +
                     " Share: Response:" + xpml));
}

TEST_F(WebRequestTest, AClosingPortWaitsForTheRequestThatHoldsIt) {
  TestPort& port = AddPrinter("TV Web Hold");
  std::string response;
  std::thread client([&] { response = Xpml(port, "<sleep time='300'/>done"); });
  // The warning is logged once the request holds the port, before its XPML runs.
  const std::string holding = kPrefix + "ParseRequest: XPML request recieved without TransactId!";
  for (int i = 0; i < 6000 && CountStartingWith(holding) == 0; ++i) Sleep(10);
  ASSERT_EQ(CountStartingWith(holding), 1);
  BOOL closed = FALSE;
  ZandrelHost::OnSpoolerThread([&] { closed = host.ClosePort(port.handle); });
  port.handle = nullptr;
  EXPECT_TRUE(closed);
  // The close came back only after the request had run and logged its answer.
  EXPECT_EQ(Runs(), 1);
  client.join();
  EXPECT_EQ(Body(response), std::string("done", 5)) << response;
  // A port that is gone is no port for the next request.
  EXPECT_EQ(StatusLine(Xpml(port, kHex)), "HTTP/1.1 400 Bad Request");
}

}  // namespace

// A printer whose port no one has opened yet: the request has the spooler open it, through the
// language monitor that the printer's driver names (the library's host, installed with
// AddMonitorW) over the fake port monitor that lists the port, and then runs on it.
class WebRequestThroughSpoolerTest : public WebRequestTest {
 protected:
  void SetUp() override {
    WebRequestTest::SetUp();
    if (HasFatalFailure()) return;
    routed.reset(new RoutedPrinter(monitor, "TV Web Routed", port, true));
    ASSERT_TRUE(routed->ready);
    printer = routed->printer;
  }
  void TearDown() override {
    WebRequestTest::TearDown();
    routed.reset();  // closes the port the spooler opened
  }

  const std::string port = "TvWebRouted" + std::to_string(GetCurrentProcessId()) + ":";
  std::unique_ptr<RoutedPrinter> routed;
  OString printer;
};

int ExchangeValues() {
  ORegistry registry;
  OStringArray values;
  return registry.EnumValues(OString("LOCAL:XPML"), values) < 0 ? 0 : values.GetSize();
}

TEST_F(WebRequestThroughSpoolerTest, TheExchangeThroughTheSpoolerOpensThePortAndIsAnswered) {
  ASSERT_TRUE(monitor.Calls().empty());
  std::unique_ptr<HttpResponse> answer = RunXpmlThroughSpooler(printer);
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer->statusCode, 200u);
  std::vector<FakeMonitorCall> calls = monitor.Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0].entry, DWORD(kFakeOpenPort));
  EXPECT_EQ(Narrow(OString(calls[0].text)), port);
  EXPECT_NE(calls[0].threadId, GetCurrentThreadId());
  EXPECT_EQ(tarvole_testing::SpoolerCallCount(tarvole_testing::SpoolerCall::GetPrinterDataA, WideOf(printer).c_str()),
            1u);
  EXPECT_EQ(ExchangeValues(), 0);
}

TEST_F(WebRequestThroughSpoolerTest, ARequestForAPrinterWhosePortIsNotOpenHasTheSpoolerOpenIt) {
  ASSERT_TRUE(monitor.Calls().empty());
  std::string response = Get("/xpml", {{"printer", Narrow(printer)}, {"xpml", kHex}});
  EXPECT_EQ(StatusLine(response), "HTTP/1.1 200 OK") << response;
  EXPECT_EQ(Body(response), std::string("4142", 5));
  // The spooler opened the port on a thread of its own while the web thread waited for it: the
  // port list was free for it.
  std::vector<FakeMonitorCall> calls = monitor.Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0].entry, DWORD(kFakeOpenPort));
  EXPECT_EQ(Narrow(OString(calls[0].text)), port);
  EXPECT_EQ(ExchangeValues(), 0);

  // The port stays open: the next request runs on it without another open.
  EXPECT_EQ(Body(Get("/xpml", {{"printer", Narrow(printer)}, {"xpml", kHex}, {"transactid", "7"}})), kHexAfterId);
  DWORD opens = 0;
  for (const FakeMonitorCall& call : monitor.Calls()) opens += call.entry == kFakeOpenPort ? 1 : 0;
  EXPECT_EQ(opens, 1u);
}
