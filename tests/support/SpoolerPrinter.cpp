/*
 * Puts a printer into the spooler and drives jobs on it. The constructor installs a driver, then
 * the printer; Start opens a handle and a document that stay open until Finish. Info, ChangeJob
 * and Command open short-lived handles of their own, so they can work on a job that is still
 * spooling.
 */
#include "tests/support/SpoolerPrinter.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

typedef std::basic_string<WCHAR> WString;

WString W(const char* text) { return WString(text, text + strlen(text)); }

}  // namespace

// The driver goes in first because AddPrinterW refers to it by name. Checks are EXPECT, as gtest's
// ASSERT macros return from the function and cannot be used in a constructor.
SpoolerPrinter::SpoolerPrinter(const char* name, const char* port) : name_(W(name)) {
  WCHAR temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  file_ =
      WString(temp) + TEXT("SpoolerPrinterDriver_") + W(std::to_string(GetCurrentProcessId()).c_str()) + TEXT(".dll");
  HANDLE f = CreateFileW(file_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(f, INVALID_HANDLE_VALUE);
  // The file was opened without sharing, so it must be closed before the spooler can copy it.
  CloseHandle(f);
  WString driver = TEXT("Spooler Printer Test Driver");
  DRIVER_INFO_6W d = {};
  d.cVersion = 3;
  d.pName = driver.data();
  d.pDriverPath = file_.data();
  d.pDataFile = file_.data();
  d.pConfigFile = file_.data();
  EXPECT_TRUE(AddPrinterDriverExW(nullptr, 6, reinterpret_cast<BYTE*>(&d), APD_COPY_NEW_FILES));
  WString portName = W(port);
  WString processor = TEXT("WinPrint");
  PRINTER_INFO_2W p = {};
  p.pPrinterName = name_.data();
  p.pPortName = portName.data();
  p.pDriverName = driver.data();
  p.pPrintProcessor = processor.data();
  HANDLE h = AddPrinterW(nullptr, 2, reinterpret_cast<BYTE*>(&p));
  EXPECT_NE(h, nullptr);
  if (h) ClosePrinter(h);
}

SpoolerPrinter::~SpoolerPrinter() {
  if (handle_) Finish();
  DeleteFileW(file_.c_str());
}

OString SpoolerPrinter::Name() const { return OString(name_.c_str()); }

DWORD SpoolerPrinter::Start(const char* document) {
  PRINTER_DEFAULTSW defaults = {nullptr, nullptr, PRINTER_ALL_ACCESS};
  EXPECT_TRUE(OpenPrinterW(name_.data(), &handle_, &defaults));
  WString doc = W(document);
  DOC_INFO_1W info = {doc.data(), nullptr, nullptr};
  return StartDocPrinterW(handle_, 1, reinterpret_cast<BYTE*>(&info));
}

// Needs the handle from Start. Clearing it keeps the destructor from ending the job a second time.
void SpoolerPrinter::Finish() {
  EndDocPrinter(handle_);
  ClosePrinter(handle_);
  handle_ = nullptr;
}

JOB_INFO_1W SpoolerPrinter::Info(DWORD jobId, std::vector<BYTE>& buffer) {
  HANDLE h = nullptr;
  EXPECT_TRUE(OpenPrinterW(name_.data(), &h, nullptr));
  DWORD needed = 0;
  // Without a buffer this call fails as expected and only reports the size in needed.
  GetJobW(h, jobId, 1, nullptr, 0, &needed);
  buffer.assign(needed + 8, 0);
  EXPECT_TRUE(GetJobW(h, jobId, 1, buffer.data(), needed, &needed));
  ClosePrinter(h);
  JOB_INFO_1W info;
  memcpy(&info, buffer.data(), sizeof info);
  return info;
}

void SpoolerPrinter::ChangeJob(DWORD jobId, const OString& document, DWORD status) {
  HANDLE h = nullptr;
  PRINTER_DEFAULTSW defaults = {nullptr, nullptr, PRINTER_ALL_ACCESS};
  ASSERT_TRUE(OpenPrinterW(name_.data(), &h, &defaults));
  std::vector<BYTE> buffer;
  // buffer has to live until SetJobW returns: the strings of info that are not replaced still
  // point into it.
  JOB_INFO_1W info = Info(jobId, buffer);
  WString doc(document.GetWide());
  info.pDocument = doc.data();
  info.Status = status;
  // Zero is JOB_POSITION_UNSPECIFIED, so the job keeps its place in the queue.
  info.Position = 0;
  EXPECT_TRUE(SetJobW(h, jobId, 1, reinterpret_cast<BYTE*>(&info), 0));
  ClosePrinter(h);
}

void SpoolerPrinter::Command(DWORD jobId, DWORD command) {
  HANDLE h = nullptr;
  PRINTER_DEFAULTSW defaults = {nullptr, nullptr, PRINTER_ALL_ACCESS};
  ASSERT_TRUE(OpenPrinterW(name_.data(), &h, &defaults));
  // Level 0 carries no job data; only the command takes effect.
  EXPECT_TRUE(SetJobW(h, jobId, 0, nullptr, command));
  ClosePrinter(h);
}
