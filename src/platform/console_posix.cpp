/*
 * Text goes through the stream's own buffer; the console-window calls do nothing.
 */
#include "platform/console.h"

void write_text(std::FILE* stream, const char* text, size_t length) {
  std::fwrite(text, 1, length, stream);
}

bool owns_console_alone() { return false; }

void wait_for_key() {}
