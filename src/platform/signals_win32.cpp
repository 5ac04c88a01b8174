#include "platform/signals.h"

#include <windows.h>

#include <cstring>

#include "platform/guarded_mapping.h"

namespace {

char guarded_path[GUARDED_PATH_SIZE];
volatile LONG guarded = 0;
bool console_handler_installed = false;

// Runs on a thread of its own on Ctrl-C, Ctrl-Break and closing the console.
// The copy was opened for deletion by others, so removing it works while it
// is still open: it goes when the process ends. The process then ends here,
// as a console program that Ctrl-C ended does, with STATUS_CONTROL_C_EXIT:
// set here rather than left to the default handler (whose status Wine
// leaves at 0, which reads as success), which never runs.
BOOL WINAPI on_console_event(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  remove_guarded_file();
  TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
  return TRUE;
}

volatile LONG mapping_failure_reported = 0;
void* exception_handler = nullptr;

// Whether an exception with `code` at `address` is a failed read of the
// guarded mapping: the only exception the program answers for itself.
bool is_mapping_read_failure(uint32_t code, const void* address) {
  // Windows raises an in-page error where the file is gone; Wine raises an
  // access violation there.
  return (code == EXCEPTION_IN_PAGE_ERROR || code == EXCEPTION_ACCESS_VIOLATION) &&
         inside_guarded_mapping(address);
}

// Answers only for a failed read inside the guarded mapping; every other
// exception goes on to whatever handles it.
LONG WINAPI on_exception(EXCEPTION_POINTERS* exception) {
  const EXCEPTION_RECORD* record = exception->ExceptionRecord;
  // For both codes the second parameter is the address that could not be read.
  if (record->NumberParameters < 2 ||
      !is_mapping_read_failure(record->ExceptionCode,
                               reinterpret_cast<const void*>(record->ExceptionInformation[1]))) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  if (InterlockedExchange(&mapping_failure_reported, 1) == 0) {
    remove_guarded_file();
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), guarded_mapping.line,
              DWORD(guarded_mapping.line_length), &written, nullptr);
    ExitProcess(1);
  }
  for (;;) Sleep(INFINITE);  // the thread that reported it ends the process
}

}  // namespace

void ignore_write_signals() {}

void hold_terminating_signals() {}

void release_terminating_signals() {}

void end_on_console_events() {
  if (!console_handler_installed) {
    console_handler_installed = true;
    SetConsoleCtrlHandler(on_console_event, TRUE);
  }
}

void guard_temporary_file(const char* path) {
  end_on_console_events();
  InterlockedExchange(&guarded, 0);
  std::strncpy(guarded_path, path, sizeof guarded_path - 1);
  InterlockedExchange(&guarded, 1);
}

void remove_guarded_file() {
  if (InterlockedExchange(&guarded, 0) == 0) return;
  DeleteFileA(guarded_path);
}

void forget_guarded_file() { InterlockedExchange(&guarded, 0); }

void guard_mapping(const void* begin, uint64_t size, const char* failure_line) {
  record_guarded_mapping(begin, size, failure_line);
  if (exception_handler == nullptr)
    exception_handler = AddVectoredExceptionHandler(1, on_exception);
}
