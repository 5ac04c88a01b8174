/*
 * Answers questions about paths with stat and its relatives, and lists folders through one open
 * directory handle. Listing classifies each entry relative to that handle, by the type the
 * directory gives where that settles it and by a status query otherwise. Path building resolves
 * links with realpath, while the variant for entries resolves just the folder part and puts the
 * last name back.
 */
#include "platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

PathKind path_kind(const std::string& path) {
  struct stat st;
  // Any failure counts as missing, a folder that may not be searched as well as an absent name.
  if (stat(path.c_str(), &st) != 0) return PATH_MISSING;
  if (S_ISREG(st.st_mode)) return PATH_FILE;
  if (S_ISDIR(st.st_mode)) return PATH_FOLDER;
  return PATH_OTHER;
}

namespace {

// What a thing of `mode` that is neither a file nor a folder is, in words.
const char* what_is(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  // A folder gets here only through a link, since entry_of returns earlier for a real one and
  // passes the mode of the link's target.
  if (S_ISDIR(mode)) return "a link to a folder";
  return "not a file";
}

// What the entry `name` of the open folder `fd` is; `type` is its type as
// the folder gives it (DT_UNKNOWN where the file system gives none).
FolderEntry entry_of(int fd, const char* name, unsigned char type) {
  FolderEntry entry{name, PATH_OTHER, ""};
  if (type == DT_DIR) entry.kind = PATH_FOLDER;
  if (type == DT_REG) entry.kind = PATH_FILE;
  // These two types need no status query; links, devices and DT_UNKNOWN go on to one.
  if (type == DT_DIR || type == DT_REG) return entry;
  struct stat st;
  if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    entry.kind = PATH_UNKNOWN;
    entry.trouble = std::strerror(errno);
    return entry;
  }
  if (S_ISDIR(st.st_mode)) entry.kind = PATH_FOLDER;
  if (S_ISREG(st.st_mode)) entry.kind = PATH_FILE;
  if (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)) return entry;
  if (S_ISLNK(st.st_mode)) {
    // This second query follows the link and overwrites st, so the tests below see the target.
    // ENOENT means the target is gone; another error, such as ELOOP for a link that leads to
    // itself, leaves the kind unknown.
    if (fstatat(fd, name, &st, 0) != 0) {
      entry.kind = errno == ENOENT ? PATH_DANGLING : PATH_UNKNOWN;
      entry.trouble = std::strerror(errno);
      return entry;
    }
    if (S_ISREG(st.st_mode)) {
      entry.kind = PATH_FILE;
      return entry;
    }
  }
  entry.trouble = what_is(st.st_mode);
  return entry;
}

}  // namespace

bool list_folder(const std::string& path, std::vector<FolderEntry>* entries) {
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return false;
  entries->clear();
  const int fd = dirfd(dir);
  bool complete = true;
  for (;;) {
    // Only readdir's own error counts: looking at an entry may set errno too.
    errno = 0;
    const dirent* entry = readdir(dir);
    if (entry == nullptr) {
      // A null entry means either the end or an error, and errno tells which. After an error the
      // entries read so far stay in the vector, though the result is false.
      complete = errno == 0;
      break;
    }
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    entries->push_back(entry_of(fd, entry->d_name, entry->d_type));
  }
  closedir(dir);
  return complete;
}

// Works from the deepest folder up: for "a/b/c" with only "a" present, the recursion makes "a/b"
// and then this call makes "a/b/c". A slash at position 0 is the root and ends the recursion.
bool make_folders(const std::string& path) {
  if (path_kind(path) == PATH_FOLDER) return true;
  size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !make_folders(path.substr(0, slash))) return false;
  // EEXIST is accepted when a folder is there, as after another process made it first, or for
  // "a/b/", where the recursion has just made "a/b".
  return mkdir(path.c_str(), 0777) == 0 || (errno == EEXIST && path_kind(path) == PATH_FOLDER);
}

std::string full_path(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return "";
  std::string full = resolved;
  std::free(resolved);
  return full;
}

std::string entry_path(const std::string& path) {
  size_t slash = path.find_last_of('/');
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string full = full_path(folder);
  // An empty last part, "." or ".." is no name that could be kept, so the whole path is resolved
  // instead.
  if (full.empty() || last.empty() || last == "." || last == "..") return full_path(path);
  // The root already ends in a slash: "/x" gives "/x", not "//x".
  return full.back() == '/' ? full + last : full + "/" + last;
}

bool modification_time(const std::string& path, int64_t* time) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  *time = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return true;
}

std::string name_key(const std::string& name) { return name; }

bool same_path_part(const std::string& a, const std::string& b) { return a == b; }
