// Types and sizes shared by every module of the tool.
#pragma once

#include <cstdint>

// Length of the canonical WAV header that is read and written.
constexpr uint32_t HEADER_SIZE = 44;
// Largest block the driver asks for in each pass (16 MiB, a multiple of 4).
constexpr uint32_t BLOCK_SIZE = 0x1000000;

// A run of writable bytes of the input file, owned by the block reader and
// valid until its next call. A null `data` means the pass has run out of bytes.
struct Block {
  uint8_t* data;
  uint32_t size;
};

// The half-open byte range [start, end) of sample data that is written out.
// Offsets count from the first byte after the header.
struct KeptRange {
  uint32_t start;
  uint32_t end;
};
