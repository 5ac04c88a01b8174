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

// A temporary copy is an unnamed file in its directory (O_TMPFILE) until it
// is complete: a process that dies of anything, SIGKILL included, leaves
// nothing. Where the file system has no unnamed files, it is a named
// temporary file from the start. Either way `holder` is a second descriptor
// of it, which outlives the one it is written through, gives an unnamed file
// its name at the end, and holds an exclusive flock on it until the rename
// is done: a copy that SIGKILL leaves named (between the naming and the
// rename, or a named one) is then known as nobody's, and the next run for
// the same copy removes it. A guarded copy (the run's own) is removed by the
// signal handlers too.
struct TemporaryCopy {
  char path[TEMPORARY_NAME_SIZE] = {};  // its name, once `named`
  int holder = -1;
  bool unnamed = false;
  bool named = false;
  bool guarded = false;
  bool cleared = false;  // the leftovers for its name are cleared already
};

static_assert(TEMPORARY_NAME_SIZE <= GUARDED_PATH_SIZE, "the handlers hold the whole name");
TemporaryCopy run_copy;            // the run's own, guarded
std::FILE* temp_stream = nullptr;  // open until closed or discarded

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
int open_unnamed(TemporaryCopy& copy, const char* name) {
  char directory[TEMPORARY_NAME_SIZE];
  directory_of(name, directory);
  int fd = open(directory, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  char proc_path[64];
  proc_path_of(fd, proc_path);
  struct stat link;
  copy.holder = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy.holder < 0 || lstat(proc_path, &link) != 0) {
    // No second descriptor, or no /proc to name the file through later (a
    // container may hide it).
    int saved = copy.holder < 0 ? errno : EOPNOTSUPP;
    if (copy.holder >= 0) close(copy.holder);
    copy.holder = -1;
    close(fd);
    errno = saved;
    return -1;
  }
  // Where the file system has no locks, nothing is ever cleared as a
  // leftover (clearing needs the lock too).
  flock(copy.holder, LOCK_EX);
  copy.unnamed = true;
  return fd;
}

// Whether the name `path` is still the file open as `fd`.
bool still_named(const char* path, int fd) {
  struct stat named, open_file;
  return stat(path, &named) == 0 && fstat(fd, &open_file) == 0 &&
         named.st_dev == open_file.st_dev && named.st_ino == open_file.st_ino;
}

// A named temporary copy, created exclusively, locked (and guarded, for the
// run's own); or -1. Another run may clear it in the instant before it is
// locked (it then looks like a leftover): a file whose name is gone once it
// is locked is made again under a new name.
int open_named(TemporaryCopy& copy, const char* name) {
  int fd = -1;
  take_temporary_name(copy.path, name, [&](const char* path) {
    fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return errno == EEXIST ? NAME_IN_USE : NAME_FAILED;
    copy.holder = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy.holder >= 0) flock(copy.holder, LOCK_EX);  // none where the file system has no locks
    if (copy.holder >= 0 && still_named(path, fd)) {
      if (copy.guarded) guard_temporary_file(path);
      copy.named = true;
      return NAME_TAKEN;
    }
    const bool lost = copy.holder >= 0;
    if (copy.holder >= 0) close(copy.holder);
    copy.holder = -1;
    if (!lost) unlink(path);
    close(fd);
    fd = -1;
    return lost ? NAME_IN_USE : NAME_FAILED;
  });
  return fd;
}

// A new temporary copy for `name`: unnamed where the file system allows it,
// else named; the descriptor to write it through, or -1.
int open_copy(TemporaryCopy& copy, const char* name) {
  if (!copy.cleared) clear_leftover_temporaries(name);
  if (copy.guarded) hold_terminating_signals();
  int fd = open_unnamed(copy, name);
  // Some network and FUSE file systems have no unnamed files.
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    fd = open_named(copy, name);
  }
  if (copy.guarded) release_terminating_signals();
  return fd;
}

// Gives the unnamed copy a temporary name beside `name` (and guards the
// run's own).
bool name_unnamed(TemporaryCopy& copy, const char* name) {
  char proc_path[64];
  proc_path_of(copy.holder, proc_path);
  return take_temporary_name(copy.path, name, [&](const char* path) {
    if (linkat(AT_FDCWD, proc_path, AT_FDCWD, path, AT_SYMLINK_FOLLOW) == 0) {
      if (copy.guarded) guard_temporary_file(path);
      copy.named = true;
      return NAME_TAKEN;
    }
    return errno == EEXIST ? NAME_IN_USE : NAME_FAILED;
  });
}

// Renames the closed copy onto `name` and lets go of it; false when that
// fails, with the copy still held for discard_copy.
bool rename_copy(TemporaryCopy& copy, const char* name) {
  // The name and the record of it come and go together, and the copy is in
  // place before any held signal is taken.
  const bool guarded = copy.guarded;
  if (guarded) hold_terminating_signals();
  bool ok = !copy.unnamed || name_unnamed(copy, name);
  ok = ok && rename(copy.path, name) == 0;
  if (ok) {
    if (guarded) forget_guarded_file();
    // The lock goes only now: until the rename, the named copy is this
    // process's.
    ok = close(copy.holder) == 0;
    copy = TemporaryCopy{};
  }
  if (guarded) release_terminating_signals();
  return ok;
}

// Removes a copy that is not to be renamed: a named one while it is still
// locked, an unnamed one with its last descriptor.
void discard_copy(TemporaryCopy& copy) {
  if (copy.guarded) {
    remove_guarded_file();
  } else if (copy.named) {
    unlink(copy.path);
  }
  if (copy.holder >= 0) close(copy.holder);
  copy = TemporaryCopy{};
}

}  // namespace

uint64_t temporary_random(unsigned attempt) {
  uint64_t bits = 0;
  if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) == ssize_t(sizeof bits)) return bits;
  // Only a fallback: the exclusive create is what makes the name unique.
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return uint64_t(now.tv_nsec) ^ uint64_t(now.tv_sec) << 30 ^ uint64_t(getpid()) << 40 ^
         uint64_t(attempt) * 0x9E3779B97F4A7C15ull;
}

void clear_leftovers_in(const std::string& directory,
                        const std::unordered_set<std::string>& prefixes) {
  DIR* dir = opendir(directory.empty() ? "." : directory.c_str());
  if (dir == nullptr) return;
  const int at = dirfd(dir);
  while (const dirent* entry = readdir(dir)) {
    if (prefixes.count(temporary_prefix_of(entry->d_name)) == 0) continue;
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

void clear_leftover_temporaries(const char* name) {
  const char* base = file_name_part(name);
  clear_leftovers_in(std::string(name, base), {temporary_prefix(name)});
}

std::FILE* create_temporary_output(const char* name) {
  run_copy = TemporaryCopy{};
  run_copy.guarded = true;
  run_copy.cleared = leftovers_cleared_for_us();
  int fd = open_copy(run_copy, name);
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

bool stream_position(std::FILE* stream, uint64_t* position) {
  const off_t at = ftello(stream);
  if (at < 0) return false;
  *position = uint64_t(at);
  return true;
}

bool set_stream_position(std::FILE* stream, uint64_t position) {
  return position <= uint64_t(INT64_MAX) && fseeko(stream, off_t(position), SEEK_SET) == 0;
}

bool close_temporary_output() {
  std::FILE* f = temp_stream;
  temp_stream = nullptr;
  bool written = std::fflush(f) == 0 && std::ferror(f) == 0;
  return std::fclose(f) == 0 && written;
}

bool rename_temporary_output(const char* name) { return rename_copy(run_copy, name); }

void discard_temporary_output() {
  if (temp_stream != nullptr) {
    std::fclose(temp_stream);  // its data is being thrown away
    temp_stream = nullptr;
  }
  discard_copy(run_copy);
}

bool copy_file_replacing(const char* from, const char* to) {
  int in = open(from, O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  TemporaryCopy copy;
  copy.cleared = true;
  int out = open_copy(copy, to);
  if (out < 0) {
    close(in);
    return false;
  }
  bool ok = true;
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    for (ssize_t done = 0; ok && done < n;) {
      ssize_t w = write(out, buffer + done, size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      ok = w > 0;
      if (ok) done += w;
    }
    if (!ok) break;
  }
  close(in);
  // A failed close means bytes that never arrived: checked before the
  // rename, so a bad copy never takes the name.
  ok = close(out) == 0 && ok;
  if (ok && rename_copy(copy, to)) return true;
  discard_copy(copy);
  return false;
}
