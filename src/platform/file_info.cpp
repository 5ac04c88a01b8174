/*
 * Answers size and identity queries about paths, with one implementation per system chosen at
 * compile time. Both size queries tell a failed status call from something that is not a regular
 * file, and write *size only for a regular one. Both identity checks give false as soon as either
 * path cannot be queried.
 */
#include "platform/file_info.h"

#ifdef _WIN32

#include <sys/stat.h>
#include <sys/types.h>
#include <windows.h>

FileKind query_file_size(const char* path, uint64_t* size) {
  // The 64-bit query: the plain one reports sizes modulo 4 GiB with success.
  struct _stat64 st;
  if (_stat64(path, &st) != 0) return FILE_MISSING;
  if ((st.st_mode & _S_IFMT) != _S_IFREG || st.st_size < 0) return FILE_OTHER;
  *size = uint64_t(st.st_size);
  return FILE_REGULAR;
}

namespace {

// Fills *info through a short-lived handle; backup semantics let that handle be a folder's too.
bool file_identity(const char* path, BY_HANDLE_FILE_INFORMATION* info) {
  // Opening with no access rights reads metadata only and follows links.
  HANDLE h = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool ok = GetFileInformationByHandle(h, info) != 0;
  CloseHandle(h);
  return ok;
}

}  // namespace

bool same_file(const char* a, const char* b) {
  BY_HANDLE_FILE_INFORMATION ia, ib;
  if (!file_identity(a, &ia) || !file_identity(b, &ib)) return false;
  return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
         ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

#else

#include <sys/stat.h>

FileKind query_file_size(const char* path, uint64_t* size) {
  struct stat st;
  if (stat(path, &st) != 0) return FILE_MISSING;
  if (!S_ISREG(st.st_mode) || st.st_size < 0) return FILE_OTHER;
  *size = uint64_t(st.st_size);
  return FILE_REGULAR;
}

bool same_file(const char* a, const char* b) {
  struct stat sa, sb;
  if (stat(a, &sa) != 0 || stat(b, &sb) != 0) return false;
  // An inode number is unique only within its device, so both must match; two hard links to one
  // file do.
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

#endif
