// The tool's single failure path, and its progress report.
#pragma once

#include <cstdio>

#if defined(__GNUC__)
#define PCMTIDY_PRINTF(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))
#else
#define PCMTIDY_PRINTF(fmt_index, first_arg)
#endif

// Removes the run's temporary copy if there is one, then writes "pcmtidy: "
// and the printf-formatted message, then a newline, to standard error and
// ends the process with exit status 1. Called on the main thread only, with
// no helper thread running. File names go in through "%s" only, never as the
// format.
[[noreturn]] void die(const char* format, ...) PCMTIDY_PRINTF(1, 2);

// Writes a progress fragment (no newline) to standard output and flushes it,
// so that each step shows as it happens. Text that cannot be written (a closed
// pipe, a full disk) is dropped: the copy and the exit status are what count.
inline void progress(const char* fragment) {
  std::fputs(fragment, stdout);
  std::fflush(stdout);
}
