// The object behind a web-server host's server handle: its responses, kept behind handles of the
// process-wide handle table until the host releases them, and its list of recent XPML request
// signatures, by which a repeated request is answered without running again.
#pragma once
#include <atomic>
#include <list>
#include <memory>

#include "core/OBuffer.h"
#include "core/OHandle.h"
#include "core/OSynchronizer.h"
#include "platform/win32.h"

class HttpRequest;
class HttpResponse;
class WebServerHandler;

// One serialised HTTP response, owned through its handle.
class ResponseContainer {
 public:
  OBuffer<unsigned char> bytes;
  OHandle<UINT64, ResponseContainer> handle;

  ResponseContainer() {}
  ~ResponseContainer() { handle.Unregister(); }
  ResponseContainer(const ResponseContainer&) = delete;
  ResponseContainer& operator=(const ResponseContainer&) = delete;
};

// The key and the cached answer of one web XPML request.
class XPML_RequestSignature {
 public:
  UINT64 tick;           // GetTickCount64 when it was added to a list
  UINT64 transactionId;  // the request's transaction id
  OBuffer<unsigned char> response;
  UINT32 xpmlLength;  // the run text's length in characters
  bool inList;        // set while it is in a handler's list
  // Beyond the id and the length the key holds what tells two requests of one id and length
  // apart: a hash of the run text and the port it ran on.
  UINT32 textHash;
  const void* port;

  XPML_RequestSignature() : tick(0), transactionId(0), xpmlLength(0), inList(false), textHash(0), port(nullptr) {}
  XPML_RequestSignature(const XPML_RequestSignature&) = delete;
  XPML_RequestSignature& operator=(const XPML_RequestSignature&) = delete;

  // Takes the other's key; the response is emptied.
  void SetKey(const XPML_RequestSignature& other);
  // The response becomes an exact copy of the bytes.
  void SetResponse(const OBuffer<unsigned char>& bytes);
  bool HasKeyOf(const XPML_RequestSignature& other) const;
};

// The requests of the web path that need the port monitor ("/xpml" and "/info"). The request
// handling of the port monitor registers its implementation; without one these requests are not
// served (no response handle). Each operation fills the response it is given.
class WebPortRequests {
 public:
  virtual ~WebPortRequests() {}
  // "/xpml": sets *persist and the response's status, headers and body.
  virtual void HandleXpml(WebServerHandler& handler, const HttpRequest& request, const WCHAR* client,
                          HttpResponse& response, UINT32* persist) = 0;
  // "/info": the response's status and body.
  virtual void HandleInfo(WebServerHandler& handler, const HttpRequest& request, HttpResponse& response) = 0;
};

class WebServerHandler {
 public:
  // Signatures older than this (ms) leave the list when another is added.
  static const UINT64 kSignatureLifetime = 5000;

  WebServerHandler();
  virtual ~WebServerHandler();
  WebServerHandler(const WebServerHandler&) = delete;
  WebServerHandler& operator=(const WebServerHandler&) = delete;

  UINT64 GetHandle() const { return m_handle.GetValue(); }

  UINT64 HandleServerRequest(const BYTE* request, UINT32 length, const WCHAR* client, INT32 check, UINT32* persist);
  UINT32 GetResponseLength(UINT64 response);
  INT32 GetResponse(UINT64 response, BYTE* buffer, UINT32 size);
  INT32 ReleaseResponse(UINT64 response);

  bool FindCachedResponse(const XPML_RequestSignature& key, OBuffer<unsigned char>& out);
  void AddRequestSignature(const std::shared_ptr<XPML_RequestSignature>& signature);
  void RemoveRequestSignature(const std::shared_ptr<XPML_RequestSignature>& signature);
  // Whether a signature added at `tick` has expired at `now`.
  static bool IsExpired(UINT64 now, UINT64 tick) { return now - tick > kSignatureLifetime; }

  // The port monitor's request handling; null (the default) leaves "/xpml" and "/info" unserved.
  static void SetPortRequests(WebPortRequests* requests);
  static WebPortRequests* GetPortRequests();

 private:
  OCriticalSection m_lock;                                         // over the signature list
  std::list<std::shared_ptr<XPML_RequestSignature>> m_signatures;  // newest first
  OHandle<UINT64, WebServerHandler> m_handle;
};

// The host's routine that restarts its XPML server (the network element calls it); null until the
// host sets it. Set and read from any thread.
typedef void (*XpmlServerRestartFunction)();
extern std::atomic<XpmlServerRestartFunction> XpmlServerRestartRoutine;
