// The tool's single failure path, and its progress report.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "platform/console.h"

#if defined(__GNUC__)
#define PCMTIDY_PRINTF(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))
#else
#define PCMTIDY_PRINTF(fmt_index, first_arg)
#endif

// Removes the run's temporary copy if there is one, then writes the failure
// line of the printf-formatted message (see failure_line) to standard error
// and ends the process with exit status 1. Called on the main thread only,
// with no helper thread running. File names go in through "%s" only, never as
// the format.
[[noreturn]] void die(const char* format, ...) PCMTIDY_PRINTF(1, 2);

// Room for a failure line: the longest argument a command line can carry
// (128 KiB on Linux) still fits in its message.
constexpr size_t FAILURE_LINE_SIZE = 160 * 1024;

// Formats the line die() writes for a message: "pcmtidy: ", the message, a
// newline. At most `size` bytes with the terminator (a longer line is cut,
// keeping its newline); returns its length. For lines that must be ready
// before the failure happens, such as the one a signal handler writes.
PCMTIDY_PRINTF(3, 0)
inline size_t vfailure_line(char* out, size_t size, const char* format, va_list args) {
  if (size < 2) return 0;
  int prefix = std::snprintf(out, size, "%s: ", "pcmtidy");
  size_t length = prefix > 0 ? size_t(prefix) : 0;
  if (length < size - 1) {
    int message = std::vsnprintf(out + length, size - 1 - length, format, args);
    if (message > 0) length += size_t(message);
  }
  if (length > size - 2) length = size - 2;
  out[length++] = '\n';
  out[length] = '\0';
  return length;
}

PCMTIDY_PRINTF(3, 4)
inline size_t failure_line(char* out, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  size_t length = vfailure_line(out, size, format, args);
  va_end(args);
  return length;
}

// Writes a progress fragment (no newline; or the last line, with one) to
// standard output and flushes it, so that each step shows as it happens.
// Text that cannot be written (a closed pipe, a full disk) is dropped: the
// copy and the exit status are what count.
inline void progress(const char* fragment) {
  write_text(stdout, fragment, std::strlen(fragment));
  std::fflush(stdout);
}
