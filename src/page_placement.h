// Where in memory the bytes of a file go. On some processors the kernel
// copies between a file's pages and memory several times slower when source
// and destination lie a few bytes apart within a page (1 to 31 bytes on the
// machine this was measured on). Memory that bytes of a file are read into,
// or written to the copy from, therefore starts as far into a page as those
// bytes lie in their file.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t PAGE = 4096;

// The first page boundary at or after `p`: memory allocated with PAGE - 1
// bytes to spare holds a page-aligned block from there.
inline uint8_t* first_page_boundary(uint8_t* p) {
  uintptr_t at = reinterpret_cast<uintptr_t>(p);
  return p + (PAGE - at % PAGE) % PAGE;
}
