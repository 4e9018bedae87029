// The library's DllMain. The exported entry points live in the subsystems; the export list is
// library/Tarvole_V3_Zandrel.def.
#include "monitor/PortEntryPoints.h"
#include "platform/win32.h"
#include "xpml/web/WebRequestHandling.h"
#include "xpml/web/WebServerHandler.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  // The web path serves "/xpml" and "/info" from the port list, so it has them only while the
  // list exists.
  if (reason == DLL_PROCESS_DETACH && reserved == nullptr) WebServerHandler::SetPortRequests(nullptr);
  BOOL result = ZandrelDllMain(instance, reason, reserved);
  if (reason == DLL_PROCESS_ATTACH) WebServerHandler::SetPortRequests(&WebRequestHandling::Instance());
  return result;
}
