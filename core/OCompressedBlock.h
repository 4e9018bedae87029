// The compressed block carried by the "lz77" encoding: a 12-byte little-endian header ("ZLIB",
// raw length, compressed length) followed by a zlib stream.
#pragma once

#include <cstddef>

#include "core/OBuffer.h"
#include "platform/win32.h"

const size_t kCompressedBlockHeaderSize = 12;

// Fills pDest (of *pcbDest bytes) with the block made from the source; on success *pcbDest is
// the block's length, on failure 0.
bool CompressToBlock(const unsigned char* pSource, size_t cbSource, unsigned char* pDest, size_t* pcbDest);

// Replaces the buffer's contents by the block made from them; on failure the buffer is unchanged.
bool DeflateBuffer(OBuffer<unsigned char>& buffer);

// Reads a block: it must have at least 12 bytes, begin with "ZLIB" and carry a compressed length
// equal to its length less 12; its stream must end properly and give exactly the raw length.
// Only then is out replaced by the raw bytes; otherwise out is unchanged and the result is false.
bool InflateBlock(const unsigned char* pBlock, size_t cbBlock, OBuffer<unsigned char>& out);
