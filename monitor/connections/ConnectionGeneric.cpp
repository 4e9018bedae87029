/*
 * Answers only the back-channel bit, so other requested bits come back zero.
 */
#include "monitor/connections/ConnectionGeneric.h"

DWORD Connection_Generic::QueryState(DWORD mask) { return mask & kStateNoBackChannel; }
