// The library's DllMain. The exported entry points live in the subsystems; the export list is
// library/Tarvole_V3_Zandrel.def.
#include "monitor/PortEntryPoints.h"
#include "platform/win32.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  return ZandrelDllMain(instance, reason, reserved);
}

#ifndef _WIN32
#include <cstdlib>

// The shared object's loader calls, made as the Windows loader makes them. A handler of the
// library's own runs before its destructor at process exit but after it at an unload, which
// tells the two apart as DllMain's reserved argument does.
namespace {
bool g_processExiting = false;
void MarkProcessExiting() { g_processExiting = true; }

__attribute__((constructor)) void LoadedByTheLoader() {
  std::atexit(MarkProcessExiting);
  DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr);
}
__attribute__((destructor)) void UnloadedByTheLoader() {
  static int processExit = 1;
  DllMain(nullptr, DLL_PROCESS_DETACH, g_processExiting ? &processExit : nullptr);
}
}  // namespace
#endif
