#include "platform/input_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/signals.h"

namespace {

int descriptor(const InputFile& file) { return int(file.handle); }

// Where fetch_input reads to: what is read goes nowhere but the file cache.
uint8_t* scratch = nullptr;

// Whether the file's byte at `offset`, mapped at `at`, is in the file cache
// and ready to be read. A one-byte read that may not wait tells: a page the
// system is still reading in counts as not there, so that the piece is read,
// which waits for it at the disk's pace and keeps the read-ahead going, where
// faults of the mapping would wait page by page. Where the system cannot read
// without waiting, mincore says whether the page is in the cache at all.
bool ready(const InputFile& file, uint64_t offset, const uint8_t* at, uintptr_t page) {
#ifdef RWF_NOWAIT
  static bool can_read_without_waiting = true;
  if (can_read_without_waiting) {
    uint8_t byte;
    struct iovec into = {&byte, 1};
    ssize_t got = preadv2(descriptor(file), &into, 1, off_t(offset), RWF_NOWAIT);
    if (got == 1) return true;
    if (got == 0 || (errno != EOPNOTSUPP && errno != EINVAL && errno != ENOSYS)) return false;
    can_read_without_waiting = false;
  }
#endif
  const uintptr_t address = reinterpret_cast<uintptr_t>(at);
  unsigned char resident = 0;
  return mincore(reinterpret_cast<void*>(address - address % page), page, &resident) == 0 &&
         (resident & 1);
}

}  // namespace

OpenResult open_input_file(const char* path, InputFile* file) {
  struct stat named;
  if (stat(path, &named) != 0) {
    return errno == ENOENT || errno == ENOTDIR ? OPEN_MISSING : OPEN_UNREADABLE;
  }
  // Devices and FIFOs are refused without being opened: opening one can
  // block, or do something to the device.
  if (!S_ISREG(named.st_mode)) return OPEN_UNREADABLE;
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return OPEN_UNREADABLE;
  struct stat opened;
  if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != named.st_dev ||
      opened.st_ino != named.st_ino || opened.st_size < 0) {
    close(fd);
    return OPEN_UNREADABLE;
  }
  file->handle = fd;
  file->size = uint64_t(opened.st_size);
  return OPEN_OK;
}

uint64_t read_input_at(const InputFile& file, uint64_t offset, uint8_t* out, uint64_t count) {
  uint64_t done = 0;
  while (done < count) {
    // At most 1 GiB a call: a single read may move no more than about 2 GiB.
    size_t ask = size_t(count - done < (uint64_t{1} << 30) ? count - done : uint64_t{1} << 30);
    ssize_t got = pread(descriptor(file), out + done, ask, off_t(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += uint64_t(got);
  }
  return done;
}

bool input_size_now(const InputFile& file, uint64_t* size) {
  struct stat st;
  if (fstat(descriptor(file), &st) != 0 || st.st_size < 0) return false;
  *size = uint64_t(st.st_size);
  return true;
}

void close_input_file(InputFile* file) {
  std::free(scratch);
  scratch = nullptr;
  if (file->handle < 0) return;
  close(descriptor(*file));  // read-only: nothing to lose
  file->handle = -1;
}

bool map_input(const InputFile& file, uint64_t offset, uint64_t size, const char* failure_line,
               InputView* view) {
  const uint64_t page = uint64_t(sysconf(_SC_PAGESIZE));
  const uint64_t lead = offset % page;
  if (size == 0 || size > SIZE_MAX - lead || offset > file.size || size > file.size - offset) {
    unmap_input(view);
    return false;
  }
  const uint64_t length = lead + size;
  void* base = MAP_FAILED;
  if (view->base != nullptr && length <= view->reserved) {
    unguard_mapping();
    base = mmap(view->base, size_t(length), PROT_READ, MAP_SHARED | MAP_FIXED, descriptor(file),
                off_t(offset - lead));
    if (base == MAP_FAILED) unmap_input(view);
  } else {
    unmap_input(view);
    base = mmap(nullptr, size_t(length), PROT_READ, MAP_SHARED, descriptor(file),
                off_t(offset - lead));
    if (base != MAP_FAILED) view->reserved = length;
  }
  if (base == MAP_FAILED) return false;
  view->base = base;
  view->length = length;
  view->data = static_cast<const uint8_t*>(base) + lead;
  guard_mapping(base, length, failure_line);
  return true;
}

void unmap_input(InputView* view) {
  if (view->base == nullptr) return;
  unguard_mapping();
  munmap(view->base, size_t(view->reserved));
  *view = InputView{};
}

void fetch_input(const InputFile& file, const uint8_t* at, uint64_t offset, uint64_t size) {
  // Looked at and read a piece at a time: a piece already in the cache is
  // not read again. Asking about every page of a piece would cost a lookup
  // each (about 4 ms per 256 MiB); one page in every PROBE_STRIDE tells as
  // well, since the cache fills and empties in runs. A gap between the probes
  // is still read, by the mapping, only slower.
  constexpr uint64_t PIECE = 2 * 1024 * 1024;
  constexpr uint64_t PROBE_STRIDE = 256 * 1024;
  const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
  if (page < 4096 || PROBE_STRIDE % page != 0) return;
  for (uint64_t done = 0; done < size;) {
    const uint64_t n = size - done < PIECE ? size - done : PIECE;
    // The piece's first byte, one in every stride after it, and its last.
    bool all_there = true;
    for (uint64_t probe = done; all_there && probe < done + n; probe += PROBE_STRIDE) {
      all_there = ready(file, offset + probe, at + probe, page);
    }
    if (all_there) all_there = ready(file, offset + done + n - 1, at + done + n - 1, page);
    if (!all_there) {
      if (scratch == nullptr) scratch = static_cast<uint8_t*>(std::malloc(PIECE));
      if (scratch == nullptr) return;
      read_input_at(file, offset + done, scratch, n);
    }
    done += n;
  }
}
