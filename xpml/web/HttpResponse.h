// An HTTP/1.1 response being built, serialised into one block of bytes.
#pragma once
#include "core/OBuffer.h"
#include "core/OString.h"
#include "core/OStringArray.h"
#include "platform/win32.h"

class HttpResponse {
 public:
  OString version;
  DWORD statusCode;
  OString statusText;
  OStringArray headers;  // whole lines: name, ": ", value
  OBuffer<unsigned char> body;

  HttpResponse();
  ~HttpResponse();
  HttpResponse(const HttpResponse&) = delete;
  HttpResponse& operator=(const HttpResponse&) = delete;

  void SetStatus(DWORD code);
  // Replaces the first line of that name in its place, or appends one. Carriage returns and
  // line feeds are left out of the line, so that no value can end it early.
  void SetHeader(const OString& name, const OString& value);
  void SetContentLength(DWORD length);
  void SetBinaryBody(const BYTE* bytes, DWORD count);
  void SetTextBody(const BYTE* bytes, DWORD count);
  void SetTextBodyFromString(const OString& text);
  void AddStandardHeaders();
  bool Serialize(OBuffer<unsigned char>& out);
};

// A UTC time as an HTTP date in English, "Tue, 02 Jan 2024 13:05:09 GMT", whatever the locale;
// the weekday is the time's own (wDayOfWeek, 0 for Sunday).
OString FormatHttpDate(const SYSTEMTIME& utc);
