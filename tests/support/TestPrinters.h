// Test helper: printers and drivers set up through the spooler's own calls, as an installer does
// it (valid Windows code, so the same set-up runs against the stand-in and under Wine).
#pragma once

#include "platform/win32.h"

#include <string>
#include <vector>

using TestWString = std::basic_string<WCHAR>;

// ASCII text as wide text.
TestWString TestW(const char* text);

// A name no other test or run uses: `base` and a number of this process.
TestWString UniqueTestName(const char* base);

// True when the program runs under Wine (whose spooler departs from Windows in places).
bool RunningUnderWine();

struct TestDriverSpec {
  TestWString name;
  DWORD version = 3;
  TestWString driverFile = TestW("TARVTDRV.DLL");
  TestWString dataFile = TestW("ABCDE.DAT");
  TestWString configFile = TestW("TARVTUI.DLL");
  TestWString helpFile = TestW("TARVT.HLP");
  std::vector<TestWString> dependentFiles;
  TestWString monitorName;  // empty: none
  TestWString defaultDataType = TestW("RAW");
  TestWString manufacturer = TestW("Tarvolix");
  TestWString hardwareId = TestW("tarvolix_test_model");
  TestWString provider = TestW("Tarvolix");
  DWORDLONG driverVersion = 0x0003000200010000ull;
};

// Writes small files of the driver's names into the printer driver directory and installs the
// driver (AddPrinterDriverExW level 6). Answers 0 or the error.
DWORD InstallTestDriver(const TestDriverSpec& driver);

struct TestPrinterSpec {
  TestWString name;
  TestWString driverName;
  TestWString portName = TestW("\\\\tarvole-host\\queue");
  TestWString shareName;  // not empty: shared
  TestWString comment;
  TestWString location;
  DWORD attributes = PRINTER_ATTRIBUTE_QUEUED;
  bool withDevMode = true;  // a DEVMODEW with 16 bytes of driver data behind it
};

// Adds the printer (AddPrinterW level 2) and closes the handle AddPrinterW gave. Answers 0 or the
// error.
DWORD AddTestPrinter(const TestPrinterSpec& printer);

// Opens the printer with the access asked for (0: no defaults) and deletes it.
bool DeleteTestPrinter(const TestWString& name);

// The bytes of the device mode AddTestPrinter gives a printer (its dmDeviceName aside).
std::vector<BYTE> TestDevMode();
