/*
 * Keeps the one open temporary stream between its creation and its closing or discarding.
 */
#include "platform/output_file.h"

#include "platform/temporary_file.h"

namespace {

std::FILE* temp_stream = nullptr;  // open until closed or discarded

}  // namespace

std::FILE* create_temporary_output(const char* name) {
  temp_stream = open_temporary_file(name);
  return temp_stream;
}

bool close_temporary_output() {
  std::FILE* f = temp_stream;
  temp_stream = nullptr;
  bool written = std::fflush(f) == 0 && std::ferror(f) == 0;
  // fclose stands first so that the stream is closed even when the flush failed.
  return std::fclose(f) == 0 && written;
}

void discard_temporary_output() {
  if (temp_stream != nullptr) {
    std::fclose(temp_stream);  // its data is being thrown away
    temp_stream = nullptr;
  }
  // Runs without an open stream too, as a closed file may still await its rename.
  discard_temporary_output_from_signal();
}
