#include "xpml/web/WebServerHandler.h"

#include <cstring>

#include "core/OTextUtilities.h"
#include "monitor/ZandrelEventLog.h"
#include "xpml/web/HttpRequest.h"
#include "xpml/web/HttpResponse.h"

std::atomic<XpmlServerRestartFunction> XpmlServerRestartRoutine{nullptr};

namespace {

std::atomic<WebPortRequests*> g_portRequests{nullptr};

void LogDetailH(const char* function, const OString& text) {
  std::shared_ptr<OEventLog> log = GetZandrelEventLog();
  if (!log->IsEnabled(0x80)) return;
  OString message(function);
  message += ": ";
  message += text;
  log->Log(message, 0x80);
}

void CopyBytes(OBuffer<unsigned char>& to, const OBuffer<unsigned char>& from) {
  to.Resize(from.count);
  if (from.count != 0) memcpy(to.data, from.data, from.count);
}

}  // namespace

void XPML_RequestSignature::SetKey(const XPML_RequestSignature& other) {
  transactionId = other.transactionId;
  xpmlLength = other.xpmlLength;
  textHash = other.textHash;
  port = other.port;
  response.Resize(0);
}

void XPML_RequestSignature::SetResponse(const OBuffer<unsigned char>& bytes) { CopyBytes(response, bytes); }

bool XPML_RequestSignature::HasKeyOf(const XPML_RequestSignature& other) const {
  return transactionId == other.transactionId && xpmlLength == other.xpmlLength && textHash == other.textHash &&
         port == other.port;
}

WebServerHandler::WebServerHandler() { m_handle.Register(GetZandrelEventLog(), this); }

WebServerHandler::~WebServerHandler() { m_handle.Unregister(); }

void WebServerHandler::SetPortRequests(WebPortRequests* requests) { g_portRequests.store(requests); }

WebPortRequests* WebServerHandler::GetPortRequests() { return g_portRequests.load(); }

UINT64 WebServerHandler::HandleServerRequest(const BYTE* request, UINT32 length, const WCHAR* client, INT32 check,
                                             UINT32* persist) {
  if (request == nullptr || length == 0 || client == nullptr || check == 0 || persist == nullptr) return 0;

  HttpRequest http;
  // What a request that is cut short or malformed set is still answered.
  http.Parse(request, length);
  HttpResponse response;
  response.SetHeader(OString("Connection"), http.GetHeader(OString("Connection")));

  std::shared_ptr<OEventLog> log = GetZandrelEventLog();
  const char* path = http.uri.GetNarrow();
  const bool xpml = strcmp(path, "/xpml") == 0;
  if (xpml || strcmp(path, "/info") == 0) {
    WebPortRequests* ports = GetPortRequests();
    // Only the port monitor can serve these; without its request handling there is no answer.
    if (ports == nullptr) return 0;
    if (xpml)
      ports->HandleXpml(*this, http, client, response, persist);
    else
      ports->HandleInfo(*this, http, response);
  } else if (strcmp(path, "/tickcount") == 0) {
    response.SetTextBodyFromString(UInt64ToString(GetTickCount64()));
  } else {
    if (log->IsEnabled(kLogDetailInfo))
      log->Log(OString("WebServerHandler::HandleServerRequest: Unknown reqeust. Echoing"), kLogDetailInfo);
    response.SetTextBody(request, length);
  }

  // Made whole before it gets its handle: no other thread can find a container that is not ready.
  std::unique_ptr<ResponseContainer> container(new ResponseContainer);
  response.Serialize(container->bytes);
  const UINT64 handle = container->handle.Register(log, container.get());
  // From here the table owns it: a release on another thread may already have destroyed it.
  container.release();
  LogDetailH("WebServerHandler::HandleServerRequest", OString("Returning Handle: 0x") + OString::Hex64(handle));
  return handle;
}

UINT32 WebServerHandler::GetResponseLength(UINT64 response) {
  UINT32 length;
  {
    // Held while the container is used, so that a release on another thread waits for it.
    OSynchronizerLock hold(HandleTable::Instance().GetLock());
    ResponseContainer* container = OHandle<UINT64, ResponseContainer>::GetPointer(GetZandrelEventLog(), response);
    if (container == nullptr) return 0;
    length = (UINT32)container->bytes.count;
  }
  LogDetailH("WebServerHandler::GetResponseLength", OString("Returning length of: 0x") + OString::Hex32(length) +
                                                        " for response handle: 0x" + OString::Hex64(response));
  return length;
}

INT32 WebServerHandler::GetResponse(UINT64 response, BYTE* buffer, UINT32 size) {
  OSynchronizerLock hold(HandleTable::Instance().GetLock());
  ResponseContainer* container = OHandle<UINT64, ResponseContainer>::GetPointer(GetZandrelEventLog(), response);
  if (container == nullptr) return 0;
  LogDetailH("WebServerHandler::GetResponse",
             OString("Response handle: 0x") + OString::Hex64(response) + " is valid, returning the response data");
  // Without a buffer there is nowhere to write, whatever size was given.
  if (buffer == nullptr) return 0;
  const size_t n = container->bytes.count;
  if (size < n) {
    memset(buffer, 0, size);
    return 0;
  }
  if (n != 0) memcpy(buffer, container->bytes.data, n);
  memset(buffer + n, 0, size - n);
  return 1;
}

INT32 WebServerHandler::ReleaseResponse(UINT64 response) {
  // Out of the table before it is destroyed: a second release, or a use that comes later, finds
  // nothing; a use that holds the table's lock now is waited for.
  ResponseContainer* container = OHandle<UINT64, ResponseContainer>::Take(GetZandrelEventLog(), response);
  if (container == nullptr) return 0;
  container->handle.Forget();
  LogDetailH("WebServerHandler::ReleaseResponse", OString("Releasing response handle: 0x") + OString::Hex64(response));
  delete container;
  return 1;
}

bool WebServerHandler::FindCachedResponse(const XPML_RequestSignature& key, OBuffer<unsigned char>& out) {
  OSynchronizerLock hold(m_lock);
  for (const std::shared_ptr<XPML_RequestSignature>& signature : m_signatures) {
    if (!signature->HasKeyOf(key)) continue;
    CopyBytes(out, signature->response);
    return true;
  }
  return false;
}

void WebServerHandler::AddRequestSignature(const std::shared_ptr<XPML_RequestSignature>& signature) {
  OSynchronizerLock hold(m_lock);
  signature->tick = GetTickCount64();
  m_signatures.push_front(signature);
  signature->inList = true;
  const UINT64 now = GetTickCount64();
  while (!m_signatures.empty() && IsExpired(now, m_signatures.back()->tick)) {
    m_signatures.back()->inList = false;
    m_signatures.pop_back();
  }
}

void WebServerHandler::RemoveRequestSignature(const std::shared_ptr<XPML_RequestSignature>& signature) {
  OSynchronizerLock hold(m_lock);
  if (!signature->inList) return;
  signature->inList = false;
  m_signatures.remove(signature);
}
