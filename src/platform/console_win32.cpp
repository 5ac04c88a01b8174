#include "platform/console.h"

#include <io.h>
#include <windows.h>

#include <cstdint>

#include "utf16_text.h"

void write_text(std::FILE* stream, const char* text, size_t length) {
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  DWORD mode = 0;
  // The program's lines are short: a path of at most 249 characters in a
  // message, or an argument quoted in one (longer text goes as bytes).
  char16_t wide[4096];
  if (h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0) {
    const size_t units = utf8_to_utf16(text, length, wide, sizeof wide / sizeof wide[0]);
    if (units != SIZE_MAX) {
      std::fflush(stream);
      DWORD done = 0;
      if (WriteConsoleW(h, reinterpret_cast<const wchar_t*>(wide), DWORD(units), &done, nullptr) !=
          0) {
        return;
      }
    }
  }
  std::fwrite(text, 1, length, stream);
}
