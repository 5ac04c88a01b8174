/*
 * Ends a failed run, removing the temporary copy before the message is written.
 */
#include "cli/diag.h"

#include <cstdio>
#include <cstdlib>

#include "platform/output_file.h"

void die(const char* format, ...) {
  discard_temporary_output();
  // Static, as 160 KiB could overrun a limited stack.
  static char line[FAILURE_LINE_SIZE];
  va_list args;
  va_start(args, format);
  size_t length = vfailure_line(line, sizeof line, format, args);
  va_end(args);
  write_text(stderr, line, length);
  std::exit(1);
}
