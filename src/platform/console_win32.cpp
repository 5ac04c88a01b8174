/*
 * Tells a real console from a redirected stream by asking for its console mode, and sends text,
 * width queries and key waits down different paths accordingly. Writing shares the stream with C
 * stdio, so buffered output is flushed before the console is written directly. The key wait opens
 * the console itself and does not rely on standard input.
 */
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
      // Reached only after the flush, or text still in the stdio buffer would appear after this.
      // When the call fails, control falls through to the byte write below.
      if (WriteConsoleW(h, reinterpret_cast<const wchar_t*>(wide), DWORD(units), &done, nullptr) !=
          0) {
        return;
      }
    }
  }
  std::fwrite(text, 1, length, stream);
}

unsigned terminal_columns(std::FILE* stream) {
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  DWORD mode = 0;
  if (h == INVALID_HANDLE_VALUE || GetConsoleMode(h, &mode) == 0) return 0;
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(h, &info) == 0) return 80;
  // Both edges are inclusive, hence the + 1: a window from 0 to 119 is 120 columns wide.
  const int width = info.srWindow.Right - info.srWindow.Left + 1;
  return width > 0 ? unsigned(width) : 80;
}

bool owns_console_alone() {
  DWORD processes[2];
  // With more than one process attached the call returns their number, even beyond the array's two
  // places, so 1 means this process alone.
  return GetConsoleProcessList(processes, 2) == 1;
}

void wait_for_key() {
  HANDLE input =
      CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (input == INVALID_HANDLE_VALUE) return;
  const char prompt[] = "Press a key to close this window.\n";
  write_text(stdout, prompt, sizeof prompt - 1);
  std::fflush(stdout);
  // Keys typed before the prompt would otherwise end the wait at once.
  FlushConsoleInputBuffer(input);
  for (;;) {
    INPUT_RECORD record;
    DWORD got = 0;
    if (ReadConsoleInputW(input, &record, 1, &got) == 0 || got == 0) break;
    if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) break;
  }
  CloseHandle(input);
}
