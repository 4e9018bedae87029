// Outside bytes as a web-server host hands them over: every request gets a response handle whose
// length and bytes can be read and which can be released. "/xpml" runs the XPML on a
// document of the web road with the document's own elements.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "xpml/XPML_Document.h"
#include "xpml/web/HttpRequest.h"
#include "xpml/web/HttpResponse.h"
#include "xpml/web/WebServerExports.h"
#include "xpml/web/WebServerHandler.h"

namespace {

bool Discard(XPML_Document*, void*) { return true; }

class DocumentRequests : public WebPortRequests {
 public:
  void HandleXpml(WebServerHandler&, const HttpRequest& request, const WCHAR*, HttpResponse& response,
                  UINT32* persist) override {
    *persist = 0;
    XPML_Document document(kRoadHttp);
    document.SetOutputHandler(Discard, nullptr);
    // The document's own "/sleep" would hold the fuzzer for up to a minute: it keeps its place
    // without a function.
    for (INT32 i = 0; i < document.handlers.GetSize(); i++)
      if (strcmp(document.handlers[i]->path.GetNarrow(), "/sleep") == 0) document.handlers[i]->function = nullptr;
    OString text("<xpml>");
    text += request.GetParameter(OString("xpml"));
    const char* narrow = text.GetNarrow();
    document.Parse((const BYTE*)narrow, (INT32)strlen(narrow), nullptr);
    response.SetTextBody((const BYTE*)"ok", 2);
  }
  void HandleInfo(WebServerHandler&, const HttpRequest&, HttpResponse& response) override { response.SetStatus(400); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static DocumentRequests requests;
  static const UINT64 server = [] {
    WebServerHandler::SetPortRequests(&requests);
    return WSIE_WebServerInitialize();
  }();
  static const WCHAR client[] = {'f', 'u', 'z', 'z', 0};
  if (size == 0 || size > 0x100000) return 0;
  UINT32 persist = 0;
  UINT64 response = WSIE_HandleServerRequest(server, data, (UINT32)size, client, 1, &persist);
  if (response == 0) abort();
  UINT32 length = WSIE_GetResponseLength(server, response);
  if (length < 17) abort();
  std::vector<BYTE> bytes(length);
  if (WSIE_GetResponse(server, response, bytes.data(), length) != 1) abort();
  if (memcmp(bytes.data(), "HTTP/1.1 ", 9) != 0) abort();
  if (WSIE_ReleaseResponse(server, response) != 1) abort();
  return 0;
}
