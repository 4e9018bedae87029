// A whole HTTP request read from one block of bytes.
#pragma once
#include "core/OBuffer.h"
#include "core/OString.h"
#include "core/OStringArray.h"
#include "platform/win32.h"

class HttpRequest {
 public:
  OString method;
  OString version;
  OString uri;
  OStringArray headers;  // one entry per header line, trimmed
  OStringArray parameterNames;
  OStringArray parameterValues;  // parallel to the names
  OBuffer<unsigned char> body;

  HttpRequest();
  ~HttpRequest();
  HttpRequest(const HttpRequest&) = delete;
  HttpRequest& operator=(const HttpRequest&) = delete;

  // True when a complete request was read. A length beyond what 32 signed bits count is refused.
  bool Parse(const BYTE* data, DWORD length);
  OString GetHeader(const OString& name) const;
  OString GetParameter(const OString& name) const;

  bool ParseRequestLine(const OString& line);
  void ParseParameters(const char* text, INT32 length);
};

// Decodes '+' and "%hh" escapes; the result's bytes are UTF-8.
OString UrlDecode(const OString& text);
