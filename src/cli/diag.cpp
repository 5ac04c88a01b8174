#include "cli/diag.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

void die(const char* format, ...) {
  std::fprintf(stderr, "%s: ", "pcmtidy");
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
  std::exit(1);
}
