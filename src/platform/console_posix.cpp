#include "platform/console.h"

#include <sys/ioctl.h>
#include <unistd.h>

void write_text(std::FILE* stream, const char* text, size_t length) {
  std::fwrite(text, 1, length, stream);
}

bool owns_console_alone() { return false; }

void wait_for_key() {}

unsigned terminal_columns(std::FILE* stream) {
  const int fd = fileno(stream);
  if (fd < 0 || isatty(fd) == 0) return 0;
  struct winsize size = {};
  // A terminal that does not say its width is taken as the usual 80.
  if (ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
  return size.ws_col;
}
