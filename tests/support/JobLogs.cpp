/*
 * Writes job log definitions into a printer's settings, keeps a folder for the log files, and
 * reads files back as raw bytes for comparison. The setters of TestLogSettings build their paths
 * with Path or FieldPath and return the same object, so one chain of calls describes a log. The
 * fixture opens the registry only once driver and printer exist, and TearDown deletes the logging
 * settings through it before it deletes the printer.
 */
#include "tests/support/JobLogs.h"

#include <fstream>
#include <iterator>

#include "core/OFile.h"
#include "core/ORegistry.h"
#include "printer/PrinterInfo.h"
#include "tests/support/Printers.h"

// ---- TestLogSettings ----

OString TestLogSettings::Path(const char* name) const {
  return OString("Settings:Logging/") + EscapeKeyName(m_log) + "/" + name;
}

// Only the log and the key are escaped; name is joined as it stands, so it must already be fit for
// a path.
OString TestLogSettings::FieldPath(const OString& key, const char* name) const {
  return OString("Settings:Logging/") + EscapeKeyName(m_log) + "/Fields/" + EscapeKeyName(key) + "/" + name;
}

TestLogSettings& TestLogSettings::Dword(const char* name, DWORD value) {
  m_registry.SetValue(Path(name), &value, 4, REG_DWORD);
  return *this;
}

// A flag is stored as one REG_BINARY byte, not as a DWORD.
TestLogSettings& TestLogSettings::Flag(const char* name, bool value) {
  const BYTE byte = value ? 1 : 0;
  m_registry.SetValue(Path(name), &byte, 1, REG_BINARY);
  return *this;
}

TestLogSettings& TestLogSettings::Text(const char* name, const OString& value) {
  // A null text is written as an empty string, and the size counts bytes with the terminator:
  // "abc" takes (3 + 1) * 2 = 8.
  m_registry.SetValue(Path(name), value.GetWide() ? value.GetWide() : TEXT(""),
                      static_cast<DWORD>((value.GetLength() + 1) * sizeof(WCHAR)), REG_SZ);
  return *this;
}

TestLogSettings& TestLogSettings::Field(const OString& key, const OString& name, DWORD format, INT32 order,
                                        const OString& parameters) {
  m_registry.SetValue(FieldPath(key, "Name"), name.GetWide() ? name.GetWide() : TEXT(""),
                      static_cast<DWORD>((name.GetLength() + 1) * sizeof(WCHAR)), REG_SZ);
  m_registry.SetValue(FieldPath(key, "Format"), &format, 4, REG_DWORD);
  // The signed order keeps its bit pattern in the REG_DWORD, so -1 is stored as 0xFFFFFFFF.
  m_registry.SetValue(FieldPath(key, "Order"), &order, 4, REG_DWORD);
  m_registry.SetValue(FieldPath(key, "Parameters"), parameters.GetWide() ? parameters.GetWide() : TEXT(""),
                      static_cast<DWORD>((parameters.GetLength() + 1) * sizeof(WCHAR)), REG_SZ);
  return *this;
}

TestLogSettings& TestLogSettings::Basic(DWORD logType, DWORD format, const OString& directory, DWORD organization) {
  return Flag("Enabled", true)
      .Dword("LogType", logType)
      .Dword("Format", format)
      .Text("LoggingDirectory", directory)
      .Dword("LogOrganization", organization);
}

// ---- TestLogFolder ----

TestLogFolder::TestLogFolder() {
  // CreateDirectoryW makes one level at a time, so the shared parent comes first; its failure is
  // ignored because the parent may already exist.
  CreateDirectoryW(TEXT("C:\\TarvoleTests"), nullptr);
  m_path = OString("C:\\TarvoleTests\\") + TextOf(UniqueTestName("JobLogs"));
  CreateDirectoryW(m_path.GetWide(), nullptr);
}

TestLogFolder::~TestLogFolder() {
  // The files go first, since RemoveDirectoryW fails on a folder that still holds anything.
  for (const OString& file : m_files) DeleteFileW(file.GetWide());
  RemoveDirectoryW(m_path.GetWide());
}

OString TestLogFolder::File(const OString& name) {
  const OString path = m_path + "\\" + name;
  m_files.push_back(path);
  return path;
}

// ---- JobLogPrinterTest ----

JobLogPrinterTest::JobLogPrinterTest(const char* printerName)
    : driver(DefaultPrinterTestDriver()), printer(TextOf(UniqueTestName(printerName))) {}

void JobLogPrinterTest::SetUp() {
  ASSERT_EQ(InstallTestDriver(driver), 0u) << GetLastError();
  ASSERT_TRUE(AddPrinterOnPort(printer, driver, OString("LPT1:"))) << GetLastError();
  registry = new PrinterRegistry(printer);
}

void JobLogPrinterTest::TearDown() {
  // A failed assertion in SetUp leaves registry null, and TearDown still runs then.
  if (registry != nullptr) registry->DeleteKey(OString("Settings:Logging"), true);
  delete registry;
  ReleaseThreadPrinterInfoCache();
  DeleteTestPrinter(printer);
}

// "a\r\n\r\nb" gives "a", "" and "b"; "a\r\n" gives only "a", because start then equals the size;
// an empty text gives no lines.
std::vector<std::string> CrlfLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// ---- Files ----

std::string ReadTestFile(const OString& path) {
  // Sharing for write lets a log be read while its writer still has it open.
  HANDLE file = CreateFileW(path.GetWide(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::string();
  std::string bytes;
  char block[4096];
  DWORD read = 0;
  while (ReadFile(file, block, sizeof block, &read, nullptr) && read > 0) bytes.append(block, read);
  CloseHandle(file);
  return bytes;
}

bool TestFileExists(const OString& path) { return FileExists(path); }

bool WriteTestFile(const OString& path, const std::string& bytes) {
  HANDLE file = CreateFileW(path.GetWide(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const BOOL ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
  // A short write counts as a failure too.
  return ok && written == bytes.size();
}

std::string ReadGoldenBytes(const std::string& path) {
  // Binary mode keeps each CR LF as it is in the file.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
