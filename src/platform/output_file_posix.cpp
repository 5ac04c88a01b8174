#include "platform/output_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/signals.h"

namespace {

// The copy is an unnamed file in its directory (O_TMPFILE) until it is
// complete: a run that dies of anything, SIGKILL included, leaves nothing.
// `unnamed` is a second descriptor of it, which outlives the stream and gives
// the file its name at the end. Where the file system has no unnamed files,
// the copy is a named temporary file from the start, which the signal
// handlers remove.
static_assert(TEMPORARY_NAME_SIZE <= GUARDED_PATH_SIZE, "the handlers hold the whole name");
char temp_path[TEMPORARY_NAME_SIZE];
std::FILE* temp_stream = nullptr;  // open until closed or discarded
int unnamed = -1;

uint64_t random_bits() {
  uint64_t bits = 0;
  if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) == ssize_t(sizeof bits)) return bits;
  // Only a fallback: the exclusive create is what makes the name unique.
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return uint64_t(now.tv_nsec) ^ uint64_t(now.tv_sec) << 30 ^ uint64_t(getpid()) << 40;
}

// The directory that `name` lies in, as open() takes it.
void directory_of(const char* name, char (&out)[TEMPORARY_NAME_SIZE]) {
  const char* slash = std::strrchr(name, '/');
  if (slash == nullptr) {
    std::snprintf(out, sizeof out, ".");
  } else {
    int length = slash == name ? 1 : int(slash - name);
    std::snprintf(out, sizeof out, "%.*s", length, name);
  }
}

// The unnamed file's path through /proc, by which linkat can give it a name
// without privileges.
void proc_path_of(int fd, char (&out)[64]) {
  std::snprintf(out, sizeof out, "/proc/self/fd/%d", fd);
}

// An unnamed copy in the directory of `name`, or -1 with errno set.
int open_unnamed(const char* name) {
  char directory[TEMPORARY_NAME_SIZE];
  directory_of(name, directory);
  int fd = open(directory, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  char proc_path[64];
  proc_path_of(fd, proc_path);
  struct stat link;
  unnamed = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (unnamed < 0 || lstat(proc_path, &link) != 0) {
    // No second descriptor, or no /proc to name the file through later.
    int saved = unnamed < 0 ? errno : EOPNOTSUPP;
    if (unnamed >= 0) close(unnamed);
    unnamed = -1;
    close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

// A named temporary copy, created exclusively and guarded; or -1.
int open_named(const char* name) {
  int fd = -1;
  for (int attempt = 0; attempt < 64 && fd < 0; ++attempt) {
    if (!temporary_name(temp_path, name, random_bits())) break;
    fd = open(temp_path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd >= 0) guard_temporary_file(temp_path);
  return fd;
}

// Gives the unnamed copy a temporary name beside `name`, and guards it.
bool name_unnamed(const char* name) {
  char proc_path[64];
  proc_path_of(unnamed, proc_path);
  for (int attempt = 0; attempt < 64; ++attempt) {
    if (!temporary_name(temp_path, name, random_bits())) return false;
    if (linkat(AT_FDCWD, proc_path, AT_FDCWD, temp_path, AT_SYMLINK_FOLLOW) == 0) {
      guard_temporary_file(temp_path);
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

}  // namespace

std::FILE* create_temporary_output(const char* name) {
  hold_terminating_signals();
  int fd = open_unnamed(name);
  // Some network and FUSE file systems have no unnamed files.
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) fd = open_named(name);
  release_terminating_signals();
  if (fd < 0) return nullptr;

  temp_stream = fdopen(fd, "wb");
  if (temp_stream == nullptr) {
    close(fd);
    discard_temporary_output();
  }
  return temp_stream;
}

bool reserve_temporary_output(uint64_t size) {
  if (size == 0 || size > uint64_t(INT64_MAX)) return true;
  int result;
  do {
    result = fallocate(fileno(temp_stream), 0, 0, off_t(size));
  } while (result != 0 && errno == EINTR);
  return result == 0 || (errno != ENOSPC && errno != EFBIG && errno != EDQUOT);
}

bool close_temporary_output() {
  std::FILE* f = temp_stream;
  temp_stream = nullptr;
  bool written = std::fflush(f) == 0 && std::ferror(f) == 0;
  return std::fclose(f) == 0 && written;
}

bool rename_temporary_output(const char* name) {
  // The name and the record of it come and go together, and the copy is in
  // place before any held signal is taken.
  hold_terminating_signals();
  bool ok = unnamed < 0 || name_unnamed(name);
  if (unnamed >= 0) {
    // Once named, the file no longer needs this descriptor; unnamed, it goes.
    ok = close(unnamed) == 0 && ok;
    unnamed = -1;
  }
  ok = ok && rename(temp_path, name) == 0;
  if (ok) forget_guarded_file();
  release_terminating_signals();
  return ok;
}

void discard_temporary_output() {
  if (temp_stream != nullptr) {
    std::fclose(temp_stream);  // its data is being thrown away
    temp_stream = nullptr;
  }
  if (unnamed >= 0) {
    close(unnamed);  // the unnamed copy goes with its last descriptor
    unnamed = -1;
  }
  remove_guarded_file();
}
