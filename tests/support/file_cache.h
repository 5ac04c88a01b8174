// What the tests can learn of the system's file cache, and of what this
// process asks the system to read: observations that other work on the
// machine does not change.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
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

// Writes the file's pages out and asks the system to drop them from the
// cache, again until none of them is left there (a busy system may keep some
// for a moment); false when some stay, or the system cannot tell.
inline bool drop_from_file_cache(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  const off_t size = lseek(fd, 0, SEEK_END);
  void* map = size > 0 ? mmap(nullptr, size_t(size), PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
  bool dropped = false;
  for (int attempt = 0; map != MAP_FAILED && attempt < 50 && !dropped; ++attempt) {
    if (attempt > 0) usleep(20000);
    fdatasync(fd);
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    dropped = resident_pages(static_cast<const uint8_t*>(map), size_t(size)) == 0;
  }
  if (map != MAP_FAILED) munmap(map, size_t(size));
  close(fd);
  return dropped;
}

// The bytes this process has asked the system to read so far, by any read
// call (whether they came from the disk or the cache); UINT64_MAX when the
// system does not say.
inline uint64_t bytes_asked_to_read() {
  std::FILE* io = std::fopen("/proc/self/io", "r");
  if (io == nullptr) return UINT64_MAX;
  unsigned long long rchar = 0;
  bool found = std::fscanf(io, "rchar: %llu", &rchar) == 1;
  std::fclose(io);
  return found ? uint64_t(rchar) : UINT64_MAX;
}
