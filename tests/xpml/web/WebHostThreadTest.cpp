// Requests over HTTP from a real client (curl) through the test web host, which hands each one to
// WSIE_HandleServerRequest: once through the library's own exports, once through the entry points
// linked into this program with the web path's port requests served by a plain document.
// Built natively only: it runs curl.
#include "tests/fixtures/WebHost.h"
#include "xpml/XPML_Document.h"
#include "xpml/web/HttpRequest.h"
#include "xpml/web/HttpResponse.h"
#include "xpml/web/WebServerExports.h"
#include "xpml/web/WebServerHandler.h"
#include "tests/support/HttpText.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::string Url(const WebHost& host, const std::string& path) {
  return "'http://127.0.0.1:" + std::to_string(host.GetPort()) + path + "'";
}

TEST(WebHostThreadTest, TheLibrarysExportsAnswerARealClient) {
  WebHostEntryPoints entryPoints;
  std::string error;
  ASSERT_TRUE(LoadWebHostEntryPoints(TARVOLE_LIBRARY_PATH, &entryPoints, &error)) << error;
  WebHost host(entryPoints);
  ASSERT_TRUE(host.Start(0, &error)) << error;

  std::string response = Curl(Url(host, "/hello/there?x=1"));
  EXPECT_EQ(response.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << response;
  EXPECT_EQ(Header(response, "Content-Type"), "text/plain");
  EXPECT_EQ(Header(response, "Cache-Control"), "no-cache");
  EXPECT_EQ(Header(response, "Accept-Ranges"), "None");
  EXPECT_NE(Header(response, "Date"), "<none>");
  EXPECT_NE(Header(response, "Server"), "<none>");
  const std::string body = Body(response);
  EXPECT_EQ(Header(response, "Content-Length"), std::to_string(body.size()));
  EXPECT_EQ(body.rfind("GET /hello/there?x=1 HTTP/1.1\r\n", 0), 0u) << body;
  EXPECT_NE(body.find("\r\nHost: 127.0.0.1:" + std::to_string(host.GetPort()) + "\r\n"), std::string::npos);
  EXPECT_EQ(body.back(), '\0');

  // A form body is echoed with the request.
  response = Curl("-d 'a=1&b=two' " + Url(host, "/form"));
  EXPECT_NE(Body(response).find("\r\n\r\na=1&b=two"), std::string::npos) << response;

  response = Curl(Url(host, "/tickcount"));
  EXPECT_EQ(Header(response, "Content-Type"), "text/plain");
  const std::string ticks = Body(response);
  ASSERT_FALSE(ticks.empty());
  EXPECT_EQ(ticks.find_first_not_of("0123456789"), std::string::npos) << ticks;

  // The library's DllMain gave the web path the port list: a printer that is none of this
  // machine's has no port.
  response = Curl(Url(host, "/xpml?printer=P&xpml=x"));
  EXPECT_EQ(response.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << response;
  response = Curl(Url(host, "/info?printer=P"));
  EXPECT_EQ(response.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << response;
  EXPECT_EQ(host.GetUnanswered(), 0);
  host.Stop();
}

// "/xpml" served by a temporary document of the web road, without a port.
class DocumentRequests : public WebPortRequests {
 public:
  void HandleXpml(WebServerHandler&, const HttpRequest& request, const WCHAR*, HttpResponse& response,
                  UINT32* persist) override {
    *persist = request.GetParameter(OString("persist")).Compare(OString("1")) == 0 ? 1 : 0;
    XPML_Document document(kRoadHttp);
    std::string out;
    document.SetOutputHandler(
        [](XPML_Document* d, void* c) {
          static_cast<std::string*>(c)->append((const char*)d->currentText->data, (size_t)d->currentText->length);
          return true;
        },
        &out);
    std::string text = "<xpml>" + std::string(request.GetParameter(OString("xpml")).GetNarrow());
    document.Parse((const BYTE*)text.data(), (INT32)text.size(), nullptr);
    response.SetTextBody((const BYTE*)out.data(), (DWORD)out.size());
  }
  void HandleInfo(WebServerHandler&, const HttpRequest&, HttpResponse& response) override { response.SetStatus(400); }
};

TEST(WebHostThreadTest, XpmlOverHttpRunsOnADocumentOfTheWebRoad) {
  WebHostEntryPoints entryPoints;
  entryPoints.GetInterfaceVersionsSupported = WSIE_GetInterfaceVersionsSupported;
  entryPoints.WebServerInitialize = WSIE_WebServerInitialize;
  entryPoints.HandleServerRequest = WSIE_HandleServerRequest;
  entryPoints.GetResponseLength = WSIE_GetResponseLength;
  entryPoints.GetResponse = WSIE_GetResponse;
  entryPoints.ReleaseResponse = WSIE_ReleaseResponse;
  entryPoints.SetXPMLServerRestartRoutine = WSIE_SetXPMLServerRestartRoutine;
  DocumentRequests requests;
  WebServerHandler::SetPortRequests(&requests);
  WebHost host(entryPoints);
  std::string error;
  ASSERT_TRUE(host.Start(0, &error)) << error;

  // From the query string, and from a form body.
  std::string response =
      Curl(Url(host, "/xpml?printer=P&persist=1&xpml=%3Cencode%20out%3D%27hex%27%20space%3D%27-%27%3EAB%3C/encode%3E"));
  EXPECT_EQ(response.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << response;
  EXPECT_EQ(Body(response), std::string("41-42-", 7));
  EXPECT_EQ(host.GetLastPersist(), 1u);
  response = Curl("--data-urlencode \"xpml=<encode in='base64'>SGVsbG8=</encode>\" -d printer=P " + Url(host, "/xpml"));
  EXPECT_EQ(Body(response), std::string("Hello", 6)) << response;
  EXPECT_EQ(host.GetLastPersist(), 0u);

  host.Stop();
  WebServerHandler::SetPortRequests(nullptr);
}

}  // namespace
