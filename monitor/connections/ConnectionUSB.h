// "USB" ports: pass-through, with the USB printer class driver's device requests, an off-line test
// through the printer's spooler attributes, and a write time-out from the printer's settings.
#pragma once

#include "monitor/connections/Connection.h"

// Command ids of the USB device requests.
enum : DWORD {
  kCommandUsbSoftReset = 1002,
  kCommandUsbVendorGet = 1003,
  kCommandUsbVendorSet = 1004,
};

class Connection_USB : public Connection {
 public:
  Connection_USB() : Connection(kConnectionUsb) {}

  // 1001 the device id (bytes returned); 1002 a soft reset (1 on success), from Windows 5.1 on;
  // 1003 a vendor get with the 3 bytes at `in` (bytes returned). 0 on failure; others: the base.
  DWORD Command(DWORD id, const void* in, void* out, DWORD outSize) override;
  // 1004 a vendor set: value name extra1 (a wide text or null), extra2 bytes of input at `in`; the
  // request's own result. 1003 takes extra2, when not 0, as the size of `in`. Others: Command.
  DWORD CommandEx(DWORD id, UINT64 extra1, const void* in, UINT64 extra2, void* out, DWORD outSize) override;
  // Bit 0 when the printer is set to work off line or its attributes cannot be read; a printer
  // this process may not open with all access counts as on line.
  DWORD QueryState(DWORD mask) override;
  // {200, 0, 1000, 0, "Settings:USB Port Write Timeout"} (0 when unset).
  void GetDefaultTimeouts(COMMTIMEOUTS* out) override;
};

// Whether the USB printer class driver takes a soft reset on this version of Windows (5.1 on).
bool UsbSoftResetAvailable(DWORD major, DWORD minor);
