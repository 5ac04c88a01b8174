#include "platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

PathKind path_kind(const std::string& path) {
  struct stat st;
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
  if (slash != std::string::npos && slash > 0 && !make_folders(path.substr(0, slash))) return false;
  return mkdir(path.c_str(), 0777) == 0 || (errno == EEXIST && path_kind(path) == PATH_FOLDER);
}

std::string full_path(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return "";
  std::string full = resolved;
  std::free(resolved);
  return full;
}

bool same_path_part(const std::string& a, const std::string& b) { return a == b; }
