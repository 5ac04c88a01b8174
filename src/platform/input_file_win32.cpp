#include "platform/input_file.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <windows.h>

#include <cerrno>

#include "platform/signals.h"
#include "platform/wide_text.h"

namespace {

HANDLE handle_of(const InputFile& file) { return reinterpret_cast<HANDLE>(file.handle); }

}  // namespace

OpenResult open_input_file(const char* path, InputFile* file) {
  // The 64-bit query: the plain one reports sizes modulo 4 GiB with success.
  // Windows is LLP64: `long` and `DWORD` are 32 bits, so every size and
  // offset here and in the other Windows sources is 64-bit (uint64_t,
  // LARGE_INTEGER, _ftelli64/_fseeki64, a DWORD pair for a view's offset),
  // and a single read or write asks for at most 1 GiB. The wide functions
  // take a path of any length (the program is long-path aware); the narrow
  // ones stop at 260 units.
  const std::wstring wide = to_wide(path);
  struct _stat64 named;
  if (_wstat64(wide.c_str(), &named) != 0) return errno == ENOENT ? OPEN_MISSING : OPEN_UNREADABLE;
  if ((named.st_mode & _S_IFMT) != _S_IFREG) return OPEN_UNREADABLE;
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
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
    // ReadFile counts in 32 bits, so a 3 GiB request is made as three calls of at most 1 GiB.
    DWORD ask = DWORD(count - done < (uint64_t{1} << 30) ? count - done : uint64_t{1} << 30);
    // The handle was opened without FILE_FLAG_OVERLAPPED, so ReadFile still waits for the data;
    // the structure only says where to read.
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

bool map_input(const InputFile& file, uint64_t offset, uint64_t size, const char* failure_line,
               InputView* view) {
  // Done before any check, so each return of false leaves the view empty.
  unmap_input(view);
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  const uint64_t granularity = system.dwAllocationGranularity;  // views begin at 64 KiB
  // With a granularity of 65536, offset 100000 gives a lead of 34464: the view begins at 65536 and
  // data points 34464 bytes into it.
  const uint64_t lead = offset % granularity;
  // offset is compared with the file size first, so the subtraction after it cannot wrap, and no
  // sum of offset and size is needed.
  if (size == 0 || size > SIZE_MAX - lead || offset > file.size || size > file.size - offset) {
    return false;
  }
  // The mapping object lives as long as a view of it does.
  HANDLE mapping = CreateFileMappingA(handle_of(file), nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (mapping == nullptr) return false;
  const uint64_t start = offset - lead;
  void* base =
      MapViewOfFile(mapping, FILE_MAP_READ, DWORD(start >> 32), DWORD(start), SIZE_T(lead + size));
  CloseHandle(mapping);
  if (base == nullptr) return false;
  view->base = base;
  view->length = view->reserved = lead + size;
  view->data = static_cast<const uint8_t*>(base) + lead;
  // The guard starts at base, not data, because the lead bytes belong to the mapping too.
  guard_mapping(base, view->length, failure_line);
  return true;
}

void unmap_input(InputView* view) {
  if (view->base == nullptr) return;
  // Lifted before the addresses are given back, since something else may be placed there
  // afterwards.
  unguard_mapping();
  UnmapViewOfFile(view->base);
  *view = InputView{};
}

// Windows gives no cheap way to tell which pages are in the cache: the
// mapping's own faults read the file.
void fetch_input(const InputFile&, const uint8_t*, uint64_t, uint64_t) {}
