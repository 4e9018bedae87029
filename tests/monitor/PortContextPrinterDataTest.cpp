// The printer-data channel of a port through the host harness (PMIE_GetPrinterDataFromPort with
// ControlID 0) over the fake underlying monitor: the "XPML:" exchange through the registry with
// its 4-byte length, names that are XPML themselves with short and exact buffers, "Monitoring
// Enabled", and every name that must be refused before anything runs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/ORegistry.h"
#include "monitor/PortContext.h"
#include "printer/PrinterInfo.h"
#include "printer/PrinterRegistry.h"
#include "tests/fixtures/FakePortMonitorClient.h"
#include "tests/fixtures/ZandrelHost.h"
#include "tests/support/Printers.h"
#include "tests/support/Text.h"

namespace {

struct Answer {
  BOOL result = FALSE;
  DWORD returned = 0;
  DWORD error = 0;
  std::string bytes;  // what the output holds afterwards
};

class PortContextPrinterDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(monitor.Loaded());
    ASSERT_TRUE(host.Loaded());
    // The exchange key is left as it was found (other programs under Wine share the registry).
    exchangeKeyExisted = ORegistry().KeyExists(OString("LOCAL:XPML"));
    monitor.Reset(kFakeAllEntries);
    ASSERT_EQ(InstallTestDriver(driver), 0u) << GetLastError();
    ASSERT_TRUE(AddPrinterOnPort(printer, driver, OString("LPT1:"))) << GetLastError();
    ASSERT_TRUE(AddPrinterOnPort(otherPrinter, driver, OString("LPT2:"))) << GetLastError();
    PrinterRegistry registry(printer);
    BYTE one = 1;
    ASSERT_EQ(registry.SetValue(OString("DATA:Driver Data Initialized"), &one, 1, REG_BINARY), 1);
    ZandrelHost::OnSpoolerThread([&] { port = host.Open("LPT1:", Narrow(printer), monitor.Table()); });
    ASSERT_NE(port, nullptr) << GetLastError();
  }
  void TearDown() override {
    if (port != nullptr) ZandrelHost::OnSpoolerThread([&] { EXPECT_TRUE(host.ClosePort(port)); });
    for (const OString& path : exchangeValues) ORegistry().DeleteKey(path, false);
    OStringArray left;
    if (!exchangeKeyExisted && ORegistry().EnumValues(OString("LOCAL:XPML"), left) == 0)
      ORegistry().DeleteKey(OString("LOCAL:XPML"), false);
    ReleaseThreadPrinterInfoCache();
    DeleteTestPrinter(printer);
    DeleteTestPrinter(otherPrinter);
  }

  // PMIE_GetPrinterDataFromPort(ControlID 0) with an output of `size` bytes (none for 0).
  Answer Ask(const char* name, DWORD size, bool withReturned = true) {
    Answer answer;
    std::vector<BYTE> out(size + 1, 0xEE);
    OString wide = name != nullptr ? OString(name) : OString();
    std::basic_string<WCHAR> value =
        name != nullptr ? std::basic_string<WCHAR>(wide.GetWide()) : std::basic_string<WCHAR>();
    answer.returned = 0xDEAD;
    // On a spooler thread, whose end gives the library its thread detach.
    ZandrelHost::OnSpoolerThread([&] {
      SetLastError(0);
      answer.result = host.GetPrinterDataFromPort(port, 0, name != nullptr ? &value[0] : nullptr, nullptr, 0,
                                                  size ? reinterpret_cast<LPWSTR>(out.data()) : nullptr, size,
                                                  withReturned ? &answer.returned : nullptr);
      answer.error = GetLastError();
    });
    answer.bytes.assign(reinterpret_cast<char*>(out.data()), size);
    return answer;
  }

  // An exchange value holding the request; removed after the test.
  OString Store(const std::string& id, const std::string& request) {
    OString path = OString("LOCAL:XPML/") + OString(id.c_str());
    EXPECT_EQ(ORegistry().SetValue(path, request.data(), static_cast<DWORD>(request.size()), REG_BINARY),
              static_cast<int>(request.size()));
    exchangeValues.push_back(path);
    return path;
  }
  static std::string Read(const OString& path) {
    char buffer[4096] = {};
    int n = ORegistry().GetValue(path, buffer, sizeof buffer);
    return n < 0 ? std::string("<missing>") : std::string(buffer, static_cast<size_t>(n));
  }
  std::string Exchange(const std::string& id) { return "XPML:" + Narrow(printer) + "," + id; }

  FakePortMonitor monitor;
  ZandrelHost& host = ZandrelHost::Get();
  TestDriverSpec driver = DefaultPrinterTestDriver();
  const OString printer = TextOf(UniqueTestName("TV Printer Data"));
  const OString otherPrinter = TextOf(UniqueTestName("TV Printer Data Other"));
  HANDLE port = nullptr;
  std::vector<OString> exchangeValues;
  bool exchangeKeyExisted = false;
};

TEST_F(PortContextPrinterDataTest, TheExchangeRunsTheStoredRequestAndAnswersItsLengthInFourBytes) {
  const std::string id = "00FF00FF00FF00FF";
  OString path = Store(id, "<encode in='base64'>QUJD</encode> and text");
  Answer answer = Ask(Exchange(id).c_str(), 4);
  ASSERT_TRUE(answer.result) << answer.error;
  EXPECT_EQ(answer.returned, 4u);
  EXPECT_EQ(answer.bytes, std::string("\x0c\0\0\0", 4));
  EXPECT_EQ(Read(path), "ABC and text");
  // A larger buffer still gets the 4 bytes of the length.
  Store(id, "<encode out='hex'>AB</encode>");
  answer = Ask(Exchange(id).c_str(), 16);
  ASSERT_TRUE(answer.result);
  EXPECT_EQ(answer.returned, 4u);
  EXPECT_EQ(answer.bytes.substr(0, 4), std::string("\x04\0\0\0", 4));
  EXPECT_EQ(Read(path), "4142");
}

TEST_F(PortContextPrinterDataTest, ExchangeNamesThatAreRefusedLeaveTheValueAsItWas) {
  const std::string id = "0123456789abcdef";
  const std::string request = "<encode in='base64'>QUJD</encode>";
  OString path = Store(id, request);
  // A request id that is not exactly 16 hexadecimal digits never reaches a registry path.
  OString beside = Store("0123456789ABCDEX", request);
  const std::string p = Narrow(printer);
  const struct {
    std::string name;
    DWORD returned;
  } refused[] = {
      {"XPML:" + p, 0},                                // no comma
      {"XPML:," + id, 0},                              // no printer
      {"XPML:" + p + ",", 0},                          // no id
      {"XPML:" + p + ",0123456789abcde", 0},           // 15 digits
      {"XPML:" + p + ",0123456789abcdef0", 0},         // 17 digits
      {"XPML:" + p + ",0123456789ABCDEX", 0},          // not hexadecimal
      {"XPML:" + p + ",../XPML/0123456789ab", 0},      // a path
      {"XPML:" + p + ",0123456789abcdef/x", 0},        // a subkey
      {"XPML:" + Narrow(otherPrinter) + "," + id, 0},  // a printer of another port
      {"XPML:No Such Printer," + id, 0},               // a printer the spooler does not know
  };
  for (const auto& c : refused) {
    Answer answer = Ask(c.name.c_str(), 4);
    EXPECT_FALSE(answer.result) << c.name;
    EXPECT_EQ(answer.error, DWORD(ERROR_INVALID_PARAMETER)) << c.name;
    EXPECT_EQ(answer.returned, c.returned) << c.name;
    EXPECT_EQ(Read(path), request) << c.name;
    EXPECT_EQ(Read(beside), request) << c.name;
  }
  // A missing exchange value.
  Answer missing = Ask(Exchange("FEDCBA9876543210").c_str(), 4);
  EXPECT_FALSE(missing.result);
}

TEST_F(PortContextPrinterDataTest, AnExchangeWithAShortBufferRunsNothingAndItsRetryRunsTheRequestOnce) {
  const std::string id = "A5A5A5A5A5A5A5A5";
  const std::string request = "<encode in='base64'>QUJD</encode>";
  OString path = Store(id, request);
  for (DWORD size : {0u, 1u, 3u}) {
    Answer answer = Ask(Exchange(id).c_str(), size);
    EXPECT_FALSE(answer.result) << size;
    EXPECT_EQ(answer.returned, 4u) << size;
    EXPECT_EQ(answer.error, DWORD(ERROR_INVALID_PARAMETER)) << size;
    EXPECT_EQ(Read(path), request) << size;
  }
  Answer answer = Ask(Exchange(id).c_str(), 4);
  ASSERT_TRUE(answer.result);
  EXPECT_EQ(answer.bytes, std::string("\x03\0\0\0", 4));
  EXPECT_EQ(Read(path), "ABC");
}

TEST_F(PortContextPrinterDataTest, AnXpmlNameIsAnsweredInTheBufferAndAShortOneIsToldTheSizeOnce) {
  const char name[] = "<encode out='base64'>ABCDEF</encode>";
  Answer exact = Ask(name, 8);
  ASSERT_TRUE(exact.result) << exact.error;
  EXPECT_EQ(exact.returned, 8u);
  EXPECT_EQ(exact.bytes, "QUJDREVG");
  // Short: the size, and the answer kept, so the retry does not run the request again.
  Answer shortAnswer = Ask(name, 1);
  EXPECT_FALSE(shortAnswer.result);
  EXPECT_EQ(shortAnswer.returned, 8u);
  EXPECT_EQ(shortAnswer.error, DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(shortAnswer.bytes, "\xEE");
  ASSERT_TRUE(SetEnvironmentVariableW(TEXT("encode_size_in"), TEXT("untouched")));
  Answer probe = Ask(name, 0);
  EXPECT_FALSE(probe.result);
  EXPECT_EQ(probe.returned, 8u);
  Answer retry = Ask(name, 20);
  ASSERT_TRUE(retry.result);
  EXPECT_EQ(retry.returned, 8u);
  EXPECT_EQ(retry.bytes.substr(0, 8), "QUJDREVG");
  EXPECT_EQ(EnvironmentText(TEXT("encode_size_in")), "untouched");
  // The kept answer is used once; another name runs on its own.
  Answer again = Ask(name, 8);
  ASSERT_TRUE(again.result);
  EXPECT_EQ(EnvironmentText(TEXT("encode_size_in")), "6");
  Answer text = Ask("<just text", 10);
  ASSERT_TRUE(text.result);
  EXPECT_EQ(text.returned, 0u);
}

TEST_F(PortContextPrinterDataTest, MonitoringEnabledAndNamesTheChannelDoesNotServe) {
  for (const char* name : {"Monitoring Enabled", "Monitoring Enabled for this port"}) {
    Answer answer = Ask(name, 4);
    ASSERT_TRUE(answer.result) << name;
    EXPECT_EQ(answer.returned, 1u);
    EXPECT_EQ(answer.bytes.substr(0, 2), std::string("\x01\xEE", 2));
    Answer none = Ask(name, 0);
    EXPECT_FALSE(none.result);
    EXPECT_EQ(none.returned, 1u);
  }
  for (const char* name : {"Monitoring", "monitoring enabled", "xpml:a,0123456789abcdef", "TSSessionID", ""}) {
    Answer answer = Ask(name, 16);
    EXPECT_FALSE(answer.result) << name;
    EXPECT_EQ(answer.error, DWORD(ERROR_INVALID_PARAMETER)) << name;
  }
  Answer null = Ask(nullptr, 16);
  EXPECT_FALSE(null.result);
  EXPECT_EQ(null.error, DWORD(ERROR_INVALID_PARAMETER));
  // Without a place for the count returned nothing is answered.
  Answer noCount = Ask("Monitoring Enabled", 4, false);
  EXPECT_FALSE(noCount.result);
  EXPECT_EQ(noCount.bytes.substr(0, 1), "\xEE");
}

}  // namespace

namespace {

TEST(PortContextInputBufferTest, ConsumeDropsTheBytesItHoldsAndEmptiesOnAnyOtherCount) {
  PortContext context(OString("TvInputBuffer:"));
  context.ConsumeInputBuffer(-1);  // empty stays empty
  EXPECT_EQ(context.inputBuffer.length, 0u);
  const struct {
    INT32 count;
    std::string left;
  } cases[] = {{0, "abcdef"}, {2, "cdef"}, {5, "f"}, {6, ""}, {7, ""}, {-1, ""}, {-5, ""}};
  for (const auto& c : cases) {
    std::memcpy(context.inputBuffer.data, "abcdef", 6);
    context.inputBuffer.length = 6;
    context.ConsumeInputBuffer(c.count);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(context.inputBuffer.data), context.inputBuffer.length), c.left)
        << c.count;
    if (c.left.empty()) EXPECT_EQ(context.inputBuffer.data[0], 0) << c.count;  // the bytes are zeroed
  }
}

}  // namespace
