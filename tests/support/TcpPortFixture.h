// Test helper: a printer in the spooler on a standard TCP/IP port whose key points at a printer on
// loopback, a port context for it, and the TCP connection under test. Portable: printers through
// the spooler's own calls, the port key through the registry.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "monitor/PortContext.h"
#include "monitor/connections/ConnectionTCP.h"
#include "printer/PrinterInfo.h"
#include "printer/PrinterRegistry.h"
#include "tests/fixtures/FakePrinter.h"
#include "tests/support/Printers.h"

using WString = std::basic_string<WCHAR>;

inline WString W(const std::string& text) { return WString(text.begin(), text.end()); }

inline std::string Pattern(size_t size) {
  std::string data(size, '\0');
  UINT32 x = 12345;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    data[i] = static_cast<char>(x >> 24);
  }
  return data;
}

class TcpPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int serial = 0;
    const std::string id = std::to_string(GetCurrentProcessId()) + "_" + std::to_string(++serial);
    port_ = "TvTcp_" + id + ":";
    printer_ = OString(("TvTcpPrinter_" + id).c_str());
    driver_ = DefaultPrinterTestDriver();
    ASSERT_EQ(InstallTestDriver(driver_), 0u) << GetLastError();
    ASSERT_TRUE(AddPrinterOnPort(printer_, driver_, OString("LPT1:"))) << GetLastError();
    key_ = W("System\\CurrentControlSet\\Control\\Print\\Monitors\\Standard TCP/IP Port\\Ports\\" + port_);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    SetString("IPAddress", "127.0.0.1");
    SetDword("Protocol", 1);
    context_ = std::make_unique<PortContext>(OString(port_.c_str()));
    context_->SetPrinterName(printer_);
  }
  void TearDown() override {
    connection_.reset();
    context_.reset();
    printerHost_.reset();
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, key_.c_str());
    ReleaseThreadPrinterInfoCache();
    DeleteTestPrinter(printer_);
  }

  void SetString(const char* name, const std::string& value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, key_.c_str(), 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    WString text = W(value);
    RegSetValueExW(key, W(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
    RegCloseKey(key);
  }
  void SetDword(const char* name, DWORD value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, key_.c_str(), 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    RegSetValueExW(key, W(name).c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
    RegCloseKey(key);
  }
  void SetSetting(const char* path, DWORD value) {
    PrinterRegistry registry(printer_);
    ASSERT_EQ(registry.SetValue(OString(path), &value, 4, REG_DWORD), 4);
  }
  void SetByteSetting(const char* path, BYTE value) {
    PrinterRegistry registry(printer_);
    ASSERT_EQ(registry.SetValue(OString(path), &value, 1, REG_BINARY), 1);
  }

  // A printer on loopback and the port pointing at it.
  FakePrinter& StartPrinter(FakePrinter::Options options = {}) {
    printerHost_ = std::make_unique<FakePrinter>(options);
    EXPECT_TRUE(printerHost_->IsRunning());
    SetDword("PortNumber", printerHost_->PrintPort());
    return *printerHost_;
  }
  void UseTls(bool on) {
    SetByteSetting("MODEL:SupportsTLS", on ? 1 : 0);
    SetDword("TLS", on ? 1 : 0);
  }
  Connection_TCP& Make() {
    connection_ = std::make_unique<Connection_TCP>();
    connection_->SetOwner(context_.get());
    connection_->ReadConfiguration(false);
    return *connection_;
  }

  // Sends all of data as the send path does: the rest after each partial write; a failed write is
  // tried again (the connection reopens itself) up to `retries` times. Answers the bytes accepted.
  static size_t SendAll(Connection& c, const std::string& data, size_t block, int retries = 0) {
    size_t offset = 0;
    while (offset < data.size()) {
      DWORD size = static_cast<DWORD>(std::min(block, data.size() - offset));
      DWORD written = 0;
      if (!c.Write(data.data() + offset, size, &written)) {
        EXPECT_EQ(written, 0u);
        if (retries-- <= 0) break;
        continue;
      }
      EXPECT_GT(written, 0u);
      EXPECT_LE(written, size);
      offset += written;
    }
    return offset;
  }

  std::string port_;
  OString printer_;
  TestDriverSpec driver_;
  WString key_;
  std::unique_ptr<PortContext> context_;
  std::unique_ptr<FakePrinter> printerHost_;
  std::unique_ptr<Connection_TCP> connection_;
};
