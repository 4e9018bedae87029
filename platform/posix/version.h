// Linux stand-in: version resources (version.dll).
//
// VerQueryValueW walks a version-information block as Windows lays it out (VS_VERSIONINFO: nodes
// of wLength, wValueLength, wType, a zero-terminated UTF-16 key, padding to 4 bytes, the value,
// padding, then the children). Keys compare without regard to ASCII case. "\" answers the root's
// value (the VS_FIXEDFILEINFO); a text value answers its length in characters.
#pragma once
#include "platform/posix/types.h"

BOOL WINAPI VerQueryValueW(LPCVOID pBlock, LPCWSTR lpSubBlock, LPVOID* lplpBuffer, PUINT puLen);

// Shared objects carry no version resource: the size query answers 0 with
// ERROR_RESOURCE_TYPE_NOT_FOUND (ERROR_FILE_NOT_FOUND for a file that does not exist), and the
// read fails the same way.
DWORD WINAPI GetFileVersionInfoSizeW(LPCWSTR lptstrFilename, LPDWORD lpdwHandle);
BOOL WINAPI GetFileVersionInfoW(LPCWSTR lptstrFilename, DWORD dwHandle, DWORD dwLen, LPVOID lpData);
