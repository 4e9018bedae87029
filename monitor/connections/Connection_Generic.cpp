/*
 * Reports at most one state bit, kStateNoBackChannel, when mask includes it.
 */
#include "monitor/connections/Connection_Generic.h"

DWORD Connection_Generic::QueryState(DWORD mask) { return mask & kStateNoBackChannel; }
