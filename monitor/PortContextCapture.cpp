// Development capture of a port (the log of the host's calls and the captures of what was read,
// each turned on by a development switch), the decisions whether job and page verification apply,
// the check whether the page just sent was printed, and RFID data into the per-page job logs.
#include <cstdio>
#include <vector>

#include "core/ORegistry.h"
#include "core/OSynchronizer.h"
#include "monitor/PortContext.h"
#include "monitor/status/StatusCodeSet.h"
#include "printer/Log.h"

namespace {

const DWORD kDetailInfoH = 0x80;
const DWORD kNoStatusSnapshot = 0x10000000;
const DWORD kStatusReady = 1;

const WCHAR* const kApiLogPath = TEXT("C:\\MonitorLog.txt");
const WCHAR* const kCaptureFolder = TEXT("C:\\Monitor");
const WCHAR* const kReadCaptureFolder = TEXT("C:\\Monitor\\Read");
// Captures hold what printers answered and are written by the print service: only the system and
// administrators may reach them, and nothing is inherited from a folder above that others may
// write to.
const WCHAR* const kCaptureFolderSddl = TEXT("D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)");
const size_t kApiLogLineSize = 16000;
// The size of an RFID field's text comes from the print data: the text is bounded.
const UINT64 kMaxRfidText = 0x100000;

BYTE ReadDevelopmentSwitch(ORegistry& registry, const char* name) {
  BYTE value = 0;
  OString path("Global:Development/");
  path += name;
  // Anything but exactly one byte (a 4-byte number, an empty value) is off.
  return registry.GetValue(path, &value, 1) == 1 ? value : 0;
}

bool MakeCaptureFolder(const WCHAR* path, OSecurityAttributes& security) {
  return CreateDirectoryW(path, security.Get()) || GetLastError() == ERROR_ALREADY_EXISTS;
}

// The bit of the monitor module's connection-type word that turns verification off for the
// connection's type; 0 for types it says nothing about.
DWORD VerificationOffBit(WORD typeCode) {
  switch (typeCode) {
    case kConnectionCom:
      return 0x100;
    case kConnectionParallel:
      return 0x200;
    case kConnectionUsb:
      return 0x400;
    case kConnectionTcp:
      return 0x800;
    default:
      return 0;
  }
}

// Whether the driver's monitor module turns verification off for the connection it holds.
bool ModuleTurnsVerificationOff(PortContext& context) {
  const WORD typeCode = context.monitorModule.GetConnectionTypeCode();
  if (typeCode == 0) return false;
  return (context.monitorModule.GetConnectionWord() & VerificationOffBit(typeCode)) != 0;
}

// The protocol module's ExecuteCommand (version 1) while it is active, else the monitor module's
// (version 2); each answers 0 without calling when its table or entry is missing.
DWORD RfidFieldText(PortContext& context, const char* field, DWORD size, char* out) {
  if (context.protocolModuleActive.load()) return context.protocolModule.ExecuteCommand(field, nullptr, size, out);
  return context.monitorModule.ExecuteCommand(field, nullptr, size, out);
}

}  // namespace

void PortContext::ReadDevelopmentSettings() {
  ORegistry registry;
  devLogApiCalls.store(ReadDevelopmentSwitch(registry, "Monitor Log API Calls"));
  devSaveReadData.store(ReadDevelopmentSwitch(registry, "Monitor Save Read Data"));
}

void PortContext::LogApiCall(const char* name) {
  // Spooler threads of one port may call at once: each line gets a number of its own.
  const DWORD number = devApiCallCounter.fetch_add(1) + 1;
  std::vector<char> line(kApiLogLineSize + 2);
  int length = std::snprintf(line.data(), kApiLogLineSize, "%04u\t%s\tEntry", static_cast<unsigned>(number), name);
  if (length < 0) return;
  if (static_cast<size_t>(length) >= kApiLogLineSize) length = static_cast<int>(kApiLogLineSize - 1);
  line[static_cast<size_t>(length++)] = '\r';
  line[static_cast<size_t>(length++)] = '\n';
  // Each line is one append, so lines of ports logging at once never mix.
  HANDLE file = CreateFileW(kApiLogPath, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, line.data(), static_cast<DWORD>(length), &written, nullptr);
  CloseHandle(file);
}

void PortContext::SaveReadData(const void* data, DWORD size) {
  const DWORD number = devReadCounter.fetch_add(1) + 1;
  OSecurityAttributes security{OString(kCaptureFolderSddl)};
  if (!security.Build()) return;
  if (!MakeCaptureFolder(kCaptureFolder, security) || !MakeCaptureFolder(kReadCaptureFolder, security)) return;
  // Every port counts its reads from 1: the port's name keeps two ports' captures apart.
  char digits[16];
  std::snprintf(digits, sizeof digits, "%04u", static_cast<unsigned>(number));
  OString path(kReadCaptureFolder);
  path += "\\";
  path += MakeSafeFileName(portName);
  path += "_Data";
  path += digits;
  path += ".txt";
  HANDLE file = CreateFileW(path.GetWide(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  if (data != nullptr && size != 0) {
    DWORD written = 0;
    WriteFile(file, data, size, &written, nullptr);
  }
  CloseHandle(file);
}

bool PortContext::GetVerifyJobComplete() {
  if (ModuleTurnsVerificationOff(*this)) return false;
  return GetStatusMonitoringMode() != 0 && settings.GetBool(OString("Status/Verify Job Complete"));
}

bool PortContext::GetVerifyPageComplete() {
  if (ModuleTurnsVerificationOff(*this)) return false;
  return GetStatusMonitoringMode() != 0 && settings.GetBool(OString("Status/Verify Page Complete"));
}

bool PortContext::CheckPagePrinted() {
  const bool answered = WaitForStatusResponse();
  statusMonitor.pollsAllowed.store(false);
  const DWORD job = jobId.load();
  std::shared_ptr<PrinterPortEventLog> log = eventLog;
  if (!answered) {
    SetNoResponseStatus();
    SetLastError(ERROR_IO_DEVICE);
    if (log && log->IsEnabled(kDetailInfoH)) {
      Log(kDetailInfoH, "PortContext::CheckPagePrinted",
          OString("Set timeout. Returning page printed:") + "false" + ". JobId: 0x" + OString::Hex32(job));
    }
    return false;
  }
  // The status thread's last codes once it has received any, else "no status snapshot".
  StatusCodeSet current(kNoStatusSnapshot);
  if (statusMonitor.statusReceived.load()) current = statusMonitor.status;
  UpdateJobStatus(current);
  bool printed = false;
  {
    OSynchronizerLock hold(current.lock);
    printed = current.GetSize() == 0 || current[0] == kStatusReady;
  }
  if (log && log->IsEnabled(kDetailInfoH)) {
    OString text("Returning page printed:");
    text += printed ? "true" : "false";
    text += ". Status: ";
    text += GetStatusText(current, kStatusTextDashSeparated);
    text += ". JobId: 0x";
    text += OString::Hex32(job);
    Log(kDetailInfoH, "PortContext::CheckPagePrinted", text);
  }
  return printed;
}

void PortContext::LogRfidData(const OString& field, DWORD size, bool writeRecords) {
  // Worked out in 64 bits: twice a size near 4 GiB does not wrap to a small buffer that the
  // module then writes past.
  UINT64 capacity = 2 * static_cast<UINT64>(size) + 1;
  if (capacity > kMaxRfidText + 1) capacity = kMaxRfidText + 1;
  std::vector<char> buffer(static_cast<size_t>(capacity), 0);
  OString value;
  if (RfidFieldText(*this, field.GetNarrow(), static_cast<DWORD>(capacity - 1), buffer.data()) != 0) {
    buffer.back() = 0;
    value = OString(buffer.data());
  } else if (!writeRecords) {
    return;
  }
  OSynchronizerLock hold(jobLog.Lock);
  for (int i = 0; i < jobLog.Logs.GetSize(); ++i) {
    ::Log* log = jobLog.Logs[i];
    if (log == nullptr || !log->Enabled || log->LogType != kLogTypePerPage) continue;
    const logField* named = nullptr;
    for (int f = 0; f < log->Fields.GetSize() && named == nullptr; ++f) {
      if (log->Fields[f] != nullptr && log->Fields[f]->Key.Compare(field) == 0) named = log->Fields[f];
    }
    if (named != nullptr && i < jobLog.Datas.GetSize() && jobLog.Datas[i] != nullptr) {
      jobLog.Datas[i]->SetFieldValue(named, value);
    }
    if (!writeRecords) break;
    ++jobLog.PageIndex;
    jobLog.WriteLog(i);
  }
}
