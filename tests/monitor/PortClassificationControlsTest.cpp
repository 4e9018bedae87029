// What the completion of a foreign monitor's port key logs, read back from the stand-in's event log,
// and what it does when the other monitor's key refuses the write.
#include "monitor/PortClassification.h"
#include "platform/testing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using WString = std::basic_string<WCHAR>;

const WCHAR kForeignPorts[] =
    TEXT("System\\CurrentControlSet\\Control\\Print\\Monitors\\SATO Test Advanced Port Monitor\\Ports\\");

std::string Narrow(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out += c < 0x80 ? char(c) : '?';
  return out;
}

class ForeignCompletionLog : public ::testing::Test {
 protected:
  void SetUp() override {
    tarvole_testing::ResetRegistry();
    tarvole_testing::ClearEventLog();
    static int counter = 0;
    source_ = "Classification Controls " + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(++counter);
    log_ = CreateEventLog(OString(source_.c_str()));
  }

  // A port name no earlier case used: each port is logged once per process.
  OString Port(const char* base) {
    static int counter = 0;
    return OString((base + std::string("_") + std::to_string(++counter)).c_str());
  }

  // A TCP/IP port of the foreign monitor with only its address.
  WString MakePort(const OString& port) {
    WString key = WString(kForeignPorts) + WString(port.GetWide());
    HKEY handle = nullptr;
    EXPECT_EQ(
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle, nullptr),
        ERROR_SUCCESS);
    const DWORD tcp = kForeignPortTypeTcp;
    RegSetValueExW(handle, TEXT("PortType"), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&tcp), sizeof tcp);
    const WCHAR address[] = TEXT("10.1.1.1");
    RegSetValueExW(handle, TEXT("IPAddress"), 0, REG_SZ, reinterpret_cast<const BYTE*>(address), sizeof address);
    RegCloseKey(handle);
    return key;
  }

  std::vector<std::string> Messages() {
    std::vector<std::string> texts;
    for (const auto& record : tarvole_testing::EventLogRecords()) {
      if (Narrow(record.source) != source_) continue;
      std::string text;
      for (const auto& s : record.strings) text += Narrow(s);
      texts.push_back(text);
    }
    return texts;
  }

  std::string source_;
  std::shared_ptr<OEventLog> log_;
};

TEST_F(ForeignCompletionLog, WritesAreLoggedOncePerPort) {
  const OString port = Port("TvLogged");
  const WString key = MakePort(port);
  EXPECT_TRUE(IsRegisteredTcpPort(port, true, log_.get()));
  std::vector<std::string> messages = Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("CompleteForeignPortSettings: Wrote \"Protocol\" = 1, \"HostName\" = \"10.1.1.1\" into "
                             "the port's key of \"SATO Test Advanced Port Monitor\""),
            std::string::npos)
      << messages[0];

  // Nothing missing: nothing written, nothing logged.
  EXPECT_TRUE(IsRegisteredTcpPort(port, true, log_.get()));
  // Written again after someone removed it, but the port was logged already.
  HKEY handle = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_ALL_ACCESS, &handle), ERROR_SUCCESS);
  RegDeleteValueW(handle, TEXT("HostName"));
  RegCloseKey(handle);
  EXPECT_TRUE(IsRegisteredTcpPort(port, true, log_.get()));
  EXPECT_EQ(Messages().size(), 1u);

  // Another port is logged on its own.
  const OString second = Port("TvLogged");
  MakePort(second);
  EXPECT_TRUE(IsRegisteredTcpPort(second, false, log_.get()));
  EXPECT_EQ(Messages().size(), 2u);
}

TEST_F(ForeignCompletionLog, RefusedWriteIsReportedAndChangesNothing) {
  const OString port = Port("TvRefused");
  const WString key = MakePort(port);
  const std::u16string display = u"HKEY_LOCAL_MACHINE\\" + std::u16string(key.begin(), key.end());
  tarvole_testing::FailRegistryWrite(display.c_str(), ERROR_ACCESS_DENIED);
  // Without "Protocol" the port is no RAW port.
  EXPECT_FALSE(IsRegisteredTcpPort(port, true, log_.get()));
  EXPECT_TRUE(IsRegisteredTcpPort(port, false, log_.get()));
  tarvole_testing::ClearRegistryFailures();
  const std::vector<std::string> messages = Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("CompleteForeignPortSettings: Could not complete the port's key of"), std::string::npos)
      << messages[0];
  const std::string dump = tarvole_testing::DumpRegistry(display.c_str());
  EXPECT_EQ(dump.find("Protocol"), std::string::npos) << dump;
  EXPECT_EQ(dump.find("HostName"), std::string::npos) << dump;
}

}  // namespace
