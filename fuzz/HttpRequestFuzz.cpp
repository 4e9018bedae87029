// Parses outside bytes as an HTTP request and answers it the way the web path does, checking
// what a complete request must hold and that no request text can break a response header line.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "xpml/web/HttpRequest.h"
#include "xpml/web/HttpResponse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x7FFFFFFF) return 0;
  HttpRequest request;
  bool complete = request.Parse(data, (DWORD)size);
  if (request.parameterNames.GetSize() != request.parameterValues.GetSize()) abort();
  if (!complete) return 0;
  if (request.method.IsEmpty() || request.uri.IsEmpty() || request.body.count > size) abort();
  for (const char* name : {"xpml", "printer", "share", "transactid"}) request.GetParameter(OString(name));

  HttpResponse response;
  response.SetHeader(OString("Connection"), request.GetHeader(OString("Connection")));
  response.SetHeader(request.uri, request.GetParameter(OString("xpml")));
  response.SetTextBody(request.body.data, (DWORD)request.body.count);
  OBuffer<unsigned char> out;
  response.Serialize(out);
  const unsigned char* head = out.data;
  size_t length = out.count - response.body.count;
  if (length < 4 || memcmp(head + length - 4, "\r\n\r\n", 4) != 0) abort();
  for (size_t i = 0; i + 4 < length; i++) {
    if (head[i] == '\r' && head[i + 1] != '\n') abort();
    if (head[i] == '\n' && (i == 0 || head[i - 1] != '\r' || head[i + 1] == '\r')) abort();
  }
  return 0;
}
