#include "platform/output_file.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "platform/temporary_file.h"

namespace {

char temp_path[TEMPORARY_NAME_SIZE];
volatile LONG temp_exists = 0;

// Runs on a thread of its own when the console is interrupted or closed. The
// file was opened for deletion by others, so removing it works while it is
// still open: it goes when the process ends, which the default handler that
// runs next brings about.
BOOL WINAPI on_console_event(DWORD) {
  discard_temporary_output_from_signal();
  return FALSE;
}

uint64_t random_bits() {
  uint32_t high = 0;
  uint32_t low = 0;
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  // Only a source of variety: the exclusive create is what makes the name unique.
  high = GetCurrentProcessId() ^ uint32_t(counter.QuadPart >> 32);
  low = uint32_t(counter.QuadPart) ^ GetTickCount();
  return uint64_t{high} << 32 | low;
}

}  // namespace

std::FILE* open_temporary_file(const char* name) {
  SetConsoleCtrlHandler(on_console_event, TRUE);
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
  temp_exists = 1;

  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    discard_temporary_output_from_signal();
    return nullptr;
  }
  std::FILE* stream = _fdopen(fd, "wb");
  if (stream == nullptr) {
    _close(fd);
    discard_temporary_output_from_signal();
  }
  return stream;
}

bool rename_temporary_output(const char* name) {
  if (MoveFileExA(temp_path, name, MOVEFILE_REPLACE_EXISTING) == 0) return false;
  temp_exists = 0;
  return true;
}

void discard_temporary_output_from_signal() {
  if (InterlockedExchange(&temp_exists, 0) == 0) return;
  DeleteFileA(temp_path);
}
