#include "cli/diag.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "platform/output_file.h"

void die(const char* format, ...) {
  discard_temporary_output();
  std::fprintf(stderr, "%s: ", "pcmtidy");
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
  std::exit(1);
}
