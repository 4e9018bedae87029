/*
 * Takes one block of bytes apart into a request line, header lines, parameters and a body. Parse
 * finds the end of the request line, hands that line to ParseRequestLine, then looks for the blank
 * line that closes the headers and checks that a declared body has arrived. Query parameters are
 * stored first and those of a form body behind them in the same two parallel lists, so
 * GetParameter, which returns the first match, prefers the query. Names and values are split apart
 * before UrlDecode sees them, so an escaped separator stays part of its text.
 */
#include "xpml/web/HttpRequest.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// The same four characters that IsTrimmed tests, as a set for TrimLeft; the two must stay alike.
const char kTrimSet[] = " \t\r\n";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsTrimmed(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

OString FromBytes(const char* bytes, INT32 count) {
  OString text;
  if (count > 0) text.Assign(bytes, (size_t)count);
  return text;
}

// The bytes of [start, end) without spaces, tabs, CR and LF on either side.
OString Trimmed(const char* start, const char* end) {
  while (start < end && IsTrimmed(*start)) start++;
  while (end > start && IsTrimmed(end[-1])) end--;
  return FromBytes(start, (INT32)(end - start));
}

OString TrimmedText(const OString& text) {
  OString copy = text;
  copy.TrimLeft(OString(kTrimSet));
  copy.TrimRight();
  return copy;
}

// The value of a decimal text as atoi reads it, held at a ceiling far above any body that a
// 32-bit length can carry, so that a huge value reads as huge instead of wrapping.
INT64 ReadLength(const char* text) {
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) text++;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  INT64 value = 0;
  for (; *text >= '0' && *text <= '9'; text++) {
    // The test comes before the multiplication, so the value stops growing once it reaches 2^32:
    // eleven nines read as 9999999999, which still exceeds any body length and cannot overflow.
    if (value < 0x100000000LL) value = value * 10 + (*text - '0');
  }
  return negative ? -value : value;
}

}  // namespace

HttpRequest::HttpRequest() : method("GET"), version("HTTP/1.1"), uri("/") {}

HttpRequest::~HttpRequest() {}

// A false result can leave method, version, uri and parameters already filled, because the request
// line is read before the rest is checked.
bool HttpRequest::Parse(const BYTE* data, DWORD length_) {
  if (data == nullptr || length_ == 0 || length_ > 0x7FFFFFFF) return false;
  const INT32 length = (INT32)length_;
  const char* text = (const char*)data;

  INT32 lineFeed = 0;
  while (lineFeed < length && text[lineFeed] != '\n') {
    if (text[lineFeed] == 0) return false;
    lineFeed++;
  }
  if (lineFeed == length) return false;
  INT32 lineLength = lineFeed;
  if (lineLength > 0 && text[lineLength - 1] == '\r') lineLength--;
  INT32 lineTerminator = lineFeed + 1 - lineLength;

  if (!ParseRequestLine(FromBytes(text, lineLength))) return false;
  if (lineLength > length - 2) return false;

  // The search starts at the request line's own terminator, so that a request without headers is
  // found too: in "GET / HTTP/1.1" followed by two CR LF pairs, the blank line matches at once and
  // headerStart lies beyond p.
  INT32 p = lineLength;
  INT32 blockTerminator = 0;
  for (;;) {
    if (text[p] == 0) return false;
    // The length tests keep the longer comparisons inside the block. The two-byte comparison needs
    // none, since p never passes length - 2.
    if (p <= length - 4 && memcmp(text + p, "\r\n\r\n", 4) == 0)
      blockTerminator = 4;
    else if (p <= length - 3 && (memcmp(text + p, "\n\r\n", 3) == 0 || memcmp(text + p, "\r\n\n", 3) == 0))
      blockTerminator = 3;
    else if (memcmp(text + p, "\n\n", 2) == 0)
      blockTerminator = 2;
    if (blockTerminator != 0) break;
    if (++p > length - 2) return false;
  }

  INT32 headerStart = lineLength + lineTerminator;
  if (headerStart < p) {
    headers.SetSize(0);
    const char* piece = text + headerStart;
    const char* blockEnd = text + p;
    for (;;) {
      const char* end = (const char*)memchr(piece, '\n', (size_t)(blockEnd - piece));
      if (end == nullptr) end = blockEnd;
      headers.Add(Trimmed(piece, end));
      if (end == blockEnd) break;
      piece = end + 1;
    }
  }

  INT32 bodyStart = p + blockTerminator;
  INT32 present = length - bodyStart;
  // A declared body that has not arrived yet leaves the request incomplete, also when none
  // of its bytes are here: running it without its body would answer a different request.
  OString contentLength = GetHeader(OString("Content-Length"));
  if (!contentLength.IsEmpty() && ReadLength(contentLength.GetNarrow()) > present) return false;
  if (present <= 0) return true;
  body.Resize((size_t)present);
  memcpy(body.data, text + bodyStart, (size_t)present);
  // The comparison is exact. The raw bytes stay in body whether or not they are also read as
  // parameters.
  if (strcmp(GetHeader(OString("Content-Type")).GetNarrow(), "application/x-www-form-urlencoded") == 0)
    ParseParameters((const char*)body.data, present);
  return true;
}

// "GET /a?x=1 HTTP/1.1" gives the method GET, the uri "/a", the parameter x and the version
// HTTP/1.1. A line with no second blank, such as "GET /a", counts as HTTP/1.0.
bool HttpRequest::ParseRequestLine(const OString& line) {
  const char* start = line.GetNarrow();
  const char* end = start + strlen(start);
  while (start < end && IsBlank(*start)) start++;
  const char* blank = start;
  while (blank < end && !IsBlank(*blank)) blank++;
  if (blank == end) return false;
  method = FromBytes(start, (INT32)(blank - start));

  const char* rest = blank;
  while (rest < end && IsBlank(*rest)) rest++;
  const char* second = rest;
  while (second < end && !IsBlank(*second)) second++;
  OString target;
  if (second < end) {
    target = FromBytes(rest, (INT32)(second - rest));
    const char* v = second + 1;
    while (v < end && IsBlank(*v)) v++;
    const char* vEnd = end;
    while (vEnd > v && IsTrimmed(vEnd[-1])) vEnd--;
    version = FromBytes(v, (INT32)(vEnd - v));
  } else {
    const char* tEnd = end;
    while (tEnd > rest && IsTrimmed(tEnd[-1])) tEnd--;
    target = FromBytes(rest, (INT32)(tEnd - rest));
    version = "HTTP/1.0";
  }

  // The narrow form holds the request's own bytes; the query is found among them.
  const char* bytes = target.GetNarrow();
  // The query is cut off before decoding, so "%3F" in a path becomes a plain question mark there
  // and starts no query.
  const char* query = strchr(bytes, '?');
  if (query != nullptr) {
    ParseParameters(query + 1, (INT32)strlen(query + 1));
    // bytes points into target's own text, so the path is copied into a new string before target
    // is replaced.
    target = FromBytes(bytes, (INT32)(query - bytes));
  }
  uri = UrlDecode(target);
  return !method.IsEmpty() && !uri.IsEmpty();
}

void HttpRequest::ParseParameters(const char* text, INT32 length) {
  if (text == nullptr || length <= 0) return;
  const void* zero = memchr(text, 0, (size_t)length);
  const char* end = zero ? (const char*)zero : text + length;
  const char* piece = text;
  for (;;) {
    const char* pieceEnd = (const char*)memchr(piece, '&', (size_t)(end - piece));
    if (pieceEnd == nullptr) pieceEnd = end;
    const char* start = piece;
    const char* stop = pieceEnd;
    while (start < stop && IsTrimmed(*start)) start++;
    while (stop > start && IsTrimmed(stop[-1])) stop--;
    const char* equals = (const char*)memchr(start, '=', (size_t)(stop - start));
    // A piece without "=" is dropped, while an empty value is kept: "a=1&b&c=" stores a and c.
    // Both lists grow together, which keeps their indexes matched.
    if (equals != nullptr) {
      OString name = UrlDecode(FromBytes(start, (INT32)(equals - start)));
      OString value = UrlDecode(FromBytes(equals + 1, (INT32)(stop - equals - 1)));
      parameterNames.Add(name);
      parameterValues.Add(value);
    }
    if (pieceEnd == end) break;
    piece = pieceEnd + 1;
  }
}

// An absent header and one with an empty value both give an empty string. Of several lines with
// one name, the first wins.
OString HttpRequest::GetHeader(const OString& name) const {
  for (INT32 i = 0; i < headers.GetSize(); i++) {
    const OString& line = headers[i];
    INT32 colon = line.Find(':', 0);
    if (colon < 0) continue;
    if (line.Left(colon).CompareNoCase(name) == 0) return TrimmedText(line.Mid(colon + 1));
  }
  return OString();
}

OString HttpRequest::GetParameter(const OString& name) const {
  for (INT32 i = 0; i < parameterNames.GetSize(); i++) {
    if (parameterNames[i].CompareNoCase(name) == 0) return TrimmedText(parameterValues[i]);
  }
  return OString();
}

namespace {

// The low four bits of "A" and "a" are both 1, so adding 9 gives 10 for either case.
int HexValue(unsigned char c) { return c >= '0' && c <= '9' ? c - '0' : (c & 15) + 9; }

}  // namespace

OString UrlDecode(const OString& text) {
  const unsigned char* in = (const unsigned char*)text.GetNarrow();
  size_t length = strlen((const char*)in);
  OString result;
  result.SetCodePage(1208);
  if (length == 0) return result;
  // Decoding never lengthens the text, as three input bytes become one or one stays one; the input
  // length is therefore room enough.
  char* out = result.GetBuffer((INT32)length);
  size_t n = 0;
  for (size_t i = 0; i < length; i++) {
    unsigned char c = in[i];
    if (c == '+')
      c = ' ';
    else if (c == '%') {
      // An escape cut short by the end of the text ends the result: "a%4" gives "a".
      if (length - i < 3) break;
      c = (unsigned char)((HexValue(in[i + 1]) * 16 | HexValue(in[i + 2])) & 0xFF);
      i += 2;
    }
    // A decoded zero ends the text as well, since the result is a zero-terminated string.
    if (c == 0) break;
    out[n++] = (char)c;
  }
  out[n] = 0;
  return result;
}
