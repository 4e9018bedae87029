// "LPT" ports: pass-through, with the printer's device id and the port's status lines read through
// the parallel port driver's control codes.
#pragma once

#include "monitor/connections/Connection.h"

// State bits of the parallel port's status lines, beyond kStateOffline (power off) and
// kStateNoBackChannel.
enum : DWORD {
  kStateParallelOffline = 0x10000,
  kStateParallelPaperEmpty = 0x20000,
  kStateParallelSelected = 0x40000,
};

class Connection_Parallel : public Connection {
 public:
  Connection_Parallel() : Connection(kConnectionParallel) {}

  // 1001: the device id into out (the bytes the driver returned, 0 on failure); others: the base.
  DWORD Command(DWORD id, const void* in, void* out, DWORD outSize) override;
  DWORD QueryState(DWORD mask) override;
  void GetDefaultTimeouts(COMMTIMEOUTS* out) override;
};
