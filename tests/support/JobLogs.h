// Test helper: job log definitions written into a printer's settings as a driver's installer
// writes them, a folder of log files of the test's own, and the golden files of the log formats.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/OString.h"
#include "platform/win32.h"
#include "printer/PrinterRegistry.h"
#include "tests/support/Printers.h"

// Writes values of "Settings:Logging/<log>" (names escaped as the settings paths want them).
class TestLogSettings {
 public:
  TestLogSettings(PrinterRegistry& registry, const OString& log) : m_registry(registry), m_log(log) {}

  TestLogSettings& Dword(const char* name, DWORD value);
  TestLogSettings& Flag(const char* name, bool value);
  TestLogSettings& Text(const char* name, const OString& value);
  TestLogSettings& Field(const OString& key, const OString& name, DWORD format, INT32 order,
                         const OString& parameters = OString());
  // A log that records with the defaults of a log of that type and format in the directory.
  TestLogSettings& Basic(DWORD logType, DWORD format, const OString& directory, DWORD organization = 0);

  OString Path(const char* name) const;
  OString FieldPath(const OString& key, const char* name) const;

 private:
  PrinterRegistry& m_registry;
  OString m_log;
};

// A folder "C:\TarvoleTests\<unique>" made for the test; the files named through File are
// deleted with it.
class TestLogFolder {
 public:
  TestLogFolder();
  ~TestLogFolder();
  TestLogFolder(const TestLogFolder&) = delete;
  TestLogFolder& operator=(const TestLogFolder&) = delete;

  const OString& Path() const { return m_path; }
  // The folder, "\" and the name; the file is deleted when the folder goes.
  OString File(const OString& name);

 private:
  OString m_path;
  std::vector<OString> m_files;
};

// A test printer on "LPT1:" of the default test driver, its settings open, and a log folder of its
// own; the printer's logging settings go with it.
class JobLogPrinterTest : public ::testing::Test {
 protected:
  explicit JobLogPrinterTest(const char* printerName);
  void SetUp() override;
  void TearDown() override;

  TestDriverSpec driver;
  const OString printer;
  PrinterRegistry* registry = nullptr;
  TestLogFolder folder;
};

// The lines of a file's text split at CR LF (a last line without one counts).
std::vector<std::string> CrlfLines(const std::string& text);

// The bytes of a file ("" when it cannot be read) and whether it exists.
std::string ReadTestFile(const OString& path);
bool TestFileExists(const OString& path);
// Writes the bytes as the whole file.
bool WriteTestFile(const OString& path, const std::string& bytes);
// The bytes of tests/printer/golden/<name> in the source tree (under Wine through its drive Z:,
// which stands for the Linux root).
std::string ReadGoldenBytes(const std::string& path);
#ifdef TARVOLE_SOURCE_DIR
inline std::string ReadGoldenFile(const char* name) {
#ifdef _WIN32
  const std::string root = std::string("Z:") + TARVOLE_SOURCE_DIR;
#else
  const std::string root = TARVOLE_SOURCE_DIR;
#endif
  return ReadGoldenBytes(root + "/tests/printer/golden/" + name);
}
#endif
