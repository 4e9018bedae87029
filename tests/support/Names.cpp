/*
 * Builds a name from a prefix and three eight-digit hexadecimal fields; the atomic counter
 * separates calls made within one tick.
 */
#include "tests/support/Names.h"

#include <atomic>
#include <cstdio>

#include "platform/win32.h"

std::string UniqueName(const std::string& prefix) {
  static std::atomic<DWORD> calls{0};
  char digits[32];
  snprintf(digits, sizeof digits, "%08X%08X%08X", static_cast<unsigned>(GetCurrentProcessId()),
           static_cast<unsigned>(++calls), static_cast<unsigned>(GetTickCount()));
  return prefix + digits;
}
