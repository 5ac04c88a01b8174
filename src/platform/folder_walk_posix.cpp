/*
 * Looks up, lists and creates folders, and copies files, through POSIX calls that keep no state
 * between one call and the next. Path queries follow links, while list_folder examines the entries
 * themselves first, so a walk built on it does not descend through links. make_folders works from
 * the outermost missing folder inwards, asking path_kind what is already there.
 * copy_file_replacing fills a temporary file beside the target and renames it over the target as
 * its last step.
 */
#include "platform/folder_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/output_file.h"

PathKind path_kind(const std::string& path) {
  struct stat st;
  // Any failure of stat counts as missing, so a dangling link or a path behind a folder that may
  // not be searched gives PATH_MISSING too.
  if (stat(path.c_str(), &st) != 0) return PATH_MISSING;
  if (S_ISREG(st.st_mode)) return PATH_FILE;
  if (S_ISDIR(st.st_mode)) return PATH_FOLDER;
  return PATH_OTHER;
}

bool list_folder(const std::string& path, std::vector<FolderEntry>* entries) {
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return false;
  entries->clear();
  const int fd = dirfd(dir);
  errno = 0;
  while (const dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    PathKind kind = PATH_OTHER;
    // The entry itself is examined first, relative to the open folder. A link is followed only to
    // see whether it ends at a regular file; a link to a folder stays PATH_OTHER, which keeps a
    // walk out of link loops.
    if (fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISDIR(st.st_mode)) {
        kind = PATH_FOLDER;
      } else if (S_ISREG(st.st_mode) ||
                 (S_ISLNK(st.st_mode) && fstatat(fd, entry->d_name, &st, 0) == 0 &&
                  S_ISREG(st.st_mode))) {
        kind = PATH_FILE;
      }
    }
    entries->push_back(FolderEntry{name, kind});
  }
  bool complete = errno == 0;
  closedir(dir);
  return complete;
}

bool make_folders(const std::string& path) {
  if (path_kind(path) == PATH_FOLDER) return true;
  size_t slash = path.find_last_of('/');
  // For "a/b/c" this makes "a", then "a/b", before the mkdir below. In "/a" the slash is at 0, so
  // the root is not asked for.
  if (slash != std::string::npos && slash > 0 && !make_folders(path.substr(0, slash))) return false;
  // Another process may create the folder after the check above; EEXIST is then success, but only
  // if a folder has the name.
  return mkdir(path.c_str(), 0777) == 0 || (errno == EEXIST && path_kind(path) == PATH_FOLDER);
}

std::string full_path(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return "";
  std::string full = resolved;
  std::free(resolved);
  return full;
}

bool same_path(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
  // File numbers repeat between file systems, so the device must match too. Hard links to one file
  // compare equal.
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool copy_file_replacing(const std::string& from, const std::string& to) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  char temp[TEMPORARY_NAME_SIZE];
  int out = -1;
  for (int attempt = 0; attempt < 64 && out < 0; ++attempt) {
    uint64_t random = 0;
    if (getrandom(&random, sizeof random, GRND_NONBLOCK) != ssize_t(sizeof random)) {
      // With process 5 and attempt 1 this gives 0x500000001. It need not be unpredictable, as
      // O_EXCL below refuses a name already taken.
      random = uint64_t(getpid()) << 32 ^ uint64_t(attempt);
    }
    if (!temporary_name(temp, to.c_str(), random)) break;
    out = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out < 0 && errno != EEXIST) break;
  }
  if (out < 0) {
    close(in);
    return false;
  }
  // Held while it is written, as a run holds its own copy, so that a run
  // clearing leftovers of the same name leaves it alone.
  flock(out, LOCK_EX);
  bool ok = true;
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    // write may take less than it was given, so the rest is offered again from where it stopped.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(out, buffer + done, size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  close(in);
  // A failed close means bytes that never arrived: checked before the
  // rename, so a bad copy never takes the name. (Another run may clear the
  // file in the instant between; the rename then fails, and nothing is left.)
  ok = close(out) == 0 && ok;
  ok = ok && rename(temp, to.c_str()) == 0;
  if (!ok) unlink(temp);
  return ok;
}
