#include "monitor/connections/ConnectionParallel.h"

#include "monitor/connections/DeviceRequest.h"

namespace {

// Status byte of the parallel port.
const BYTE kStatusSelected = 0x80;
const BYTE kStatusPowerOff = 0x10;
const BYTE kStatusOffline = 0x08;
const BYTE kStatusPaperEmpty = 0x04;
// Bit of the 0x160024 answer: the port has a back channel.
const WORD kBidirectional = 0x4;

}  // namespace

DWORD Connection_Parallel::Command(DWORD id, const void* in, void* out, DWORD outSize) {
  if (id != kCommandReadDeviceId) return Connection::Command(id, in, out, outSize);
  DWORD returned = 0;
  if (!SendDeviceRequest(m_owner, kIoctlParQueryDeviceId, nullptr, nullptr, 0, out, outSize, &returned)) return 0;
  return returned;
}

DWORD Connection_Parallel::QueryState(DWORD mask) {
  BYTE status = 0;
  DWORD returned = 0;
  // A status byte counts only when the driver gave it.
  bool valid = SendDeviceRequest(m_owner, kIoctlParQueryInformation, nullptr, nullptr, 0, &status, 1, &returned) &&
               returned == 1;
  if (valid && (status & kStatusPowerOff) != 0) return mask & kStateOffline;

  DWORD result = 0;
  if (mask & kStateNoBackChannel) {
    WORD mode = 0xFFFA;
    // Both bytes must come back; a short answer says nothing about the back channel.
    if (SendDeviceRequest(m_owner, kIoctlParBidirectional, nullptr, &mode, sizeof mode, &mode, sizeof mode,
                          &returned) &&
        returned == sizeof mode && (mode & kBidirectional) == 0) {
      result = kStateNoBackChannel;
    }
  }
  if (valid) {
    if ((mask & kStateParallelOffline) && (status & kStatusOffline)) result |= kStateParallelOffline;
    if ((mask & kStateParallelPaperEmpty) && (status & kStatusPaperEmpty)) result |= kStateParallelPaperEmpty;
    if ((mask & kStateParallelSelected) && (status & kStatusSelected)) result |= kStateParallelSelected;
  }
  return result;
}

void Connection_Parallel::GetDefaultTimeouts(COMMTIMEOUTS* out) {
  if (out != nullptr) *out = COMMTIMEOUTS{100, 0, 250, 0, 0};
}
