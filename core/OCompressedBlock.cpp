#include "core/OCompressedBlock.h"

#include <zlib.h>

#include <cstring>

namespace {

void PutLE32(unsigned char* p, DWORD v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

DWORD GetLE32(const unsigned char* p) {
  return static_cast<DWORD>(p[0]) | static_cast<DWORD>(p[1]) << 8 | static_cast<DWORD>(p[2]) << 16 |
         static_cast<DWORD>(p[3]) << 24;
}

// zlib counts in 32-bit units; larger inputs go in slices.
const size_t kZlibSlice = 0x40000000;

}  // namespace

bool CompressToBlock(const unsigned char* pSource, size_t cbSource, unsigned char* pDest, size_t* pcbDest) {
  size_t cbDest = *pcbDest;
  *pcbDest = 0;
  // The header records 32-bit lengths.
  if (cbDest < kCompressedBlockHeaderSize || cbSource > 0xFFFFFFFFu) return false;

  z_stream zs;
  memset(&zs, 0, sizeof(zs));
  if (deflateInit2(&zs, 6, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;

  const unsigned char* pIn = pSource;
  size_t cbInLeft = cbSource;
  unsigned char* pOut = pDest + kCompressedBlockHeaderSize;
  size_t cbOutLeft = cbDest - kCompressedBlockHeaderSize;
  int rc = Z_OK;
  for (;;) {
    if (zs.avail_in == 0 && cbInLeft != 0) {
      size_t n = cbInLeft < kZlibSlice ? cbInLeft : kZlibSlice;
      zs.next_in = const_cast<Bytef*>(pIn);
      zs.avail_in = static_cast<uInt>(n);
      pIn += n;
      cbInLeft -= n;
    }
    if (zs.avail_out == 0) {
      if (cbOutLeft == 0) {
        rc = Z_BUF_ERROR;  // the destination is too small
        break;
      }
      size_t n = cbOutLeft < kZlibSlice ? cbOutLeft : kZlibSlice;
      zs.next_out = pOut;
      zs.avail_out = static_cast<uInt>(n);
      pOut += n;
      cbOutLeft -= n;
    }
    rc = deflate(&zs, cbInLeft == 0 ? Z_FINISH : Z_NO_FLUSH);
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) break;
    if (rc == Z_BUF_ERROR && zs.avail_out != 0 && zs.avail_in == 0 && cbInLeft == 0) break;  // no progress possible
  }
  // Counted from the output pointer: zlib's own total is 32 bits wide where its uLong is
  // (Windows) and would wrap round for a stream of 4 GiB or more.
  size_t cbStream = rc == Z_STREAM_END ? static_cast<size_t>(zs.next_out - (pDest + kCompressedBlockHeaderSize)) : 0;
  deflateEnd(&zs);
  if (rc != Z_STREAM_END || cbStream > 0xFFFFFFFFu) return false;

  memcpy(pDest, "ZLIB", 4);
  PutLE32(pDest + 4, static_cast<DWORD>(cbSource));
  PutLE32(pDest + 8, static_cast<DWORD>(cbStream));
  *pcbDest = kCompressedBlockHeaderSize + cbStream;
  return true;
}

// Out of memory is an answer here, not an exception: false, the buffer as it was.
bool DeflateBuffer(OBuffer<unsigned char>& buffer) {
  size_t n = buffer.count;
  if (n > 0xFFFFFFFFu) return false;
  size_t cbDest = n + 24 + (n + 999) / 1000;
  OBuffer<unsigned char> block;
  if (!block.TryResize(cbDest)) return false;
  if (!CompressToBlock(buffer.data, n, block.data, &cbDest)) return false;
  if (!buffer.TryResize(cbDest)) return false;
  memcpy(buffer.data, block.data, cbDest);
  return true;
}

bool InflateBlock(const unsigned char* pBlock, size_t cbBlock, OBuffer<unsigned char>& out) {
  if (pBlock == nullptr || cbBlock < kCompressedBlockHeaderSize || memcmp(pBlock, "ZLIB", 4) != 0) return false;
  DWORD cbRaw = GetLE32(pBlock + 4);
  DWORD cbStream = GetLE32(pBlock + 8);
  if (static_cast<size_t>(cbStream) != cbBlock - kCompressedBlockHeaderSize) return false;

  // The raw length comes from outside: the output grows with what the stream really yields
  // instead of being allocated whole up front, so a forged length cannot claim gigabytes.
  // Out of memory, like a block that does not read, answers false and leaves out as it was.
  size_t cbCapacity = cbRaw;
  const size_t kFirstBlock = 65536 + static_cast<size_t>(cbStream) * 4;
  if (cbCapacity > kFirstBlock) cbCapacity = kFirstBlock;
  OBuffer<unsigned char> raw;
  if (!raw.TryResize(cbCapacity)) return false;

  z_stream zs;
  memset(&zs, 0, sizeof(zs));
  if (inflateInit(&zs) != Z_OK) return false;
  zs.next_in = const_cast<Bytef*>(pBlock + kCompressedBlockHeaderSize);
  zs.avail_in = cbStream;
  zs.next_out = raw.data;
  zs.avail_out = static_cast<uInt>(cbCapacity);

  bool bOk = false;
  for (;;) {
    int rc = inflate(&zs, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) {
      bOk = (zs.total_out == cbRaw);
      break;
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) break;
    if (zs.avail_out != 0) break;  // input used up without the end of the stream: cut short
    size_t cbDone = static_cast<size_t>(zs.total_out);
    if (cbDone >= cbRaw) {
      // All raw bytes are there; the stream may still only have its trailer to go. One byte
      // more of output would make the block longer than it says.
      unsigned char extra;
      zs.next_out = &extra;
      zs.avail_out = 1;
      rc = inflate(&zs, Z_NO_FLUSH);
      bOk = (rc == Z_STREAM_END && zs.total_out == cbRaw);
      break;
    }
    size_t cbNew = cbCapacity * 2;
    if (cbNew > cbRaw || cbNew < cbCapacity) cbNew = cbRaw;
    if (!raw.TryResize(cbNew)) break;
    cbCapacity = cbNew;
    zs.next_out = raw.data + cbDone;
    zs.avail_out = static_cast<uInt>(cbCapacity - cbDone);
  }
  inflateEnd(&zs);

  if (!bOk || !out.TryResize(cbRaw)) return false;
  if (cbRaw != 0) memcpy(out.data, raw.data, cbRaw);
  return true;
}
