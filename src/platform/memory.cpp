#include "platform/memory.h"

#include <cstdlib>

#if defined(__linux__)

#include <sys/mman.h>

#include <cstddef>

namespace {

constexpr size_t HUGE_PAGE = size_t{2} << 20;
constexpr size_t PAGE = 4096;

// The tail past the last whole huge page stays in small pages, so the buffer
// never holds more than a page beyond the file's size.
size_t mapped_length(uint32_t size) { return (size_t{size} + PAGE - 1) & ~(PAGE - 1); }

}  // namespace

uint8_t* allocate_file_buffer(uint32_t size) {
  if (size < HUGE_PAGE) return static_cast<uint8_t*>(std::malloc(size));
  // Map one huge page more than needed, then cut the ends so that the buffer
  // starts on a huge-page boundary.
  size_t length = mapped_length(size);
  void* raw =
      mmap(nullptr, length + HUGE_PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  uintptr_t first = reinterpret_cast<uintptr_t>(raw);
  uintptr_t aligned = (first + HUGE_PAGE - 1) & ~uintptr_t{HUGE_PAGE - 1};
  if (aligned > first) munmap(raw, aligned - first);
  size_t tail = (first + length + HUGE_PAGE) - (aligned + length);
  if (tail > 0) munmap(reinterpret_cast<void*>(aligned + length), tail);
  // Only advice: without huge pages the buffer still works, just slower.
  madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
  return reinterpret_cast<uint8_t*>(aligned);
}

void release_file_buffer(uint8_t* buffer, uint32_t size) {
  if (buffer == nullptr) return;
  if (size < HUGE_PAGE) {
    std::free(buffer);
  } else {
    munmap(buffer, mapped_length(size));
  }
}

#else

uint8_t* allocate_file_buffer(uint32_t size) { return static_cast<uint8_t*>(std::malloc(size)); }

void release_file_buffer(uint8_t* buffer, uint32_t) { std::free(buffer); }

#endif
