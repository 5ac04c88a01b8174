// Types and sizes shared by every module of the tool.
#pragma once

#include <cstdint>

// Length of the canonical WAV header that is written, and the least a WAV
// file can have.
constexpr uint32_t HEADER_SIZE = 44;
// Largest block of sample data the first pass scans at a time, and the size
// of the streaming reader's buffer (16 MiB, a multiple of 4).
constexpr uint32_t BLOCK_SIZE = 0x1000000;

// A run of bytes of the input file, owned by the block reader and valid until
// its next call; it may be a view of the mapped input, so it is only read. A
// null `data` means the pass has run out of bytes.
struct Block {
  const uint8_t* data;
  uint32_t size;
};

// Random access to the input: bytes [offset, offset + count) of the file, for
// a count of at most PEEK_MAX, or a null Block when they do not all lie inside
// it. The Block is valid until the next call.
constexpr uint32_t PEEK_MAX = 64;
using ByteSource = Block (*)(uint64_t offset, uint32_t count);

// The half-open byte range [start, end) of sample data that is written out.
// Offsets count from the first byte of the sample data.
struct KeptRange {
  uint32_t start;
  uint32_t end;
};
