// The systems' half of output_file.h: the temporary file itself, its name,
// and what a signal handler may do with it. One temporary file per run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

// At most TEMPORARY_NAME_KEEP bytes of the copy's file name go into the
// temporary one; the whole path has room for a directory in front.
constexpr size_t TEMPORARY_NAME_KEEP = 200;
constexpr size_t TEMPORARY_NAME_SIZE = 4096;

// Writes "<directory>.<file name>.<random as hex>.tmp" for the copy `name`
// into `out`: hidden on Linux, and in the copy's own directory so that the
// rename stays on one file system (the program's copies are always in the
// current directory). A long file name is cut, at a character boundary of
// UTF-8, so that the result stays within the 255 bytes a name may have.
// False when the directory part does not fit.
inline bool temporary_name(char (&out)[TEMPORARY_NAME_SIZE], const char* name, uint64_t random) {
  const char* base = name;
  for (const char* p = name; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') base = p + 1;
  }
  size_t keep = std::strlen(base);
  if (keep > TEMPORARY_NAME_KEEP) {
    keep = TEMPORARY_NAME_KEEP;
    while (keep > 0 && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80) --keep;
  }
  int written = std::snprintf(out, sizeof out, "%.*s.%.*s.%016llx.tmp", int(base - name), name,
                              int(keep), base, static_cast<unsigned long long>(random));
  return written > 0 && size_t(written) < sizeof out;
}

// Creates the temporary file for the copy `name` (see create_temporary_output)
// and returns it open for binary writing, or null, having left nothing behind.
// rename_temporary_output and discard_temporary_output_from_signal belong to
// each system's source too.
std::FILE* open_temporary_file(const char* name);
