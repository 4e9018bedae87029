// Test helper: a port context whose printer's driver brings the fixture config module, over the
// fake underlying port monitor (a pass-through connection), with the monitor module loaded for the
// port and, on request, the protocol module taking part. For the tests of the query queue and the
// query sequence, which the status thread runs inside its print-path poll.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "monitor/PortContext.h"
#include "printer/PrinterInfo.h"
#include "printer/PrinterRegistry.h"
#include "tests/fixtures/FakePortMonitorClient.h"
#include "tests/support/DriverModules.h"
#include "tests/support/Printers.h"

class QueryPortTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (context) {
      context->protocolModule.Uninitialize();
      context->monitorModule.Uninitialize();
    }
    context.reset();
    ReleaseThreadPrinterInfoCache();
    if (!printer.name.IsEmpty()) DeleteTestPrinter(printer.name);
    printer.name = OString();
  }

  // The port with its connection over the fake monitor (script: how the monitor answers) and the
  // module scripted as given. withModule false: no monitor module is loaded (no verdicts).
  void OpenPort(const std::string& moduleScript, const FakeMonitorScript* script = nullptr, bool withModule = true) {
    ASSERT_TRUE(monitor.Loaded());
    ModuleTestPrinterSpec setup;
    setup.driverPackage = false;
    ASSERT_TRUE(AddModuleTestPrinter(setup, printer));
    ASSERT_TRUE(ScriptFixture(printer.configModule, moduleScript));
    PrinterRegistry registry(printer.name);
    BYTE one = 1;
    ASSERT_EQ(registry.SetValue(OString("DATA:Driver Data Initialized"), &one, 1, REG_BINARY), 1);

    MONITOR2* table = monitor.Reset(kFakeAllEntries, script);
    context.reset(new PortContext(OString("TvQueuePort:")));
    context->SetPrinterName(printer.name);
    context->CopyUnderlyingEntries(table);
    HANDLE handle = INVALID_HANDLE_VALUE;
    WCHAR name[] = TEXT("TvQueuePort:");
    ASSERT_TRUE(table->pfnOpenPort(nullptr, name, &handle));
    context->underlyingHandle = handle;
    context->EnsureInitialized();
    ASSERT_NE(context->connection, nullptr);
    context->statusMonitor.owner = context.get();
    if (withModule) {
      ASSERT_EQ(context->monitorModule.Initialize(printer.name, context->portName, &moduleConnection), 1);
      ASSERT_EQ(context->monitorModule.GetVersion(), 2u);
    }
    ClearFixtureLog(printer.configModule);
  }

  // The protocol module takes part with these capability bits; its callbacks reach
  // moduleConnection.
  void UseProtocolModule(DWORD capabilities) {
    ASSERT_EQ(context->protocolModule.Initialize(printer.name, context->portName, &moduleConnection), 1);
    ASSERT_TRUE(context->protocolModule.IsInUse());
    context->protocolModuleCapabilities = capabilities;
    context->protocolModuleActive.store((capabilities & 1) != 0);
    ClearFixtureLog(printer.configModule);
  }

  std::vector<std::string> Log(const std::string& prefix = std::string()) {
    return FixtureLogLines(printer.configModule, prefix);
  }
  DWORD Calls(DWORD entry) {
    DWORD n = 0;
    for (const FakeMonitorCall& call : monitor.Calls()) n += call.entry == entry ? 1 : 0;
    return n;
  }

  // A script whose reads answer these bytes, at most piece of them per read (0: all at once).
  static FakeMonitorScript Answering(const std::string& bytes, DWORD piece = 0) {
    FakeMonitorScript script = {};
    EXPECT_LE(bytes.size(), sizeof script.readData);
    memcpy(script.readData, bytes.data(), bytes.size());
    script.readLength = static_cast<DWORD>(bytes.size());
    script.readPieceLimit = piece;
    return script;
  }

  FakePortMonitor monitor;
  ModuleTestPrinter printer;
  TestModuleConnection moduleConnection{8};
  std::unique_ptr<PortContext> context;
};
