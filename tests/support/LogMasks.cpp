/*
 * Stores an event source's mask as a REG_DWORD value named after the source, under a machine-wide
 * key that is created when missing.
 */
#include "tests/support/LogMasks.h"

#include <gtest/gtest.h>

void SetMask(const OString& source, DWORD mask) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, TEXT("SOFTWARE\\Tarvolix\\Drivers\\DebugLogMasks"), 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, source.GetWide(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&mask), sizeof(mask)),
            ERROR_SUCCESS);
  RegCloseKey(key);
}
