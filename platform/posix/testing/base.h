// Test controls of the Linux stand-in: base.
#pragma once
#include "platform/posix/types.h"

namespace tarvole_testing {

// Moves the clock seen through GetTickCount64/GetTickCount by the given milliseconds (either way).
// Offsets add up; the clock itself keeps running. A timed wait (WaitForSingleObject and the like)
// ends at its time-out by the machine's clock or when the moved clock passes it, whichever is first.
void MoveClock(LONGLONG milliseconds);

// Sets the total offset of the clock back to zero.
void ResetClock();

// The offset currently added to the machine's clock.
LONGLONG GetClockOffset();

}  // namespace tarvole_testing
