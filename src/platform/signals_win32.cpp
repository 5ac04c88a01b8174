#include "platform/signals.h"

#include <windows.h>

#include <cstring>

namespace {

char guarded_path[GUARDED_PATH_SIZE];
volatile LONG guarded = 0;
bool console_handler_installed = false;

// Runs on a thread of its own when the console is interrupted or closed. The
// file was opened for deletion by others, so removing it works while it is
// still open: it goes when the process ends, which the default handler that
// runs next brings about.
BOOL WINAPI on_console_event(DWORD) {
  remove_guarded_file();
  return FALSE;
}

}  // namespace

void ignore_write_signals() {}

void hold_terminating_signals() {}

void release_terminating_signals() {}

void guard_temporary_file(const char* path) {
  if (!console_handler_installed) {
    console_handler_installed = true;
    SetConsoleCtrlHandler(on_console_event, TRUE);
  }
  InterlockedExchange(&guarded, 0);
  std::strncpy(guarded_path, path, sizeof guarded_path - 1);
  InterlockedExchange(&guarded, 1);
}

void remove_guarded_file() {
  if (InterlockedExchange(&guarded, 0) == 0) return;
  DeleteFileA(guarded_path);
}

void forget_guarded_file() { InterlockedExchange(&guarded, 0); }

// The Windows build does not map the input: there is nothing to guard.
void guard_mapping(const void*, uint64_t, const char*) {}

void unguard_mapping() {}

bool inside_guarded_mapping(const void*) { return false; }
