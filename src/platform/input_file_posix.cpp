#include "platform/input_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/output_file.h"

namespace {

int descriptor(const InputFile& file) { return int(file.handle); }

// The mapping the SIGBUS handler answers for, and what it then says. Set
// before the handler is installed and cleared before the mapping goes.
const uint8_t* volatile guarded_begin = nullptr;
volatile uint64_t guarded_size = 0;
char guard_message[512];
size_t guard_message_length = 0;
struct sigaction previous_bus_action;

void on_bus_error(int signal_number, siginfo_t* info, void*) {
  uintptr_t address = reinterpret_cast<uintptr_t>(info->si_addr);
  uintptr_t begin = reinterpret_cast<uintptr_t>(guarded_begin);
  if (begin != 0 && info->si_code > 0 && address - begin < guarded_size) {
    // Only async-signal-safe calls from here on.
    discard_temporary_output_from_signal();
    ssize_t ignored = write(STDERR_FILENO, guard_message, guard_message_length);
    (void)ignored;  // nothing is left to report a failure to
    _exit(1);
  }
  // Not a read of the mapping: end the process as the signal would. A fault
  // repeats on return and then takes the default action; a sent signal is
  // sent again.
  signal(signal_number, SIG_DFL);
  if (info->si_code <= 0) raise(signal_number);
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
    // One call moves at most about 2 GiB.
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

const uint8_t* map_input_file(const InputFile& file, const char* failure_message) {
  if (file.size == 0 || file.size > SIZE_MAX) return nullptr;
  void* view = mmap(nullptr, size_t(file.size), PROT_READ, MAP_SHARED, descriptor(file), 0);
  if (view == MAP_FAILED) return nullptr;

  size_t length = std::strlen(failure_message);
  if (length > sizeof guard_message) length = sizeof guard_message;
  std::memcpy(guard_message, failure_message, length);
  guard_message_length = length;
  guarded_size = file.size;
  guarded_begin = static_cast<const uint8_t*>(view);
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_sigaction = on_bus_error;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  sigaction(SIGBUS, &action, &previous_bus_action);
  return static_cast<const uint8_t*>(view);
}

void unmap_input_file(const uint8_t* view, uint64_t size) {
  if (view == nullptr) return;
  sigaction(SIGBUS, &previous_bus_action, nullptr);
  guarded_begin = nullptr;
  guarded_size = 0;
  munmap(const_cast<uint8_t*>(view), size_t(size));
}
