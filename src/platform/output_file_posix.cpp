#include "platform/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/signals.h"

namespace {

// The copy is an unnamed file in its directory (O_TMPFILE) until it is
// complete: a run that dies of anything, SIGKILL included, leaves nothing.
// Where the file system has no unnamed files, the copy is a named temporary
// file from the start, which the signal handlers remove. Either way `holder`
// is a second descriptor of it, which outlives the stream, gives an unnamed
// file its name at the end, and holds an exclusive flock on it until the
// rename is done: a copy that SIGKILL leaves named (between the naming and
// the rename, or a named one) is then known as nobody's, and the next run
// for the same copy removes it.
static_assert(TEMPORARY_NAME_SIZE <= GUARDED_PATH_SIZE, "the handlers hold the whole name");
char temp_path[TEMPORARY_NAME_SIZE];
std::FILE* temp_stream = nullptr;  // open until closed or discarded
int holder = -1;
bool is_unnamed = false;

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
  holder = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (holder < 0 || lstat(proc_path, &link) != 0) {
    // No second descriptor, or no /proc to name the file through later (a
    // container may hide it).
    int saved = holder < 0 ? errno : EOPNOTSUPP;
    if (holder >= 0) close(holder);
    holder = -1;
    close(fd);
    errno = saved;
    return -1;
  }
  // Where the file system has no locks, nothing is ever cleared as a
  // leftover (clearing needs the lock too).
  flock(holder, LOCK_EX);
  is_unnamed = true;
  return fd;
}

// Whether the name `path` is still the file open as `fd`.
bool still_named(const char* path, int fd) {
  struct stat named, open_file;
  return stat(path, &named) == 0 && fstat(fd, &open_file) == 0 &&
         named.st_dev == open_file.st_dev && named.st_ino == open_file.st_ino;
}

// A named temporary copy, created exclusively, locked and guarded; or -1.
// Another run may clear it in the instant before it is locked (it then
// looks like a leftover): a file whose name is gone once it is locked is
// made again under a new name.
int open_named(const char* name) {
  for (int attempt = 0; attempt < 64; ++attempt) {
    if (!temporary_name(temp_path, name, random_bits())) return -1;
    int fd = open(temp_path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return -1;
    holder = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (holder >= 0) flock(holder, LOCK_EX);  // none where the file system has no locks
    if (holder >= 0 && still_named(temp_path, fd)) {
      guard_temporary_file(temp_path);
      return fd;
    }
    const bool lost = holder >= 0;
    if (holder >= 0) close(holder);
    holder = -1;
    if (!lost) unlink(temp_path);
    close(fd);
    if (!lost) return -1;
  }
  return -1;
}

// Gives the unnamed copy a temporary name beside `name`, and guards it.
bool name_unnamed(const char* name) {
  char proc_path[64];
  proc_path_of(holder, proc_path);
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

void clear_leftover_temporaries(const char* name) {
  char directory[TEMPORARY_NAME_SIZE];
  directory_of(name, directory);
  DIR* dir = opendir(directory);
  if (dir == nullptr) return;
  const int at = dirfd(dir);
  while (const dirent* entry = readdir(dir)) {
    if (!is_temporary_name_of(entry->d_name, name)) continue;
    int fd = openat(at, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat open_file, named;
    // Only a regular file that no live run holds, and still under that name.
    if (fstat(fd, &open_file) == 0 && S_ISREG(open_file.st_mode) &&
        flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        fstatat(at, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == open_file.st_dev && named.st_ino == open_file.st_ino) {
      unlinkat(at, entry->d_name, 0);
    }
    close(fd);
  }
  closedir(dir);
}

std::FILE* create_temporary_output(const char* name) {
  clear_leftover_temporaries(name);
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

bool write_stream_at(std::FILE* stream, uint64_t offset, const uint8_t* data, size_t size) {
  const int fd = fileno(stream);
  if (fd < 0) return false;
  while (size > 0) {
    ssize_t done = pwrite(fd, data, size, off_t(offset));
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    data += done;
    offset += uint64_t(done);
    size -= size_t(done);
  }
  return true;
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
  bool ok = !is_unnamed || name_unnamed(name);
  ok = ok && rename(temp_path, name) == 0;
  if (ok) forget_guarded_file();
  // The lock goes only now: until the rename, the named copy is this run's.
  // A copy that was never named goes with this, its last descriptor.
  if (holder >= 0) ok = close(holder) == 0 && ok;
  holder = -1;
  is_unnamed = false;
  release_terminating_signals();
  return ok;
}

void discard_temporary_output() {
  if (temp_stream != nullptr) {
    std::fclose(temp_stream);  // its data is being thrown away
    temp_stream = nullptr;
  }
  // A named copy is removed while it is still locked; an unnamed one goes
  // with its last descriptor.
  remove_guarded_file();
  if (holder >= 0) {
    close(holder);
    holder = -1;
  }
  is_unnamed = false;
}
