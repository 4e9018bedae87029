/*
 * Builds HttpResponse objects through their setters and compares the serialised bytes with the
 * expected ones. Two lines vary from run to run: the Date is checked for its form and then masked,
 * and the Server name is asked of the system. Further tests look at status texts, at the order and
 * replacement of header lines, at line breaks inside values, and at FormatHttpDate with fixed
 * times.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "xpml/web/HttpRequest.h"
#include "xpml/web/HttpResponse.h"

namespace {

// Serialising changes the response, since it adds the standard header lines to it, so the
// parameter cannot be const. The count sets the length, which keeps a body's zero bytes in the
// string.
std::string Serialized(HttpResponse& response) {
  OBuffer<unsigned char> out;
  EXPECT_TRUE(response.Serialize(out));
  return std::string((const char*)out.data, out.count);
}

// The size is in characters, not bytes. On failure the name is empty, and the expected Server line
// is then built without one.
std::string ComputerName() {
  WCHAR name[260];
  DWORD size = 260;
  if (!GetComputerNameW(name, &size)) return "";
  return OString(name).GetNarrow();
}

// The serialised response with its Date line replaced by "Date: *" once its form was checked.
std::string WithoutDate(const std::string& text) {
  static const std::regex date(
      "Date: (Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-3][0-9] "
      "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-9]{4} "
      "[0-2][0-9]:[0-5][0-9]:[0-6][0-9] GMT\r\n");
  std::smatch match;
  // A text without a well-formed Date is returned unchanged, so the caller's comparison shows the
  // whole response as well.
  EXPECT_TRUE(std::regex_search(text, match, date)) << text;
  return std::regex_replace(text, date, "Date: *\r\n", std::regex_constants::format_first_only);
}

TEST(HttpResponseTest, ADefaultResponseSerialisesByteForByte) {
  HttpResponse response;
  // Content-Type and Cache-Control are there from the start; serialising appends Date, Server and
  // Accept-Ranges. With no body there is no Content-Length line.
  EXPECT_EQ(
      "HTTP/1.1 200 OK\r\n"
      "Content-Type: application/octet-stream\r\n"
      "Cache-Control: no-cache\r\n"
      "Date: *\r\n"
      "Server: " +
          ComputerName() +
          "\r\n"
          "Accept-Ranges: None\r\n"
          "\r\n",
      WithoutDate(Serialized(response)));
  // Serialising again replaces the standard lines in their places.
  EXPECT_EQ(5, response.headers.GetSize());
  Serialized(response);
  EXPECT_EQ(5, response.headers.GetSize());
}

TEST(HttpResponseTest, BodiesAndTheirLengths) {
  const std::string server = "Server: " + ComputerName() + "\r\n";
  {
    HttpResponse response;
    // A text body is sent with a terminating zero that counts towards its length: three bytes in,
    // Content-Length 4.
    response.SetTextBody((const BYTE*)"abc", 3);
    EXPECT_EQ(std::string("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nCache-Control: no-cache\r\n"
                          "Date: *\r\n") +
                  server + "Accept-Ranges: None\r\nContent-Length: 4\r\n\r\nabc" + '\0',
              WithoutDate(Serialized(response)));
  }
  {
    HttpResponse response;
    response.SetTextBody((const BYTE*)"abc", 4);  // its own terminator is not doubled
    EXPECT_EQ(4u, response.body.count);
    EXPECT_EQ(std::string("abc") + '\0', std::string((const char*)response.body.data, 4));
    // Even a null text leaves a body of one byte, the terminator.
    response.SetTextBody(nullptr, 0);
    EXPECT_EQ(1u, response.body.count);
    EXPECT_EQ(0, response.body.data[0]);
  }
  {
    HttpResponse response;
    response.SetStatus(404);
    response.SetTextBody((const BYTE*)"x", 1);
    // The binary body replaces the text and its type, with Content-Type keeping its place at the
    // top. No terminator is added, so the length stays 3, and the 404 set earlier is untouched.
    response.SetBinaryBody((const BYTE*)"\0\1\2", 3);
    std::string text = WithoutDate(Serialized(response));
    EXPECT_EQ(std::string("HTTP/1.1 404 Not Found\r\nContent-Type: application/octet-stream\r\n"
                          "Cache-Control: no-cache\r\nDate: *\r\n") +
                  server + "Accept-Ranges: None\r\nContent-Length: 3\r\n\r\n" + std::string("\0\1\2", 3),
              text);
  }
  {
    HttpResponse response;
    OString text;
    // The code page is set before the text is assigned. The five bytes, "caf" and the two of the
    // last character, go out as they are and without the terminator that SetTextBody adds.
    text.SetCodePage(1208);
    text = "caf\xC3\xA9";
    response.SetTextBodyFromString(text);
    std::string serialized = Serialized(response);
    EXPECT_NE(std::string::npos, serialized.find("Content-Type: text/plain\r\n"));
    EXPECT_NE(std::string::npos, serialized.find("Content-Length: 5\r\n\r\ncaf\xC3\xA9"));
    EXPECT_EQ('\xA9', serialized.back());
  }
  {
    HttpResponse response;
    response.SetBinaryBody((const BYTE*)"", 0);
    EXPECT_EQ(std::string::npos, Serialized(response).find("Content-Length"));
  }
}

TEST(HttpResponseTest, StatusTexts) {
  // A code without a phrase of its own keeps its number and gets "OK", as 306, 418 and 506 do. The
  // largest DWORD shows that the number is printed unsigned; signed it would read -1.
  const std::pair<DWORD, const char*> cases[] = {
      {100, "100 Continue"},
      {101, "101 Switching Protocols"},
      {200, "200 OK"},
      {203, "203 Non-Authoritative Information"},
      {206, "206 Partial Content"},
      {305, "305 Use Proxy"},
      {306, "306 OK"},
      {307, "307 Temporary Redirect"},
      {400, "400 Bad Request"},
      {408, "408 Request Time-out"},
      {414, "414 Request-URI Too Large"},
      {416, "416 Requested range not satisfiable"},
      {417, "417 Expectation Failed"},
      {418, "418 OK"},
      {500, "500 Internal Server Error"},
      {504, "504 Gateway Time-out"},
      {505, "505 HTTP Version not supported"},
      {506, "506 OK"},
      {0, "0 OK"},
      {4294967295u, "4294967295 OK"},
  };
  for (const auto& c : cases) {
    HttpResponse response;
    response.SetStatus(c.first);
    EXPECT_EQ(c.first, response.statusCode);
    EXPECT_STREQ(c.second, response.statusText.GetNarrow());
  }
}

TEST(HttpResponseTest, SetHeaderReplacesTheFirstLineOfTheNameInItsPlace) {
  HttpResponse response;
  // "content-type" takes over the first line, which a new response already has, and "X-ONE" the
  // line of "X-One", each with its new spelling. An empty value keeps the line rather than
  // removing it, and a length of 0 set outright is written.
  response.SetHeader(OString("X-One"), OString("1"));
  response.SetHeader(OString("content-type"), OString("text/xml"));
  response.SetHeader(OString("X-ONE"), OString(""));
  response.SetContentLength(0);
  std::vector<std::string> lines;
  for (INT32 i = 0; i < response.headers.GetSize(); i++) lines.push_back(response.headers[i].GetNarrow());
  const std::vector<std::string> expected = {"content-type: text/xml", "Cache-Control: no-cache",
                                             "X-ONE: ", "Content-Length: 0"};
  EXPECT_EQ(expected, lines);
}

TEST(HttpResponseTest, NoValueCanBreakAHeaderLine) {
  HttpRequest request;
  const char text[] = "GET / HTTP/1.1\r\nConnection: keep\ralive\r\n\r\n";
  // The size leaves out the literal's own terminator, which would otherwise count as a body byte.
  // The lone CR inside the value does not end the header line.
  ASSERT_TRUE(request.Parse((const BYTE*)text, sizeof(text) - 1));
  HttpResponse response;
  response.SetHeader(OString("Connection"), request.GetHeader(OString("Connection")));
  response.SetHeader(OString("X-Test"), OString("a\r\nSet-Cookie: b\n"));
  std::string serialized = Serialized(response);
  EXPECT_NE(std::string::npos, serialized.find("\r\nConnection: keepalive\r\n"));
  // Just the CR and LF characters are dropped. The text after them stays in the value of X-Test,
  // so it cannot become a header line of its own.
  EXPECT_NE(std::string::npos, serialized.find("\r\nX-Test: aSet-Cookie: b\r\n"));
  // Every CR and LF of the head belongs to a line end.
  size_t head = serialized.find("\r\n\r\n");
  ASSERT_NE(std::string::npos, head);
  // The loop stops before the empty line that ends the head, so i + 1 is within the string.
  for (size_t i = 0; i < head; i++) {
    if (serialized[i] == '\r') {
      EXPECT_EQ('\n', serialized[i + 1]) << i;
    }
    if (serialized[i] == '\n') {
      EXPECT_EQ('\r', serialized[i - 1]) << i;
    }
  }
}

// The UTC calendar time of seconds since 1970, as the platform reckons it.
SYSTEMTIME SystemTimeAt(INT64 seconds) {
  // A FILETIME counts ticks of 100 ns from 1601, and 11644473600 seconds lie between that year's
  // start and 1970. For 0 seconds this gives 116444736000000000 ticks, which do not fit in 32 bits
  // and are split into two halves below.
  const ULONGLONG ticks = (ULONGLONG)(seconds + 11644473600LL) * 10000000ULL;
  FILETIME ft;
  ft.dwLowDateTime = (DWORD)ticks;
  ft.dwHighDateTime = (DWORD)(ticks >> 32);
  SYSTEMTIME st{};
  EXPECT_TRUE(FileTimeToSystemTime(&ft, &st));
  return st;
}

TEST(HttpResponseTest, DatesAreEnglishAndInGmt) {
  // The times cover the epoch, one-digit days and hours that need a leading zero, and both century
  // rules: 2000 has a 29 February, 2100 has none. The last value is beyond a signed 32-bit count
  // of seconds.
  EXPECT_STREQ("Thu, 01 Jan 1970 00:00:00 GMT", FormatHttpDate(SystemTimeAt(0)).GetNarrow());
  EXPECT_STREQ("Tue, 02 Jan 2024 13:05:09 GMT", FormatHttpDate(SystemTimeAt(1704200709)).GetNarrow());
  EXPECT_STREQ("Tue, 29 Feb 2000 23:59:59 GMT", FormatHttpDate(SystemTimeAt(951868799)).GetNarrow());
  EXPECT_STREQ("Mon, 01 Mar 2100 00:00:00 GMT", FormatHttpDate(SystemTimeAt(4107542400LL)).GetNarrow());
}

TEST(HttpResponseTest, TheDateIsTheSystemTime) {
  HttpResponse response;
  SYSTEMTIME before, after;
  GetSystemTime(&before);
  response.AddStandardHeaders();
  GetSystemTime(&after);
  const std::string text = Serialized(response);
  const std::string first = "Date: " + std::string(FormatHttpDate(before).GetNarrow()) + "\r\n";
  const std::string second = "Date: " + std::string(FormatHttpDate(after).GetNarrow()) + "\r\n";
  // Either reading will do, because the clock may pass into a new second between the two.
  EXPECT_TRUE(text.find(first) != std::string::npos || text.find(second) != std::string::npos) << text;
}

}  // namespace
