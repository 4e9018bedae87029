/*
 * Drives the web-server entry points as a host would: raw request bytes go in, a 64-bit response
 * handle comes out, and length and bytes are read through that handle until it is released. Many
 * tests share one server handle, made on first use, and go through the Request and Response
 * helpers. The port-request and restart tests change process-wide state and set it back to null
 * before they end. The last two tests leave the entry points aside and check WebServerHandler's
 * list of cached answers and its expiry rule.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "xpml/XPML_Document.h"
#include "xpml/web/HttpRequest.h"
#include "xpml/web/HttpResponse.h"
#include "xpml/web/WebServerExports.h"
#include "xpml/web/WebServerHandler.h"
#include "tests/support/HttpText.h"

namespace {

const WCHAR kClient[] = {'1', '2', '7', '.', '0', '.', '0', '.', '1', 0};

// The handle is made on the first call and kept for the whole run, so a test using it works alone
// or in any order. No test may release it.
UINT64 Server() {
  static const UINT64 server = WSIE_WebServerInitialize();
  return server;
}

UINT64 Request(const std::string& bytes, UINT32* persist = nullptr) {
  // A null persist pointer makes the entry point return 0, so callers that don't care about the
  // value still need a real variable behind it.
  UINT32 ignored = 7;
  return WSIE_HandleServerRequest(Server(), (const BYTE*)bytes.data(), (UINT32)bytes.size(), kClient, 1,
                                  persist ? persist : &ignored);
}

// The response's bytes, read as a host reads them; the handle stays.
std::string Response(UINT64 response) {
  // A dead handle gives length 0 and then fails the copy, so a wrong handle shows up as a failed
  // expectation and not just as an empty body.
  UINT32 length = WSIE_GetResponseLength(Server(), response);
  std::string bytes(length, '\0');
  EXPECT_EQ(WSIE_GetResponse(Server(), response, (BYTE*)&bytes[0], length), 1);
  return bytes;
}

// "/xpml" and "/info" served without a port: the XPML runs on a temporary document of the web
// road, with only the document's own elements.
class DocumentRequests : public WebPortRequests {
 public:
  // One entry per HandleXpml call, so comparing the whole vector checks both the road and how
  // often the handling ran.
  std::vector<XPML_RequestRoad> roads;

  void HandleXpml(WebServerHandler&, const HttpRequest& request, const WCHAR*, HttpResponse& response,
                  UINT32* persist) override {
    *persist = request.GetParameter(OString("persist")).Compare(OString("1")) == 0 ? 1 : 0;
    // The document lives only for this call, so its output has to be gathered in out and copied
    // into the response before returning.
    XPML_Document document(kRoadHttp);
    roads.push_back(document.road);
    std::string out;
    // The callback captures nothing; the string reaches it through the context pointer. It
    // appends, so output arriving in several pieces is joined in order.
    document.SetOutputHandler(
        [](XPML_Document* d, void* c) {
          static_cast<std::string*>(c)->append((const char*)d->currentText->data, (size_t)d->currentText->length);
          return true;
        },
        &out);
    // The parameter carries only inner elements, so the root's opening tag is put in front. No
    // closing tag is added, and the test expects the output all the same.
    std::string text = "<xpml>" + std::string(request.GetParameter(OString("xpml")).GetNarrow());
    document.Parse((const BYTE*)text.data(), (INT32)text.size(), nullptr);
    response.SetTextBody((const BYTE*)out.data(), (DWORD)out.size());
  }
  void HandleInfo(WebServerHandler&, const HttpRequest&, HttpResponse& response) override { response.SetStatus(400); }
};

TEST(WebServerExportsTest, InterfaceVersionOneOnly) {
  // Four slots but a count of 3: slot 0 gets the version, slots 1 and 2 are zeroed, and slot 3
  // must keep its 9, which shows that nothing is written past the count.
  UINT32 versions[4] = {9, 9, 9, 9};
  WSIE_GetInterfaceVersionsSupported(versions, 3);
  EXPECT_EQ(versions[0], 1u);
  EXPECT_EQ(versions[1], 0u);
  EXPECT_EQ(versions[2], 0u);
  EXPECT_EQ(versions[3], 9u);
  UINT32 untouched[1] = {9};
  WSIE_GetInterfaceVersionsSupported(untouched, 0);
  EXPECT_EQ(untouched[0], 9u);
  // Nothing to compare here: the call only has to return without touching the null pointer,
  // whatever the count says.
  WSIE_GetInterfaceVersionsSupported(nullptr, 3);
}

TEST(WebServerExportsTest, EveryInitializeMakesAnotherLastingHandler) {
  UINT64 first = WSIE_WebServerInitialize();
  UINT64 second = WSIE_WebServerInitialize();
  EXPECT_NE(first, 0u);
  EXPECT_NE(second, 0u);
  EXPECT_NE(first, second);
  const std::string echo = "GET /x HTTP/1.1\r\n\r\n";
  UINT32 persist = 0;
  // Both handles are used after the second initialize, which shows that making a new handler does
  // not end the earlier one.
  for (UINT64 server : {first, second}) {
    UINT64 response =
        WSIE_HandleServerRequest(server, (const BYTE*)echo.data(), (UINT32)echo.size(), kClient, 5, &persist);
    EXPECT_NE(response, 0u);
    EXPECT_EQ(WSIE_ReleaseResponse(server, response), 1);
  }
}

// Each call spoils exactly one argument and keeps the others usable, so a nonzero result points at
// the one check that failed.
TEST(WebServerExportsTest, RequestsWithoutWhatTheyNeedGetNoResponse) {
  const std::string echo = "GET /x HTTP/1.1\r\n\r\n";
  const BYTE* bytes = (const BYTE*)echo.data();
  UINT32 persist = 0;
  EXPECT_EQ(WSIE_HandleServerRequest(Server(), nullptr, 5, kClient, 1, &persist), 0u);
  EXPECT_EQ(WSIE_HandleServerRequest(Server(), bytes, 0, kClient, 1, &persist), 0u);
  EXPECT_EQ(WSIE_HandleServerRequest(Server(), bytes, 5, nullptr, 1, &persist), 0u);
  EXPECT_EQ(WSIE_HandleServerRequest(Server(), bytes, 5, kClient, 0, &persist), 0u);
  EXPECT_EQ(WSIE_HandleServerRequest(Server(), bytes, 5, kClient, 1, nullptr), 0u);
  EXPECT_EQ(WSIE_HandleServerRequest(0, bytes, 5, kClient, 1, &persist), 0u);
}

TEST(WebServerExportsTest, EchoAndTickCount) {
  const std::string request = "GET /Echo/?a=1 HTTP/1.1\r\nConnection: keep-alive\r\nHost: x\r\n\r\nbody";
  // 7 is neither 0 nor 1, so finding it unchanged afterwards proves that the echo and tick-count
  // answers leave persist alone.
  UINT32 persist = 7;
  UINT64 response = Request(request, &persist);
  ASSERT_NE(response, 0u);
  std::string bytes = Response(response);
  EXPECT_EQ(bytes.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << bytes;
  EXPECT_EQ(Header(bytes, "Content-Type"), "text/plain");
  EXPECT_EQ(Header(bytes, "Connection"), "keep-alive");
  // The echo holds the request line, headers and body alike, plus one closing zero byte because
  // this request does not end in one.
  EXPECT_EQ(Body(bytes), request + std::string(1, '\0'));
  EXPECT_EQ(persist, 7u);
  EXPECT_EQ(WSIE_ReleaseResponse(Server(), response), 1);

  // No line feed at all: echoed whole, with an empty Connection header; a final zero is not doubled.
  const std::string odd("no line feed\0", 13);
  // The string was built with a count of 13, twelve characters and the zero, since a plain literal
  // would have stopped before the zero. The body must be those same 13 bytes.
  response = Request(odd);
  bytes = Response(response);
  EXPECT_EQ(Header(bytes, "Connection"), "");
  EXPECT_EQ(Body(bytes), odd);
  EXPECT_EQ(WSIE_ReleaseResponse(Server(), response), 1);

  // Paths are compared with case and as a whole.
  for (const char* path : {"/TICKCOUNT", "/tickcount/"}) {
    response = Request(std::string("GET ") + path + " HTTP/1.1\r\n\r\n");
    // An echo starts with the request's own "GET ", while a tick count starts with a digit, so the
    // first four characters tell the two answers apart.
    EXPECT_EQ(Body(Response(response)).rfind("GET ", 0), 0u) << path;
    EXPECT_EQ(WSIE_ReleaseResponse(Server(), response), 1);
  }

  // Reading the clock on both sides of the request gives exact bounds for the answer, so no
  // tolerance has to be guessed.
  ULONGLONG before = GetTickCount64();
  response = Request("GET /tickcount HTTP/1.1\r\n\r\n", &persist);
  ULONGLONG after = GetTickCount64();
  bytes = Response(response);
  EXPECT_EQ(Header(bytes, "Content-Type"), "text/plain");
  // Parsing stops at the first character that is not a digit, so a trailing zero byte does no
  // harm; a body without a number throws and fails the test.
  ULONGLONG ticks = std::stoull(Body(bytes));
  EXPECT_GE(ticks, before);
  EXPECT_LE(ticks, after);
  EXPECT_EQ(persist, 7u);
  EXPECT_EQ(WSIE_ReleaseResponse(Server(), response), 1);
}

TEST(WebServerExportsTest, CopyingOutTheResponse) {
  UINT64 response = Request("GET /copy HTTP/1.1\r\n\r\n");
  UINT32 length = WSIE_GetResponseLength(Server(), response);
  // Checked first because length - 1 is used below and would wrap around if the length were 0.
  ASSERT_GT(length, 20u);
  // The fill of 0xAA marks untouched bytes, and the eight extra bytes leave room for the oversized
  // copy.
  std::vector<BYTE> buffer(length + 8, 0xAA);
  // One byte too few copies nothing of the response: the call returns 0 and zeroes just the bytes
  // it was given. With a length of 100, bytes 0 to 98 become zero and byte 99 keeps 0xAA.
  EXPECT_EQ(WSIE_GetResponse(Server(), response, buffer.data(), length - 1), 0);
  EXPECT_EQ(std::vector<BYTE>(buffer.begin(), buffer.begin() + length - 1), std::vector<BYTE>(length - 1, 0));
  EXPECT_EQ(buffer[length - 1], 0xAA);
  EXPECT_EQ(WSIE_GetResponse(Server(), response, buffer.data(), length), 1);
  EXPECT_EQ(buffer[0], 'H');
  // Filled again so that the zeros found after the response can only come from the next call,
  // which clears the unused rest of a larger buffer.
  std::fill(buffer.begin(), buffer.end(), 0xAA);
  EXPECT_EQ(WSIE_GetResponse(Server(), response, buffer.data(), length + 8), 1);
  EXPECT_EQ(std::vector<BYTE>(buffer.begin() + length, buffer.end()), std::vector<BYTE>(8, 0));
  EXPECT_EQ(WSIE_GetResponse(Server(), response, nullptr, length), 0);
  EXPECT_EQ(WSIE_GetResponse(Server(), response, nullptr, 0), 0);
  // Still there: a host may read it again.
  EXPECT_EQ(WSIE_GetResponseLength(Server(), response), length);
  EXPECT_EQ(WSIE_ReleaseResponse(Server(), response), 1);
}

TEST(WebServerExportsTest, AReleasedResponseIsGoneForEveryOperation) {
  UINT64 response = Request("GET /gone HTTP/1.1\r\n\r\n");
  BYTE buffer[512];
  EXPECT_EQ(WSIE_ReleaseResponse(Server(), response), 1);
  EXPECT_EQ(WSIE_ReleaseResponse(Server(), response), 0);
  EXPECT_EQ(WSIE_GetResponseLength(Server(), response), 0u);
  EXPECT_EQ(WSIE_GetResponse(Server(), response, buffer, sizeof(buffer)), 0);
  EXPECT_EQ(WSIE_ReleaseResponse(Server(), 0), 0);
}

// Server and response handles are swapped in both argument places. A handle that is alive but of
// the other kind must fail just as 0 does.
TEST(WebServerExportsTest, HandlesOfOneKindAreNoHandlesOfTheOther) {
  UINT64 response = Request("GET /kind HTTP/1.1\r\n\r\n");
  EXPECT_EQ(WSIE_GetResponseLength(response, response), 0u);
  EXPECT_EQ(WSIE_ReleaseResponse(response, response), 0);
  EXPECT_EQ(WSIE_ReleaseResponse(Server(), Server()), 0);
  EXPECT_EQ(WSIE_GetResponseLength(Server(), Server()), 0u);
  EXPECT_EQ(WSIE_GetResponseLength(0, response), 0u);
  // Success here shows that the failed attempts above did not release the response.
  EXPECT_EQ(WSIE_ReleaseResponse(Server(), response), 1);
}

TEST(WebServerExportsTest, PortRequestsAreServedOnlyByTheRegisteredHandling) {
  // Decoded, the last parameter is <encode in='base64'>QUJD</encode>, and QUJD is base64 for ABC.
  // The body is then four bytes, ABC and the closing zero, which is why the expected string takes
  // 4 bytes of the literal.
  const std::string xpml =
      "GET /xpml?printer=P&persist=1&xpml=%3Cencode%20in%3D%27base64%27%3EQUJD%3C/encode%3E HTTP/1.1\r\n\r\n";
  ASSERT_EQ(WebServerHandler::GetPortRequests(), nullptr);
  // With no handling registered, these two paths give no response at all; they do not fall back to
  // the echo.
  EXPECT_EQ(Request(xpml), 0u);
  EXPECT_EQ(Request("GET /info?printer=P HTTP/1.1\r\n\r\n"), 0u);

  DocumentRequests requests;
  WebServerHandler::SetPortRequests(&requests);
  UINT32 persist = 0;
  UINT64 response = Request(xpml, &persist);
  // Unregistered before the first ASSERT, which may leave the test early: the static pointer would
  // then outlive the local object it points to.
  WebServerHandler::SetPortRequests(nullptr);
  ASSERT_NE(response, 0u);
  EXPECT_EQ(Body(Response(response)), std::string("ABC", 4));
  EXPECT_EQ(persist, 1u);
  EXPECT_EQ(requests.roads, std::vector<XPML_RequestRoad>{kRoadHttp});
  EXPECT_EQ(WSIE_ReleaseResponse(Server(), response), 1);
}

// The restart routine takes no arguments, so a global is the way for it to report that it ran.
int g_restarts = 0;
void Restart() { g_restarts++; }

TEST(WebServerExportsTest, RestartRoutineIsKeptUntilReplaced) {
  WSIE_SetXPMLServerRestartRoutine(Restart);
  XpmlServerRestartFunction routine = XpmlServerRestartRoutine.load();
  ASSERT_EQ(routine, &Restart);
  int before = g_restarts;
  routine();
  EXPECT_EQ(g_restarts, before + 1);
  WSIE_SetXPMLServerRestartRoutine(nullptr);
  EXPECT_EQ(XpmlServerRestartRoutine.load(), nullptr);
}

// Only id and length are set in the key; the other key fields keep their defaults, so a lookup key
// with the same two values matches.
std::shared_ptr<XPML_RequestSignature> Signature(UINT64 id, UINT32 length, const std::string& answer) {
  auto signature = std::make_shared<XPML_RequestSignature>();
  XPML_RequestSignature key;
  key.transactionId = id;
  key.xpmlLength = length;
  signature->SetKey(key);
  OBuffer<unsigned char> bytes((const unsigned char*)answer.data(), answer.size());
  signature->SetResponse(bytes);
  return signature;
}

TEST(WebServerExportsTest, SignatureListFindsNewestFirstAndRemovesByIdentity) {
  WebServerHandler handler;
  // The first two share a key, so only their place in the list decides which one answers. The
  // third differs in length alone, 41 against 40, and must never match.
  auto older = Signature(0x1A, 40, "old");
  auto newer = Signature(0x1A, 40, "new");
  auto other = Signature(0x1A, 41, "other");
  handler.AddRequestSignature(older);
  handler.AddRequestSignature(newer);
  handler.AddRequestSignature(other);
  EXPECT_TRUE(older->inList && newer->inList && other->inList);

  XPML_RequestSignature key;
  key.transactionId = 0x1A;
  key.xpmlLength = 40;
  OBuffer<unsigned char> out;
  ASSERT_TRUE(handler.FindCachedResponse(key, out));
  EXPECT_EQ(std::string((const char*)out.data, out.count), "new");

  // Another port, or another text of the same length, is another request.
  key.port = &handler;
  // The handler's address serves merely as some port value other than null.
  EXPECT_FALSE(handler.FindCachedResponse(key, out));
  key.port = nullptr;
  key.textHash = 1;
  EXPECT_FALSE(handler.FindCachedResponse(key, out));
  // A failed lookup leaves the caller's buffer as it was, still holding the earlier answer.
  EXPECT_EQ(std::string((const char*)out.data, out.count), "new");
  key.textHash = 0;

  // The older signature has an equal key but stays and answers next, so removal goes by object and
  // not by key.
  handler.RemoveRequestSignature(newer);
  EXPECT_FALSE(newer->inList);
  ASSERT_TRUE(handler.FindCachedResponse(key, out));
  EXPECT_EQ(std::string((const char*)out.data, out.count), "old");
  handler.RemoveRequestSignature(newer);  // not in the list: nothing happens
  handler.RemoveRequestSignature(older);
  EXPECT_FALSE(handler.FindCachedResponse(key, out));
  EXPECT_TRUE(other->inList);
}

TEST(WebServerExportsTest, SignaturesExpireAfterFiveSeconds) {
  // The current tick comes first, the signature's tick second. An age of exactly 5000 milliseconds
  // still counts as fresh; 5001 is expired.
  EXPECT_FALSE(WebServerHandler::IsExpired(105000, 100000));
  EXPECT_TRUE(WebServerHandler::IsExpired(105001, 100000));
  EXPECT_FALSE(WebServerHandler::IsExpired(100000, 100000));
}

}  // namespace
