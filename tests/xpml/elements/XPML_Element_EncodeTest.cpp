#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/OBuffer.h"
#include "core/OCompressedBlock.h"
#include "core/OTextUtilities.h"
#include "xpml/XPML_Document.h"
#include "xpml/elements/XPML_Element_Encode.h"

namespace {

bool Collect(XPML_Document* document, void* context) {
  static_cast<std::string*>(context)->append((const char*)document->currentText->data,
                                             (size_t)document->currentText->length);
  return true;
}

// What a fresh document of the road outputs for the text.
std::string RunXpml(const std::string& text, XPML_RequestRoad road = kRoadPrintData) {
  XPML_Document document(road);
  std::string output;
  document.SetOutputHandler(Collect, &output);
  INT32 consumed = 0;
  EXPECT_TRUE(document.Parse((const BYTE*)text.data(), (INT32)text.size(), &consumed));
  return output;
}

std::string Encode(const std::string& attributes, const std::string& text) {
  return RunXpml("<xpml><encode " + attributes + ">" + text + "</encode></xpml>");
}

std::string Block(const std::string& raw) {
  OBuffer<unsigned char> buffer((const unsigned char*)raw.data(), raw.size());
  EXPECT_TRUE(DeflateBuffer(buffer));
  return std::string((const char*)buffer.data, buffer.count);
}

std::string Base64(const std::string& raw) {
  OBuffer<unsigned char> buffer((const unsigned char*)raw.data(), raw.size());
  EXPECT_TRUE(Base64Encode(buffer));
  return std::string((const char*)buffer.data, buffer.count);
}

void PutLE32(std::string& block, size_t at, DWORD value) {
  for (int i = 0; i < 4; i++) block[at + i] = (char)(value >> (8 * i));
}

std::string Environment(const WCHAR* name) {
  WCHAR value[64] = {};
  DWORD n = GetEnvironmentVariableW(name, value, 64);
  if (n == 0 || n >= 64) return "?";
  return OString(value).GetNarrow();
}

TEST(XPML_Element_EncodeTest, EveryDocumentRegistersEncodeThenSleepAheadOfItsOwner) {
  for (XPML_RequestRoad road : {kRoadPrintData, kRoadPrinterData, kRoadHttp}) {
    XPML_Document document(road);
    EXPECT_EQ(document.road, road);
    ASSERT_EQ(document.handlers.GetSize(), 2);
    EXPECT_STREQ(document.handlers[0]->path.GetNarrow(), "/encode");
    EXPECT_STREQ(document.handlers[1]->path.GetNarrow(), "/sleep");
    EXPECT_EQ(document.handlers[0]->context, nullptr);
    EXPECT_EQ(document.handlers[1]->context, nullptr);
    document.Reset();
    EXPECT_EQ(document.road, road);
    EXPECT_EQ(document.handlers.GetSize(), 2);
  }
  EXPECT_EQ(XPML_Document().road, kRoadPrintData);
  EXPECT_EQ(RunXpml("<xpml><encode in='base64'>QUJD</encode></xpml>", kRoadHttp), "ABC");
}

TEST(XPML_Element_EncodeTest, Base64AndBlocksBothWays) {
  EXPECT_EQ(Encode("in='base64'", "QUJD"), "ABC");
  EXPECT_EQ(Encode("out='base64'", "ABC"), "QUJD");
  EXPECT_EQ(Encode("", "ABC"), "ABC");
  EXPECT_EQ(Encode("in='binary' out='binary;;nothing'", "ABC"), "ABC");

  const std::string raw = std::string("\x00\x01\x02\xFF printer data ", 18) + std::string(300, 'x');
  // Base64 first, then the block; and the other way round.
  EXPECT_EQ(Encode("in='BASE64;LZ77'", Base64(Block(raw))), raw);
  // A block of Base64 text, carried as Base64 itself: read as a block first, then as Base64.
  const std::string blockOfBase64 = Base64(Block(Base64(raw)));
  EXPECT_EQ(Encode("in='base64;lz77;base64'", blockOfBase64), raw);
  // In the other order the block is read while it is still Base64 text, so it stays a block.
  EXPECT_EQ(Encode("in='lz77;base64' out='base64'", Base64(Block(raw))), Base64(Block(raw)));

  // Out: the block of the text, then its Base64; read back in the reverse order.
  std::string packed = Encode("out='lz77;base64'", "hello hello hello");
  EXPECT_EQ(Encode("in='base64;lz77'", packed), "hello hello hello");
  EXPECT_EQ(Encode("in='base64;lz77' out='base64'", packed), "aGVsbG8gaGVsbG8gaGVsbG8=");
}

TEST(XPML_Element_EncodeTest, TextThatDoesNotReadStaysAsItWas) {
  const std::string good = Block("ABCDEFGH");
  std::string longer = good;
  PutLE32(longer, 8, (DWORD)(good.size() - 12 + 1));  // compressed length off by one
  std::string shortStream = good;
  PutLE32(shortStream, 4, 9);  // the stream yields fewer bytes than the raw length
  std::string bigger = good;
  PutLE32(bigger, 4, 7);  // and more
  for (const std::string& text : {longer, shortStream, bigger, good.substr(0, 11), std::string("ZLIB")}) {
    // Carried as Base64, so that no byte of the block is taken for markup.
    EXPECT_EQ(Encode("in='base64;lz77' out='base64'", Base64(text)), Base64(text));
  }
  EXPECT_EQ(Encode("in='base64;lz77'", Base64(good)), "ABCDEFGH");
  // Not Base64: unchanged, and the next entry works on it.
  EXPECT_EQ(Encode("in='base64;base64'", "Q"), "Q");
  EXPECT_EQ(Encode("in='base64' out='base64'", "!!"), "ISE=");
}

TEST(XPML_Element_EncodeTest, ABlockMayNotClaimMoreThan64MiB) {
  // A valid stream of many zeros, its raw length just above the limit; the limit itself reads.
  const DWORD limit = XPML_Element_Encode::kMaxRawLength;
  static_assert(XPML_Element_Encode::kMaxRawLength < 0x7FFFFFFF, "below what an XPML text counts");
  std::string zeros(limit, '\0');
  std::string answer = Encode("in='base64;lz77'", Base64(Block(zeros)));
  EXPECT_EQ(answer.size(), (size_t)limit);
  EXPECT_EQ(answer.find_first_not_of('\0'), std::string::npos);

  zeros.push_back('\0');
  const std::string over = Base64(Block(zeros));
  EXPECT_EQ(Encode("in='base64;lz77' out='base64'", over), over);

  // A forged raw length far beyond the stream is refused without being allocated.
  std::string forged = Block("tiny");
  PutLE32(forged, 4, 0xFFFFFFFFu);
  EXPECT_EQ(Encode("in='base64;lz77' out='base64'", Base64(forged)), Base64(forged));
}

TEST(XPML_Element_EncodeTest, HexadecimalForm) {
  struct Case {
    const char* attributes;
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"out='hex'", "AB", "4142"},
      {"out='HEX'", std::string("\x80\xFF\x00\x7F", 4), "80FF007F"},
      {"out='hex' line_length='2' line_footer='\n'", "AB", "4142\n\n"},
      {"out='hex' line_length='2' line_footer='\n'", "", "\n"},
      {"out='hex' line_length='2' line_header='[' line_footer='\n'", "ABC", "[4142\n[43\n"},
      {"out='hex' space=' '", "ABC", "41 42 43 "},
      {"out='hex' space=' ' hex_segment='2'", "ABC", "4142 43"},
      {"out='hex' space=' ' hex_segment='0'", "ABC", "414243"},
      {"out='hex' space=' ' hex_segment='-2147483648' line_length='-2147483648'", "ABC", "414243"},
      {"out='hex' space='-' line_length='2' line_footer='|'", "ABCDE", "41-42|43-44|45-|"},
      {"out='hex' space='.' hex_segment='2' line_length='4' line_header='# ' line_footer=';'", "ABCDEFGHI",
       "# 4142.4344;# 4546.4748;# 49;"},
      {"in='base64' out='hex' line_length='0'", "QUJD", "414243"},
  };
  for (const Case& c : cases) EXPECT_EQ(Encode(c.attributes, c.text), c.expected) << c.attributes;
}

TEST(XPML_Element_EncodeTest, SizesBeforeAndAfterAreInTheEnvironment) {
  EXPECT_EQ(Encode("in='base64'", "QUJDRA=="), "ABCD");
  EXPECT_EQ(Environment(TEXT("encode_size_in")), "8");
  EXPECT_EQ(Environment(TEXT("encode_size_out")), "4");
  EXPECT_EQ(Encode("out='hex'", ""), "");
  EXPECT_EQ(Environment(TEXT("encode_size_in")), "0");
  EXPECT_EQ(Environment(TEXT("encode_size_out")), "0");
}

TEST(XPML_Element_EncodeTest, AttributesComeFromTheOutermostElementOfTheName) {
  // The inner element's answer becomes the outer one's text, read with the outer's attributes.
  // Read with its own attributes the inner element would stay "UVVKRA==", and the outer one
  // would leave "QUJD".
  EXPECT_EQ(RunXpml("<xpml><encode in='base64'><encode in='lz77'>UVVKRA==</encode></encode></xpml>"), "ABC");
  EXPECT_EQ(RunXpml("<xpml><a out='hex'><encode out='base64'>AB</encode></a></xpml>"), "QUI=");
}

}  // namespace
