#include "platform/input_file.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <windows.h>

#include <cerrno>

namespace {

HANDLE handle_of(const InputFile& file) { return reinterpret_cast<HANDLE>(file.handle); }

}  // namespace

OpenResult open_input_file(const char* path, InputFile* file) {
  // The 64-bit query: the plain one reports sizes modulo 4 GiB with success.
  struct _stat64 named;
  if (_stat64(path, &named) != 0) return errno == ENOENT ? OPEN_MISSING : OPEN_UNREADABLE;
  if ((named.st_mode & _S_IFMT) != _S_IFREG) return OPEN_UNREADABLE;
  HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return OPEN_UNREADABLE;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(h) != FILE_TYPE_DISK || GetFileInformationByHandle(h, &info) == 0 ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    CloseHandle(h);
    return OPEN_UNREADABLE;
  }
  file->handle = reinterpret_cast<intptr_t>(h);
  file->size = uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow;
  return OPEN_OK;
}

uint64_t read_input_at(const InputFile& file, uint64_t offset, uint8_t* out, uint64_t count) {
  uint64_t done = 0;
  while (done < count) {
    DWORD ask = DWORD(count - done < (uint64_t{1} << 30) ? count - done : uint64_t{1} << 30);
    OVERLAPPED at = {};
    at.Offset = DWORD(offset + done);
    at.OffsetHigh = DWORD((offset + done) >> 32);
    DWORD got = 0;
    if (ReadFile(handle_of(file), out + done, ask, &got, &at) == 0 || got == 0) break;
    done += got;
  }
  return done;
}

bool input_size_now(const InputFile& file, uint64_t* size) {
  LARGE_INTEGER now;
  if (GetFileSizeEx(handle_of(file), &now) == 0 || now.QuadPart < 0) return false;
  *size = uint64_t(now.QuadPart);
  return true;
}

void close_input_file(InputFile* file) {
  if (file->handle == -1) return;
  CloseHandle(handle_of(*file));
  file->handle = -1;
}

// Windows keeps the portable path: the whole file is read into memory.
bool map_input(const InputFile&, uint64_t, uint64_t, const char*, InputView*) { return false; }

void unmap_input(InputView*) {}

void fetch_input(const InputFile&, const InputView&, uint64_t, uint64_t) {}
