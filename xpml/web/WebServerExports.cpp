#include "xpml/web/WebServerExports.h"

#include <new>

#include "core/OException.h"
#include "monitor/ZandrelEventLog.h"
#include "xpml/web/WebServerHandler.h"

namespace {

// The frame of every entry point but the restart routine's: a scope named after the entry point,
// reporting through the process-wide log; whatever is thrown is reported there and the failure
// result returned, so no exception leaves the library. The scope has no port, so every exception
// is reported.
template <class Result, class Body>
Result InScope(const char* name, Result failure, Body body) {
  OExceptionHandler scope(name);
  scope.SetEventLog(GetZandrelEventLog());
  try {
    return body();
  } catch (OException& e) {
    scope.Report(e);
  } catch (std::bad_alloc&) {
    scope.ReportOutOfMemory();
  } catch (OStdException& e) {
    scope.ReportStdException(e);
  }
  scope.ResetEventLog();
  return failure;
}

// The handler of a server handle, or null after logging the entry point's message.
WebServerHandler* FindHandler(UINT64 serverHandle, const char* entryPoint, const char* message) {
  std::shared_ptr<OEventLog> log = GetZandrelEventLog();
  WebServerHandler* handler = OHandle<UINT64, WebServerHandler>::GetPointer(log, serverHandle);
  if (handler == nullptr && log->IsEnabled(kLogErrors)) {
    OString text(entryPoint);
    text += ": ";
    text += message;
    log->Log(text, kLogErrors);
  }
  return handler;
}

}  // namespace

extern "C" {

void WSIE_GetInterfaceVersionsSupported(UINT32* versions, UINT32 count) {
  InScope("WSIE_GetInterfaceVersionsSupported", 0, [&] {
    if (versions == nullptr || count < 1) return 0;
    versions[0] = 1;
    for (UINT32 i = 1; i < count; i++) versions[i] = 0;
    return 0;
  });
}

UINT64 WSIE_WebServerInitialize() {
  return InScope("WSIE_WebServerInitialize", (UINT64)0, [&] {
    // Lives to the end of the process: its handle must stay valid for every later call.
    WebServerHandler* handler = new WebServerHandler;
    return handler->GetHandle();
  });
}

UINT64 WSIE_HandleServerRequest(UINT64 serverHandle, const BYTE* request, UINT32 length, const WCHAR* client,
                                INT32 check, UINT32* persist) {
  return InScope("WSIE_HandleServerRequest", (UINT64)0, [&] {
    WebServerHandler* handler = FindHandler(serverHandle, "WSIE_HandleServerRequest", "Null handle");
    return handler ? handler->HandleServerRequest(request, length, client, check, persist) : (UINT64)0;
  });
}

UINT32 WSIE_GetResponseLength(UINT64 serverHandle, UINT64 response) {
  return InScope("WSIE_GetResponseLength", (UINT32)0, [&] {
    WebServerHandler* handler = FindHandler(serverHandle, "WSIE_GetResponseLength", "Invalid or Null server handle");
    return handler ? handler->GetResponseLength(response) : (UINT32)0;
  });
}

INT32 WSIE_GetResponse(UINT64 serverHandle, UINT64 response, BYTE* buffer, UINT32 size) {
  return InScope("WSIE_GetResponse", (INT32)0, [&] {
    WebServerHandler* handler = FindHandler(serverHandle, "WSIE_GetResponse", "Null or invalid serverHandle");
    return handler ? handler->GetResponse(response, buffer, size) : (INT32)0;
  });
}

INT32 WSIE_ReleaseResponse(UINT64 serverHandle, UINT64 response) {
  return InScope("WSIE_ReleaseResponse", (INT32)0, [&] {
    WebServerHandler* handler = FindHandler(serverHandle, "WSIE_ReleaseResponse", "serverHandle null or invalid");
    return handler ? handler->ReleaseResponse(response) : (INT32)0;
  });
}

void WSIE_SetXPMLServerRestartRoutine(void (*routine)()) { XpmlServerRestartRoutine.store(routine); }
}
