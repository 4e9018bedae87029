// The "lz77" block reader: header checks and the zlib stream come from requests.
//
// Random bytes almost never make a header whose lengths agree with the input, so the first byte
// chooses how the rest becomes a block: taken as it stands (the header checks are fuzzed), or as a
// zlib stream behind a header made for it, whose raw length is the stream's true one, one less or
// one more, or four bytes of the input (the stream itself is fuzzed). The result must be what the
// block's contract says, judged against zlib's own reading of the stream. With the top bit of the
// first byte set, CompressToBlock's block of the same bytes must also read back as them.
//
// The seed corpus holds blocks that CompressToBlock made of nothing, a sentence, a run of 300
// letters, 70000 zero bytes (its output outgrows the reader's first allocation) and 4 KB of mixed
// bytes, each in both forms, and streams that zlib's stored, fixed, Huffman-only and RLE
// strategies made of mixed bytes. InflateBlockFuzz.dict holds zlib's headers and block starts.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/OCompressedBlock.h"

namespace {

// Beyond this much output zlib's reading is not taken to the end: a 4 KB stream can claim more.
const size_t kReferenceLimit = 16u << 20;

DWORD Le32(const uint8_t* p) {
  return static_cast<DWORD>(p[0]) | static_cast<DWORD>(p[1]) << 8 | static_cast<DWORD>(p[2]) << 16 |
         static_cast<DWORD>(p[3]) << 24;
}

void PutLe32(std::vector<uint8_t>& out, DWORD v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

enum class Reading { Ends, Open, TooLong };

// zlib's reading of a stream: whether it ends properly, and what it yields until then.
Reading Reference(const uint8_t* p, size_t n, std::vector<uint8_t>& out) {
  z_stream zs;
  memset(&zs, 0, sizeof zs);
  if (inflateInit(&zs) != Z_OK) __builtin_trap();
  zs.next_in = const_cast<Bytef*>(p);
  zs.avail_in = static_cast<uInt>(n);
  unsigned char chunk[16384];
  int rc;
  do {
    zs.next_out = chunk;
    zs.avail_out = sizeof chunk;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.insert(out.end(), chunk, chunk + (sizeof chunk - zs.avail_out));
  } while (rc == Z_OK && out.size() <= kReferenceLimit);
  inflateEnd(&zs);
  if (rc == Z_STREAM_END) return Reading::Ends;
  return out.size() > kReferenceLimit ? Reading::TooLong : Reading::Open;
}

// Reads the block and holds the result to the contract: true exactly when the header is sound and
// the stream ends giving the raw length, out then holds zlib's bytes; otherwise out is untouched.
void Check(const std::vector<uint8_t>& block) {
  OBuffer<unsigned char> out;
  out.Resize(3);
  memcpy(out.data, "old", 3);
  const bool ok = InflateBlock(block.data(), block.size(), out);

  const bool header = block.size() >= kCompressedBlockHeaderSize && memcmp(block.data(), "ZLIB", 4) == 0 &&
                      Le32(block.data() + 8) == block.size() - kCompressedBlockHeaderSize;
  if (!header) {
    if (ok) __builtin_trap();
  } else {
    const DWORD cbRaw = Le32(block.data() + 4);
    std::vector<uint8_t> raw;
    const Reading reading =
        Reference(block.data() + kCompressedBlockHeaderSize, block.size() - kCompressedBlockHeaderSize, raw);
    if (reading == Reading::TooLong) {
      if (ok && out.count != cbRaw) __builtin_trap();
      return;
    }
    const bool expected = reading == Reading::Ends && raw.size() == cbRaw;
    if (ok != expected) __builtin_trap();
    if (ok && (out.count != raw.size() || (!raw.empty() && memcmp(out.data, raw.data(), raw.size()) != 0)))
      __builtin_trap();
  }
  if (!ok && (out.count != 3 || memcmp(out.data, "old", 3) != 0)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 65536) return 0;
  const uint8_t mode = data[0];
  const uint8_t* rest = data + 1;
  size_t n = size - 1;
  if (mode & 1) {
    Check(std::vector<uint8_t>(rest, rest + n));
    return 0;
  }
  DWORD cbRaw = 0;
  const int length = (mode >> 1) & 3;
  if (length == 3) {
    if (n < 4) return 0;
    cbRaw = Le32(rest);
    rest += 4;
    n -= 4;
  } else {
    std::vector<uint8_t> raw;
    if (Reference(rest, n, raw) == Reading::TooLong) return 0;
    cbRaw = static_cast<DWORD>(raw.size()) + (length == 1 ? -1 : length == 2 ? 1 : 0);
  }
  std::vector<uint8_t> block{'Z', 'L', 'I', 'B'};
  PutLe32(block, cbRaw);
  PutLe32(block, static_cast<DWORD>(n));
  block.insert(block.end(), rest, rest + n);
  Check(block);

  // What CompressToBlock makes of the same bytes reads back as those bytes.
  if (mode & 0x80) {
    std::vector<uint8_t> made(n + n / 100 + 64);
    size_t cbMade = made.size();
    if (!CompressToBlock(rest, n, made.data(), &cbMade)) __builtin_trap();
    OBuffer<unsigned char> back;
    if (!InflateBlock(made.data(), cbMade, back) || back.count != n || (n && memcmp(back.data, rest, n) != 0))
      __builtin_trap();
  }
  return 0;
}
