/*
 * Feeds raw request bytes to HttpRequest::Parse and checks both its verdict, true once the request
 * is complete, and the fields it leaves behind. The request line gives method, decoded path and
 * version, the header block runs to its terminator, and the rest is the body. Parameters and
 * headers are then read back through GetParameter and GetHeader. A false result covers refused
 * bytes as well as a request that has not fully arrived, and some tests read the fields even then.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "xpml/web/HttpRequest.h"

namespace {

// A byte string that may hold zero bytes.
#define BYTES(literal) std::string(literal, sizeof(literal) - 1)

// The size goes along with the data, so zero bytes reach the parser. A plain literal turned into a
// std::string stops at its first zero, which is why such cases go through BYTES.
bool Parse(HttpRequest& request, const std::string& bytes) {
  return request.Parse((const BYTE*)bytes.data(), (DWORD)bytes.size());
}

std::string Body(const HttpRequest& request) { return std::string((const char*)request.body.data, request.body.count); }

std::vector<std::string> Headers(const HttpRequest& request) {
  std::vector<std::string> lines;
  for (INT32 i = 0; i < request.headers.GetSize(); i++) lines.push_back(request.headers[i].GetNarrow());
  return lines;
}

// The three texts are checked for failing rows too. A request that took nothing from its line
// shows "GET", "/" and "HTTP/1.1", so these stand in the rows whose line is empty or never ends.
struct LineCase {
  const char* request;
  bool complete;
  const char* method;
  const char* uri;
  const char* version;
};

TEST(HttpRequestTest, RequestLines) {
  // Words are split at blanks and tabs, and the version is the trimmed rest of the line, hence
  // "HTTP/1.1 extra". A finished line with a path but no version counts as HTTP/1.0. The path is
  // cut at '?' and decoded: "/a%20b+c" gives "/a b c", while "%00x" and "?a=1" leave nothing and
  // are refused. "/%00x" keeps its "/" and passes.
  const LineCase cases[] = {
      {"GET / HTTP/1.1\r\n\r\n", true, "GET", "/", "HTTP/1.1"},
      {"POST /xpml HTTP/1.0\n\n", true, "POST", "/xpml", "HTTP/1.0"},
      {"GET /info\r\n\r\n", true, "GET", "/info", "HTTP/1.0"},
      {"GET\t/info\tHTTP/1.1\r\n\r\n", true, "GET", "/info", "HTTP/1.1"},
      {" \t GET  \t /a%20b+c \t HTTP/1.1 \t\r\n\r\n", true, "GET", "/a b c", "HTTP/1.1"},
      {"GET /a HTTP/1.1 extra\r\n\r\n", true, "GET", "/a", "HTTP/1.1 extra"},
      {"GET /x?y=1 HTTP/1.1\r\n\r\n", true, "GET", "/x", "HTTP/1.1"},
      {"GET %00x HTTP/1.1\r\n\r\n", false, "GET", "", "HTTP/1.1"},
      {"GET /%00x HTTP/1.1\r\n\r\n", true, "GET", "/", "HTTP/1.1"},
      {"GET ?a=1 HTTP/1.1\r\n\r\n", false, "GET", "", "HTTP/1.1"},
      {"GET\r\n\r\n", false, "GET", "/", "HTTP/1.1"},
      {"\r\n\r\n", false, "GET", "/", "HTTP/1.1"},
      {"GET / HTTP/1.1\r\n", false, "GET", "/", "HTTP/1.1"},
      {"GET / HTTP/1.1", false, "GET", "/", "HTTP/1.1"},
      {"GET /", false, "GET", "/", "HTTP/1.1"},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.request);
    HttpRequest request;
    EXPECT_EQ(c.complete, Parse(request, c.request));
    EXPECT_STREQ(c.method, request.method.GetNarrow());
    EXPECT_STREQ(c.uri, request.uri.GetNarrow());
    EXPECT_STREQ(c.version, request.version.GetNarrow());
  }
}

TEST(HttpRequestTest, EmptyNullAndOversizedBlocksAreRefused) {
  HttpRequest request;
  EXPECT_FALSE(request.Parse((const BYTE*)"", 0));
  EXPECT_FALSE(request.Parse(nullptr, 10));
  // A length that does not fit in 32 signed bits is refused before any byte is read.
  const BYTE one = 'G';
  // 0x80000000 is 2^31, one more than the largest INT32. Only one byte lies behind the pointer, so
  // reading by the given length would run past it.
  EXPECT_FALSE(request.Parse(&one, 0x80000000u));
  EXPECT_FALSE(request.Parse(&one, 0xFFFFFFFFu));
  // A zero byte is refused in the request line and in a header but accepted in the body. The same
  // object then parses a good request, so earlier refusals do not stick.
  EXPECT_FALSE(Parse(request, BYTES("GET /\0 HTTP/1.1\r\n\r\n")));
  EXPECT_FALSE(Parse(request, BYTES("GET / HTTP/1.1\r\nA: \0\r\n\r\n")));
  EXPECT_TRUE(Parse(request, BYTES("GET / HTTP/1.1\r\n\r\nbody\0")));
}

// Headers and body are compared for complete rows alone; in the others only the false result
// counts.
struct BlockCase {
  std::string request;
  bool complete;
  std::vector<std::string> headers;
  std::string body;
};

TEST(HttpRequestTest, HeaderBlockTerminatorsInTheirOrder) {
  // In "A: 1\n\r\n\r\nB" the "\n\r\n" right after the 1 ends the block, so "\r\nB" is body,
  // although "\r\n\r\n" begins one byte later. Header lines lose blanks, tabs and stray CRs at
  // both ends but keep those inside: " \tA:  1 " becomes "A:  1".
  const BlockCase cases[] = {
      {"GET / HTTP/1.1\r\n\r\n", true, {}, ""},
      {"GET / HTTP/1.1\r\nHost: a\r\n\r\nBODY", true, {"Host: a"}, "BODY"},
      {"GET / HTTP/1.1\nHost: a\n\nBODY", true, {"Host: a"}, "BODY"},
      {"GET / HTTP/1.1\r\nHost: a\r\n\nBODY", true, {"Host: a"}, "BODY"},
      {"GET / HTTP/1.1\nHost: a\n\r\nBODY", true, {"Host: a"}, "BODY"},
      // The first place where any terminator stands ends the block; at one place the longest wins.
      {"GET / HTTP/1.1\nA: 1\n\r\n\r\nB", true, {"A: 1"}, "\r\nB"},
      {"GET / HTTP/1.1\r\nA: 1\r\n\r\n\nB", true, {"A: 1"}, "\nB"},
      {"GET / HTTP/1.1\r\n\nB", true, {}, "B"},
      {"GET / HTTP/1.1\n\n", true, {}, ""},
      {"GET / HTTP/1.1\r\n \tA:  1 \r\n\tB:2\r\r\n\r\n", true, {"A:  1", "B:2"}, ""},
      {"GET / HTTP/1.1\r\nA: 1\r\n", false, {"A: 1"}, ""},
      {"GET / HTTP/1.1\r\nA: 1\r\n\r", false, {}, ""},
      {"GET / HTTP/1.1\r\nA: 1\n", false, {}, ""},
  };
  for (const BlockCase& c : cases) {
    SCOPED_TRACE(c.request);
    HttpRequest request;
    EXPECT_EQ(c.complete, Parse(request, c.request));
    if (c.complete) {
      EXPECT_EQ(c.headers, Headers(request));
      EXPECT_EQ(c.body, Body(request));
    }
  }
}

// Ten body bytes are sent with each length in the table, so 10 is the last complete value and 11
// the first incomplete one. Leading digits count, which makes "20abc" 20; a negative, empty or
// non-numeric length holds nothing back.
TEST(HttpRequestTest, ContentLengthDecidesWhetherTheBodyIsComplete) {
  struct Case {
    const char* length;
    bool complete;
  } cases[] = {
      {"5", true},
      {"10", true},
      {"11", false},
      {"20", false},
      {" 20", false},
      {"20abc", false},
      {"-5", true},
      {"abc", true},
      {"4294967306", false},  // 2^32 + 10 must not wrap to 10
      {"99999999999999999999999999", false},
      {"", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    HttpRequest request;
    std::string text = std::string("POST /x HTTP/1.1\r\nContent-Length: ") + c.length + "\r\n\r\n0123456789";
    EXPECT_EQ(c.complete, Parse(request, text));
    if (c.complete) {
      // A declared length of 5 does not cut the body: all ten bytes stay.
      EXPECT_EQ("0123456789", Body(request));
    }
  }
  // A declared body with none of its bytes here yet is just as incomplete; a body of zero
  // bytes declared as such is complete.
  HttpRequest request;
  EXPECT_FALSE(Parse(request, "POST /x HTTP/1.1\r\nContent-Length: 20\r\n\r\n"));
  HttpRequest empty;
  EXPECT_TRUE(Parse(empty, "POST /x HTTP/1.1\r\nContent-Length: 0\r\n\r\n"));
  EXPECT_EQ(0u, empty.body.count);
}

TEST(HttpRequestTest, QueryAndFormParameters) {
  HttpRequest request;
  // Query parameters come first, then those of the form. A part without '=' (b, or the empty one
  // in "&&") is dropped, but an empty name or value is kept. Raw blanks before a name and around a
  // value go before decoding, so " xpml" becomes "xpml" while "+d+" becomes " d ".
  ASSERT_TRUE(Parse(request,
                    "POST /xpml?a=1&b&c=%41&+d+=x+y&printer=P%C3%A9&e=&=f&v=%20x%09 HTTP/1.1\r\n"
                    "Content-Type: application/x-www-form-urlencoded\r\n\r\n"
                    "A=form& xpml=%3Cstate%2F%3E \r\n&name =value"));
  std::vector<std::pair<std::string, std::string>> seen;
  for (INT32 i = 0; i < request.parameterNames.GetSize(); i++)
    seen.emplace_back(request.parameterNames[i].GetNarrow(), request.parameterValues[i].GetNarrow());
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"a", "1"}, {"c", "A"},    {" d ", "x y"}, {"printer", "P\xC3\xA9"}, {"e", ""},
      {"", "f"},  {"v", " x\t"}, {"A", "form"},  {"xpml", "<state/>"},     {"name ", "value"},
  };
  EXPECT_EQ(expected, seen);
  EXPECT_STREQ("1", request.GetParameter(OString("A")).GetNarrow());  // the first of the name
  EXPECT_STREQ("<state/>", request.GetParameter(OString("XPML")).GetNarrow());
  EXPECT_STREQ("x y", request.GetParameter(OString(" D ")).GetNarrow());
  EXPECT_STREQ("", request.GetParameter(OString("b")).GetNarrow());
  // GetParameter trims what it returns; the stored value is " x\t".
  EXPECT_STREQ("x", request.GetParameter(OString("v")).GetNarrow());
  EXPECT_STREQ("", request.GetParameter(OString("name")).GetNarrow());
  // The value is UTF-8: the two escapes make one character.
  OString printer = request.GetParameter(OString("printer"));
  EXPECT_EQ(2, printer.GetLength());
  EXPECT_EQ((WCHAR)0xE9, printer.GetWide()[1]);
}

TEST(HttpRequestTest, FormBodiesOnlyForTheExactContentType) {
  for (const char* type :
       {"application/x-www-form-urlencoded; charset=utf-8", "Application/x-www-form-urlencoded", "text/plain"}) {
    SCOPED_TRACE(type);
    HttpRequest request;
    ASSERT_TRUE(Parse(request, std::string("POST /x?q=1 HTTP/1.1\r\nContent-Type: ") + type + "\r\n\r\na=1&b=2"));
    // The one parameter is q from the query. The type must match to the letter, so a charset
    // suffix or a capital A leaves the body unread as a form.
    EXPECT_EQ(1, request.parameterNames.GetSize());
    EXPECT_EQ("a=1&b=2", Body(request));
  }
  HttpRequest request;
  // The header's name may differ in case and need no blank after its colon. The zero byte does not
  // separate parameters, so "c=3" adds no third one.
  ASSERT_TRUE(Parse(request, BYTES("POST /x HTTP/1.1\r\ncontent-type:application/x-www-form-urlencoded"
                                   "\r\n\r\na=1&b=2\0c=3")));
  EXPECT_EQ(2, request.parameterNames.GetSize());
}

TEST(HttpRequestTest, GetHeaderMatchesNamesWithoutCaseAndTrimsValues) {
  HttpRequest request;
  ASSERT_TRUE(Parse(request,
                    "GET / HTTP/1.1\r\nHost:  printer \t\r\nhost: second\r\nX-Sp : no\r\n"
                    "NoColon\r\nEmpty:\r\nConnection: keep-alive\r\n\r\n"));
  EXPECT_STREQ("printer", request.GetHeader(OString("HOST")).GetNarrow());
  // A name is everything before the colon, its trailing blank included. A missing header, an empty
  // one and a line without a colon all give the same empty text.
  EXPECT_STREQ("", request.GetHeader(OString("X-Sp")).GetNarrow());
  EXPECT_STREQ("no", request.GetHeader(OString("X-Sp ")).GetNarrow());
  EXPECT_STREQ("", request.GetHeader(OString("NoColon")).GetNarrow());
  EXPECT_STREQ("", request.GetHeader(OString("Empty")).GetNarrow());
  EXPECT_STREQ("keep-alive", request.GetHeader(OString("connection")).GetNarrow());
  EXPECT_STREQ("", request.GetHeader(OString("Missing")).GetNarrow());
}

TEST(HttpRequestTest, UrlDecodeEdgeCases) {
  struct Case {
    const char* in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"a+b", "a b"},
      {"%41%62", "Ab"},
      {"%e9", "\xE9"},
      {"%C3%A9", "\xC3\xA9"},
      {"ab%4", "ab"},
      {"ab%", "ab"},
      {"%41%", "A"},
      {"a%00b", "a"},
      {"%zz", "3"},  // not refused: ('z' & 15) + 9 is 19 for both halves
      {"%%41",
       "\xE4"
       "1"},
      {"%2B+", "+ "},
  };
  // An escape cut off by the end of the text is dropped, so "ab%4" gives "ab". In "%%41" the
  // second '%' serves as a digit: (0x25 & 15) + 9 is 14, which with the 4 makes 0xE4, and the "1"
  // stays plain. For "%zz" the halves are joined by OR: 0x130 | 0x13 is 0x133, whose low byte is
  // '3'.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    OString decoded = UrlDecode(OString(c.in));
    EXPECT_EQ(c.out, std::string(decoded.GetNarrow()));
  }
}

}  // namespace
