#include "platform/output_file.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace {

char temp_path[TEMPORARY_NAME_SIZE];
std::FILE* temp_stream = nullptr;  // open until closed or discarded

uint64_t random_bits() {
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  // Only a source of variety: the exclusive create is what makes the name unique.
  uint32_t high = GetCurrentProcessId() ^ uint32_t(counter.QuadPart >> 32);
  uint32_t low = uint32_t(counter.QuadPart) ^ GetTickCount();
  return uint64_t{high} << 32 | low;
}

}  // namespace

std::FILE* create_temporary_output(const char* name) {
  HANDLE h = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 64 && h == INVALID_HANDLE_VALUE; ++attempt) {
    if (!temporary_name(temp_path, name,
                        random_bits() + uint64_t(attempt) * 0x9E3779B97F4A7C15ull)) {
      break;
    }
    h = CreateFileA(temp_path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  guard_temporary_file(temp_path);

  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    remove_guarded_file();
    return nullptr;
  }
  temp_stream = _fdopen(fd, "wb");
  if (temp_stream == nullptr) {
    _close(fd);
    remove_guarded_file();
  }
  return temp_stream;
}

bool close_temporary_output() {
  std::FILE* f = temp_stream;
  temp_stream = nullptr;
  bool written = std::fflush(f) == 0 && std::ferror(f) == 0;
  return std::fclose(f) == 0 && written;
}

bool rename_temporary_output(const char* name) {
  if (MoveFileExA(temp_path, name, MOVEFILE_REPLACE_EXISTING) == 0) return false;
  forget_guarded_file();
  return true;
}

void discard_temporary_output() {
  if (temp_stream != nullptr) {
    std::fclose(temp_stream);  // its data is being thrown away
    temp_stream = nullptr;
  }
  remove_guarded_file();
}
