// What the tests can learn of the system's file cache.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// How many of the pages that hold the mapped bytes [at, at + size) are in
// the file cache, or SIZE_MAX when the system cannot tell.
inline size_t resident_pages(const uint8_t* at, size_t size) {
  const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
  const uintptr_t first = reinterpret_cast<uintptr_t>(at);
  const uintptr_t start = first / page * page;
  std::vector<unsigned char> resident((first + size - start + page - 1) / page);
  if (mincore(reinterpret_cast<void*>(start), resident.size() * page, resident.data()) != 0) {
    return SIZE_MAX;
  }
  size_t count = 0;
  for (unsigned char r : resident) count += r & 1;
  return count;
}

// Writes the file's pages out and asks the system to drop them from the cache.
inline void drop_from_file_cache(int fd) {
  fdatasync(fd);
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
}
