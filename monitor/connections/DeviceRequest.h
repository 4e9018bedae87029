// Device control requests to the port's driver, sent through the underlying port monitor's
// GetPrinterDataFromPort entry with a control code in place of the control id.
#pragma once

#include "platform/win32.h"

class PortContext;

// Parallel port driver.
enum : DWORD {
  kIoctlParQueryInformation = 0x160004,
  kIoctlParQueryDeviceId = 0x16000C,
  kIoctlParBidirectional = 0x160024,
};

// USB printer class driver.
enum : DWORD {
  kIoctlUsbPrintGet1284Id = 0x220034,
  kIoctlUsbPrintVendorSetCommand = 0x220038,
  kIoctlUsbPrintVendorGetCommand = 0x22003C,
  kIoctlUsbPrintSoftReset = 0x220040,
};

// Sends one request; false without the entry, without a handle, or when the monitor fails it. On
// success *returned holds the bytes the driver gave, never more than outSize (a driver that claims
// more is not believed past the buffer); on failure it is 0.
bool SendDeviceRequest(PortContext* owner, DWORD controlCode, LPWSTR valueName, const void* in, DWORD inSize, void* out,
                       DWORD outSize, DWORD* returned);
