// Test controls of the Linux stand-in: registry.
//
// Key paths here are full display paths: a hive name ("HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER",
// "HKEY_CLASSES_ROOT", "HKEY_USERS") and the key names, separated by '\', compared without case.
#pragma once
#include "platform/posix/types.h"

#include <string>

namespace tarvole_testing {

// Empties every hive down to the keys a fresh machine has (HKEY_LOCAL_MACHINE\SOFTWARE,
// HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\..., HKEY_CURRENT_USER\Software, HKEY_USERS\.DEFAULT)
// and drops every injected failure. Handles still open refer to deleted keys afterwards
// (ERROR_KEY_DELETED). With a registry file, the file is rewritten.
void ResetRegistry();

// Discards the tree in memory and loads it again from the registry file (what a process does when
// it starts); without TARVOLE_REGISTRY_FILE the tree becomes that of ResetRegistry. Returns
// false when the file exists but cannot be read or parsed (the tree is then the reset one).
bool ReloadRegistry();

// The key tree below and including `keyPath`, as UTF-8 text, one line per key (its full path) and
// one indented line per value: `  "name" TYPE data`. Strings that end in exactly one zero unit and
// hold no other show as "text"; REG_DWORD and REG_QWORD as 0x... numbers; everything else, and
// strings stored in any other form, as hexadecimal bytes. Subkeys and values in enumeration order.
// Empty when the key does not exist.
std::string DumpRegistry(LPCWSTR keyPath);

// From now on, opening or creating the key `keyPath` (RegOpenKeyExW, RegOpenKeyW, RegCreateKeyExW)
// fails with `error`.
void FailRegistryOpen(LPCWSTR keyPath, LONG error);

// From now on, every change to the key `keyPath` (setting or deleting a value, creating it as a new
// key, deleting it, setting its security) fails with `error`.
void FailRegistryWrite(LPCWSTR keyPath, LONG error);

// Drops every injected failure.
void ClearRegistryFailures();

// The security last recorded for the key (SetSecurityInfo, or the descriptor it was created with):
// the SDDL text as UTF-8 and whether its access list is protected from inheritance. False when the
// key does not exist or has no recorded security.
bool GetRegistrySecurity(LPCWSTR keyPath, std::string* sddl, bool* isProtected);

}  // namespace tarvole_testing
