/*
 * Turns numbered commands into control requests to the USB print driver, and takes the offline
 * state and write time-out from the spooler and the printer's registry settings. CommandEx checks
 * the lengths the caller gives and handles the vendor-set request; the rest goes on to Command,
 * which leaves unknown ids to the base class.
 */
#include "monitor/connections/ConnectionUSB.h"

#include <vector>

#include "core/OWindowsVersion.h"
#include "monitor/PortContext.h"
#include "monitor/connections/DeviceRequest.h"
#include "printer/PrinterRegistry.h"

namespace {

const DWORD kVendorGetInputSize = 3;

}  // namespace

// True from version 5.1 on: 5.0 fails, while 5.1 and 6.0 pass.
bool UsbSoftResetAvailable(DWORD major, DWORD minor) { return major > 5 || (major == 5 && minor >= 1); }

DWORD Connection_USB::Command(DWORD id, const void* in, void* out, DWORD outSize) {
  DWORD returned = 0;
  switch (id) {
    case kCommandReadDeviceId:
      return SendDeviceRequest(m_owner, kIoctlUsbPrintGet1284Id, nullptr, nullptr, 0, out, outSize, &returned)
                 ? returned
                 : 0;
    case kCommandUsbSoftReset: {
      const WindowsVersionDescription& version = DescribeWindowsVersion();
      // The version numbers are used only once done is set; until then the reset is reported as
      // failed.
      if (!version.done.load() || !UsbSoftResetAvailable(version.majorVersion, version.minorVersion)) return 0;
      return SendDeviceRequest(m_owner, kIoctlUsbPrintSoftReset, nullptr, nullptr, 0, nullptr, 0, &returned) ? 1 : 0;
    }
    case kCommandUsbVendorGet:
      // The request is 3 bytes: without them there is nothing to send.
      if (in == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
      }
      return SendDeviceRequest(m_owner, kIoctlUsbPrintVendorGetCommand, nullptr, in, kVendorGetInputSize, out, outSize,
                               &returned)
                 ? returned
                 : 0;
    default:
      return Connection::Command(id, in, out, outSize);
  }
}

DWORD Connection_USB::CommandEx(DWORD id, UINT64 extra1, const void* in, UINT64 extra2, void* out, DWORD outSize) {
  // A length of 0 is let through as "not stated", so Command then relies on the caller having
  // supplied 3 bytes.
  if (id == kCommandUsbVendorGet && extra2 != 0 && extra2 < kVendorGetInputSize) {
    // The caller said how much it gave, and it is less than the request reads.
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (id != kCommandUsbVendorSet) return Command(id, in, out, outSize);
  // The driver request takes a 32-bit length, so a larger one is refused before the cast below
  // could cut it.
  if (extra2 > 0xFFFFFFFFull || (in == nullptr && extra2 != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  DWORD returned = 0;
  // For this command extra1 carries a pointer to a wide string, passed as an integer.
  LPWSTR valueName = reinterpret_cast<LPWSTR>(static_cast<UINT_PTR>(extra1));
  return SendDeviceRequest(m_owner, kIoctlUsbPrintVendorSetCommand, valueName, in, static_cast<DWORD>(extra2), nullptr,
                           0, &returned)
             ? 1
             : 0;
}

DWORD Connection_USB::QueryState(DWORD mask) {
  if ((mask & kStateOffline) == 0 || m_owner == nullptr) return 0;
  OString name = m_owner->GetPrinterName();
  PRINTER_DEFAULTSW defaults = {nullptr, nullptr, PRINTER_ALL_ACCESS};
  HANDLE printer = nullptr;
  if (!OpenPrinterW(const_cast<LPWSTR>(name.GetWide()), &printer, &defaults)) {
    // Access denied says nothing about the printer being offline, so it is not reported as such;
    // other open failures are.
    return GetLastError() == ERROR_ACCESS_DENIED ? 0 : static_cast<DWORD>(kStateOffline);
  }
  // Stays true unless the attributes are actually read, so a failed query reports offline.
  bool offline = true;
  DWORD needed = 0;
  // The first call passes no buffer and serves only to learn the size needed.
  GetPrinterW(printer, 5, nullptr, 0, &needed);
  if (needed >= sizeof(PRINTER_INFO_5W)) {
    std::vector<BYTE> buffer(needed);
    if (GetPrinterW(printer, 5, buffer.data(), needed, &needed)) {
      const PRINTER_INFO_5W* info = reinterpret_cast<const PRINTER_INFO_5W*>(buffer.data());
      offline = (info->Attributes & PRINTER_ATTRIBUTE_WORK_OFFLINE) != 0;
    }
  }
  ClosePrinter(printer);
  return offline ? static_cast<DWORD>(kStateOffline) : 0;
}

void Connection_USB::GetDefaultTimeouts(COMMTIMEOUTS* out) {
  if (out == nullptr) return;
  // Without an owner or a four-byte setting this stays 0, which in COMMTIMEOUTS, with a zero
  // multiplier, means no total write time-out.
  DWORD write = 0;
  if (m_owner != nullptr) {
    PrinterRegistry registry(m_owner->GetPrinterName());
    DWORD value = 0;
    if (registry.GetValue(OString("Settings:USB Port Write Timeout"), &value, sizeof value) == sizeof value) {
      write = value;
    }
  }
  *out = COMMTIMEOUTS{200, 0, 1000, 0, write};
}
