// Linux stand-in, internal: what the stand-in's areas share with each other and nothing else sees.
//
// Only platform/posix/*.cpp include this header; platform/win32.h never does, so no system file
// can come to depend on it, and the tests reach the stand-in only through platform/testing.h.
// The handle table and the wait engine, which every kind of kernel object builds on, have a header
// of their own (handles.h).
#pragma once

#include "platform/posix/types.h"

#include <string>

namespace tarvole_posix {

// ---- text (files.cpp) ------------------------------------------------------------------------

// UTF-16 to UTF-8; an unpaired surrogate is kept as its own three-byte form so that no name is lost.
std::string Utf16ToUtf8(const char16_t* text, size_t length);
std::string Utf16ToUtf8(const char16_t* text);
// UTF-8 to UTF-16; a byte that begins no valid sequence becomes U+FFFD.
std::u16string Utf8ToUtf16(const std::string& text);

// ---- files (files.cpp) -----------------------------------------------------------------------

// The Linux path of a Win32 path (the rules are in files.h). False with the Win32 error when there
// is none.
bool MapPath(LPCWSTR path, std::string* native, DWORD* error);
// The drive-letter form of a Linux path: under the drive root as that drive, else on Z:.
std::u16string WindowsPath(const std::string& native);
// The Win32 error for an errno of a call on `native` (ENOENT tells a missing file from a missing
// folder by looking at the folder).
DWORD ErrorFromErrno(int error, const std::string& native);

// ---- security (security.cpp) -----------------------------------------------------------------

// The SDDL text a descriptor of ConvertStringSecurityDescriptorToSecurityDescriptorW was made from;
// false for anything that is not such a descriptor.
bool ReadSecurityDescriptorSddl(PSECURITY_DESCRIPTOR descriptor, std::u16string* sddl);

// ---- modules (sysinfo.cpp) -------------------------------------------------------------------

// Adds a function to one of the stand-in's own modules, for GetProcAddress to find.
void AddBuiltinProc(const char* moduleName, const char* procName, FARPROC proc);

}  // namespace tarvole_posix
