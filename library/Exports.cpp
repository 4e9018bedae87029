// The library's DllMain. The exported entry points live in the subsystems; the export list is
// library/Tarvole_V3_Zandrel.def.
#include "monitor/PortEntryPoints.h"
#include "platform/win32.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  return ZandrelDllMain(instance, reason, reserved);
}
