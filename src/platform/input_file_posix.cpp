#include "platform/input_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/signals.h"

namespace {

int descriptor(const InputFile& file) { return int(file.handle); }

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
  if (file->handle < 0) return;
  close(descriptor(*file));  // read-only: nothing to lose
  file->handle = -1;
}

const uint8_t* map_input_file(const InputFile& file, const char* failure_line) {
  if (file.size == 0 || file.size > SIZE_MAX) return nullptr;
  void* view = mmap(nullptr, size_t(file.size), PROT_READ, MAP_SHARED, descriptor(file), 0);
  if (view == MAP_FAILED) return nullptr;
  guard_mapping(view, file.size, failure_line);
  return static_cast<const uint8_t*>(view);
}

void unmap_input_file(const uint8_t* view, uint64_t size) {
  if (view == nullptr) return;
  unguard_mapping();
  munmap(const_cast<uint8_t*>(view), size_t(size));
}
