/*
 * Checks the compressed block format from both sides. A block is a 12-byte header, made of the
 * magic "ZLIB", the raw length and the compressed length, followed by a zlib stream. The writer's
 * output is compared with what zlib itself produces, then read back. The reader is given damaged
 * copies of a good block and must refuse them without touching the caller's buffer.
 */
#include "core/OCompressedBlock.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Reads a little-endian 32-bit header field: the raw length is at offset 4, the compressed length
// at 8. Each byte is widened before the shift, so a high top byte does not run into the sign bit
// of an int.
DWORD Field(const OBuffer<unsigned char>& b, size_t offset) {
  return static_cast<DWORD>(b.data[offset]) | static_cast<DWORD>(b.data[offset + 1]) << 8 |
         static_cast<DWORD>(b.data[offset + 2]) << 16 | static_cast<DWORD>(b.data[offset + 3]) << 24;
}

void SetField(std::vector<unsigned char>& b, size_t offset, DWORD v) {
  for (int i = 0; i < 4; ++i) b[offset + i] = static_cast<unsigned char>(v >> (8 * i));
}

// DeflateBuffer works in place: the buffer holds raw bytes before the call and header plus stream
// after it.
std::vector<unsigned char> Block(const std::vector<unsigned char>& raw) {
  OBuffer<unsigned char> b(raw.data(), raw.size());
  EXPECT_TRUE(DeflateBuffer(b));
  return std::vector<unsigned char>(b.data, b.data + b.count);
}

// The output buffer starts with "keep", so a failed read that had changed it would show. After a
// failure raw therefore holds "keep" and is not empty.
bool Read(const std::vector<unsigned char>& block, std::vector<unsigned char>& raw) {
  OBuffer<unsigned char> out(reinterpret_cast<const unsigned char*>("keep"), 4);
  bool ok = InflateBlock(block.data(), block.size(), out);
  if (!ok) {
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data), out.count), "keep");  // untouched
  }
  raw.assign(out.data, out.data + out.count);
  return ok;
}

TEST(OCompressedBlockTest, RoundTrip) {
  // A fixed seed gives the same incompressible input on every run.
  std::mt19937 rng(7);
  std::vector<std::vector<unsigned char>> inputs;
  inputs.push_back({});
  inputs.push_back({'x'});
  inputs.push_back(std::vector<unsigned char>(4096, 'A'));
  std::vector<unsigned char> random(100000);
  for (auto& c : random) c = static_cast<unsigned char>(rng());
  inputs.push_back(random);
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "<xpml><query type='status'/></xpml>\r\n";
  inputs.push_back(std::vector<unsigned char>(text.begin(), text.end()));

  for (const auto& raw : inputs) {
    OBuffer<unsigned char> b(raw.data(), raw.size());
    ASSERT_TRUE(DeflateBuffer(b));
    ASSERT_GE(b.count, 12u);
    EXPECT_EQ(memcmp(b.data, "ZLIB", 4), 0);
    EXPECT_EQ(Field(b, 4), raw.size());
    EXPECT_EQ(Field(b, 8), b.count - 12);
    // The bound allows the 12-byte header, 12 bytes more and one byte for each started thousand:
    // 100000 raw bytes may take 100124.
    EXPECT_LE(b.count, raw.size() + 24 + (raw.size() + 999) / 1000);

    // The stream is a plain zlib stream at level 6.
    std::vector<unsigned char> plain(raw.size() + 1);
    // The spare byte gives the empty input a real buffer, and a stream that yields one byte too
    // many would show in the length.
    uLongf cbPlain = plain.size();
    ASSERT_EQ(uncompress(plain.data(), &cbPlain, b.data + 12, b.count - 12), Z_OK);
    ASSERT_EQ(cbPlain, raw.size());
    // An empty vector may have a null data pointer, which memcmp must not be given.
    EXPECT_TRUE(raw.empty() || memcmp(plain.data(), raw.data(), raw.size()) == 0);
    std::vector<unsigned char> ref(compressBound(raw.size()));
    uLongf cbRef = ref.size();
    ASSERT_EQ(compress2(ref.data(), &cbRef, raw.data(), raw.size(), 6), Z_OK);
    ASSERT_EQ(cbRef, b.count - 12);
    EXPECT_EQ(memcmp(ref.data(), b.data + 12, cbRef), 0);  // the very bytes zlib makes at these settings

    std::vector<unsigned char> back;
    ASSERT_TRUE(Read(std::vector<unsigned char>(b.data, b.data + b.count), back));
    EXPECT_EQ(back, raw);
  }
  // The 12-byte header plus the 8 bytes of an empty zlib stream: 2 of header, 2 of deflate data
  // and 4 of checksum.
  EXPECT_EQ(Block({}).size(), 20u);
  EXPECT_LT(Block(std::vector<unsigned char>(4096, 'A')).size(), 100u);
}

TEST(OCompressedBlockTest, CompressToBlockNeedsRoom) {
  std::vector<unsigned char> raw(1000, 'q');
  unsigned char dest[16];
  // On entry the size says how much room there is; on return it is the size used, or 0 after a
  // failure. Sixteen bytes leave 4 for the stream, and 8 cannot even hold the header.
  size_t cb = sizeof(dest);
  EXPECT_FALSE(CompressToBlock(raw.data(), raw.size(), dest, &cb));
  EXPECT_EQ(cb, 0u);
  cb = 8;
  EXPECT_FALSE(CompressToBlock(raw.data(), raw.size(), dest, &cb));
  unsigned char big[64];
  cb = sizeof(big);
  EXPECT_TRUE(CompressToBlock(raw.data(), raw.size(), big, &cb));
  EXPECT_LT(cb, sizeof(big));
}

TEST(OCompressedBlockTest, ReaderRejections) {
  std::vector<unsigned char> raw(3000);
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<unsigned char>(i * 7 % 251);
  const std::vector<unsigned char> good = Block(raw);
  std::vector<unsigned char> out;
  // The unchanged block must read well first, so that the later refusals come from the damage done
  // to it.
  ASSERT_TRUE(Read(good, out));

  std::vector<unsigned char> b;
  EXPECT_FALSE(Read(std::vector<unsigned char>(good.begin(), good.begin() + 11), out));  // under 12 bytes
  EXPECT_FALSE(Read({}, out));
  b = good;
  b[0] = 'z';  // magic (case counts)
  EXPECT_FALSE(Read(b, out));
  b = good;
  SetField(b, 8, Field(OBuffer<unsigned char>(good.data(), good.size()), 8) + 1);  // compressed length off by one
  EXPECT_FALSE(Read(b, out));
  b = good;
  // One less than the real stream length, which is the block size minus 12.
  SetField(b, 8, static_cast<DWORD>(good.size() - 13));
  EXPECT_FALSE(Read(b, out));
  b = good;
  b.push_back(0);  // block longer than it says
  EXPECT_FALSE(Read(b, out));
  b = good;
  SetField(b, 4, static_cast<DWORD>(raw.size() + 1));  // stream yields fewer bytes
  EXPECT_FALSE(Read(b, out));
  b = good;
  SetField(b, 4, static_cast<DWORD>(raw.size() - 1));  // stream yields more bytes
  EXPECT_FALSE(Read(b, out));
  b = good;
  SetField(b, 4, 0xFFFFFFFFu);  // forged raw length: no 4 GB allocation
  EXPECT_FALSE(Read(b, out));
  b = good;
  // The checksum ends the stream and the header still agrees, so this shows up only once the data
  // is inflated.
  b[good.size() - 1] ^= 1;  // Adler-32 broken
  EXPECT_FALSE(Read(b, out));
  b = good;
  // Offset 20 is 8 bytes into the stream, past its 2-byte zlib header.
  b[20] ^= 0x55;  // corrupt deflate data
  EXPECT_FALSE(Read(b, out));
  b.assign(good.begin(), good.end() - 5);  // stream cut short, lengths made consistent
  // With the length corrected the header check passes, and the refusal has to come from the
  // unfinished stream.
  SetField(b, 8, static_cast<DWORD>(b.size() - 12));
  EXPECT_FALSE(Read(b, out));
  // Both lengths are 0 and fit a block of 12 bytes, yet no bytes at all are not a valid zlib
  // stream. The empty block below differs in having its 8-byte stream.
  b = {'Z', 'L', 'I', 'B', 0, 0, 0, 0, 0, 0, 0, 0};  // no stream at all
  EXPECT_FALSE(Read(b, out));

  // A zero raw length with an empty stream behind it is valid.
  ASSERT_TRUE(Read(Block({}), out));
  EXPECT_TRUE(out.empty());
}

}  // namespace
