/*
 * Collects a status, header lines and a body, and joins them into the bytes of one HTTP response.
 * The setters change the object in any order, and SetHeader keeps one line for each name it is
 * given by overwriting the earlier one. Serialize runs last: it calls AddStandardHeaders, which
 * takes the date from the clock and the length from the body as it is then, and copies the head
 * and body into one buffer.
 */
#include "xpml/web/HttpResponse.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/OTextUtilities.h"

namespace {

struct ReasonPhrase {
  DWORD code;
  const char* text;
};

// Each phrase starts with a space because SetStatus appends it straight to the number, as in "404
// Not Found". 200 needs no entry: a code not listed here gets " OK".
const ReasonPhrase kReasons[] = {
    {100, " Continue"},
    {101, " Switching Protocols"},
    {201, " Created"},
    {202, " Accepted"},
    {203, " Non-Authoritative Information"},
    {204, " No Content"},
    {205, " Reset Content"},
    {206, " Partial Content"},
    {300, " Multiple Choices"},
    {301, " Moved Permanently"},
    {302, " Found"},
    {303, " See Other"},
    {304, " Not Modified"},
    {305, " Use Proxy"},
    {307, " Temporary Redirect"},
    {400, " Bad Request"},
    {401, " Unauthorized"},
    {402, " Payment Required"},
    {403, " Forbidden"},
    {404, " Not Found"},
    {405, " Method Not Allowed"},
    {406, " Not Acceptable"},
    {407, " Proxy Authentication Required"},
    {408, " Request Time-out"},
    {409, " Conflict"},
    {410, " Gone"},
    {411, " Length Required"},
    {412, " Precondition Failed"},
    {413, " Request Entity Too Large"},
    {414, " Request-URI Too Large"},
    {415, " Unsupported Media Type"},
    {416, " Requested range not satisfiable"},
    {417, " Expectation Failed"},
    {500, " Internal Server Error"},
    {501, " Not Implemented"},
    {502, " Bad Gateway"},
    {503, " Service Unavailable"},
    {504, " Gateway Time-out"},
    {505, " HTTP Version not supported"},
};

// Replaces the buffer's contents by count bytes, with room for extra bytes behind them.
void SetBytes(OBuffer<unsigned char>& buffer, const void* bytes, size_t count, size_t extra) {
  // The extra bytes are left for the caller to fill: a closing zero in SetTextBody, the body in
  // Serialize.
  buffer.Resize(count + extra);
  // A count of zero may come with a null pointer, which memcpy must not be given.
  if (count) memcpy(buffer.data, bytes, count);
}

// The line's name: the text before its first ':', or nothing when it has none.
bool HasName(const OString& line, const OString& name) {
  INT32 colon = line.Find(':', 0);
  return colon >= 0 && line.Left(colon).CompareNoCase(name) == 0;
}

OString WithoutLineBreaks(const OString& text) {
  if (text.Find('\r', 0) < 0 && text.Find('\n', 0) < 0) return text;
  OString copy = text;
  copy.Replace(OString("\r"), OString());
  copy.Replace(OString("\n"), OString());
  return copy;
}

}  // namespace

HttpResponse::HttpResponse() : version("HTTP/1.1"), statusCode(200), statusText(OString("200") + " OK") {
  // A body setter later overwrites this type in its place, so it goes out as it stands only when
  // nothing else sets one.
  headers.Add(OString("Content-Type: application/octet-stream"));
  headers.Add(OString("Cache-Control: no-cache"));
}

HttpResponse::~HttpResponse() {}

void HttpResponse::SetStatus(DWORD code) {
  statusCode = code;
  const char* reason = " OK";
  for (const ReasonPhrase& entry : kReasons) {
    if (entry.code == code) {
      reason = entry.text;
      break;
    }
  }
  statusText = UIntToString(code) + reason;
}

void HttpResponse::SetHeader(const OString& name, const OString& value) {
  OString line = WithoutLineBreaks(name);
  line += ": ";
  line += WithoutLineBreaks(value);
  for (INT32 i = 0; i < headers.GetSize(); i++) {
    if (HasName(headers[i], name)) {
      headers[i] = line;
      return;
    }
  }
  headers.Add(line);
}

void HttpResponse::SetContentLength(DWORD length) { SetHeader(OString("Content-Length"), UIntToString(length)); }

void HttpResponse::SetBinaryBody(const BYTE* bytes, DWORD count) {
  SetHeader(OString("Content-Type"), OString("application/octet-stream"));
  SetBytes(body, bytes, bytes ? count : 0, 0);
}

void HttpResponse::SetTextBody(const BYTE* bytes, DWORD count) {
  SetHeader(OString("Content-Type"), OString("text/plain"));
  if (bytes == nullptr) count = 0;
  // One closing zero is dropped here and one is added below, so "ok" with or without its
  // terminator gives the same three bytes. That zero is part of the body and counts in
  // Content-Length; a null pointer gives a body of just the zero.
  if (count > 0 && bytes[count - 1] == 0) count--;
  SetBytes(body, bytes, count, 1);
  body.data[count] = 0;
}

void HttpResponse::SetTextBodyFromString(const OString& text) {
  SetHeader(OString("Content-Type"), OString("text/plain"));
  const char* narrow = text.GetNarrow();
  // Unlike SetTextBody, this stores no closing zero, so the body is exactly the text.
  SetBytes(body, narrow, strlen(narrow), 0);
}

OString FormatHttpDate(const SYSTEMTIME& utc) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The names are the system's own, so that no C library locale takes part.
  const char* day = utc.wDayOfWeek < 7 ? kDays[utc.wDayOfWeek] : "???";
  const char* month = utc.wMonth >= 1 && utc.wMonth <= 12 ? kMonths[utc.wMonth - 1] : "???";
  // Even with every number at 65535 the text takes 42 characters, so 64 hold it with its
  // terminator.
  char text[64];
  snprintf(text, sizeof(text), "%s, %02u %s %04u %02u:%02u:%02u GMT", day, (unsigned)utc.wDay, month,
           (unsigned)utc.wYear, (unsigned)utc.wHour, (unsigned)utc.wMinute, (unsigned)utc.wSecond);
  return OString(text);
}

void HttpResponse::AddStandardHeaders() {
  SYSTEMTIME now;
  GetSystemTime(&now);
  SetHeader(OString("Date"), FormatHttpDate(now));

  WCHAR name[260];
  DWORD size = 260;
  OString server;
  // If the name cannot be read, the header is still sent with an empty value.
  if (GetComputerNameW(name, &size)) server = OString(name);
  SetHeader(OString("Server"), server);

  SetHeader(OString("Accept-Ranges"), OString("None"));
  // With an empty body no length is set here, and one set earlier by the caller stays.
  if (body.count > 0) SetContentLength((DWORD)body.count);
}

bool HttpResponse::Serialize(OBuffer<unsigned char>& out) {
  OString text = version;
  text += " ";
  text += statusText;
  text.AppendCrLf();
  // This must come before the loop, or the date and the length would miss the head. Serializing
  // again replaces these lines instead of doubling them.
  AddStandardHeaders();
  for (INT32 i = 0; i < headers.GetSize(); i++) {
    text += headers[i];
    text.AppendCrLf();
  }
  text.AppendCrLf();
  const char* narrow = text.GetNarrow();
  size_t head = strlen(narrow);
  // out must not be this response's own body: it is resized and overwritten before the body is
  // copied.
  SetBytes(out, narrow, head, body.count);
  if (body.count > 0) memcpy(out.data + head, body.data, body.count);
  return true;
}
