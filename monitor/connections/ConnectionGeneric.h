// Every port that no other class claims: pass-through, and a port without a back channel.
#pragma once

#include "monitor/connections/Connection.h"

class Connection_Generic : public Connection {
 public:
  Connection_Generic() : Connection(kConnectionGeneric) {}

  // Bit 0x2 (no back channel) whenever the mask asks for it; never bit 0.
  DWORD QueryState(DWORD mask) override;
};
