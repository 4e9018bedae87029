// The entry points a web-server host calls, exported undecorated with C linkage (the library's
// export list is library/Tarvole_V3_Zandrel.def).
#pragma once
#include "platform/win32.h"

extern "C" {

void WSIE_GetInterfaceVersionsSupported(UINT32* versions, UINT32 count);
UINT64 WSIE_WebServerInitialize();
UINT64 WSIE_HandleServerRequest(UINT64 serverHandle, const BYTE* request, UINT32 length, const WCHAR* client,
                                INT32 check, UINT32* persist);
UINT32 WSIE_GetResponseLength(UINT64 serverHandle, UINT64 response);
INT32 WSIE_GetResponse(UINT64 serverHandle, UINT64 response, BYTE* buffer, UINT32 size);
INT32 WSIE_ReleaseResponse(UINT64 serverHandle, UINT64 response);
void WSIE_SetXPMLServerRestartRoutine(void (*routine)());
}
