/*
 * Passes a control code to the port's driver through the underlying monitor's data call, using the
 * handle the owner supplies and leaving it open, then limits the reported byte count to the
 * caller's buffer.
 */
#include "monitor/connections/DeviceRequest.h"

#include "monitor/PortContext.h"

bool SendDeviceRequest(PortContext* owner, DWORD controlCode, LPWSTR valueName, const void* in, DWORD inSize, void* out,
                       DWORD outSize, DWORD* returned) {
  *returned = 0;
  if (owner == nullptr || owner->underlyingGetPrinterDataFromPort == nullptr) return false;
  HANDLE handle = owner->GetUnderlyingHandle();
  if (handle == nullptr) return false;
  if (in == nullptr) inSize = 0;
  // With a null out, the clamp below reports 0 bytes whatever got says.
  if (out == nullptr) outSize = 0;
  DWORD got = 0;
  BOOL ok = owner->underlyingGetPrinterDataFromPort(handle, controlCode, valueName,
                                                    static_cast<LPWSTR>(const_cast<void*>(in)), inSize,
                                                    static_cast<LPWSTR>(out), outSize, &got);
  if (!ok) return false;
  *returned = got < outSize ? got : outSize;
  return true;
}
