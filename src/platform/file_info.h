// What the tool needs to know about files that differs between Linux and
// Windows. Paths are passed through exactly as given (on Windows they are
// UTF-8, which the program's manifest makes the process code page).
#pragma once

#include <cstdint>

enum FileKind {
  FILE_MISSING,  // the status query failed
  FILE_REGULAR,  // an ordinary file; its size is known
  FILE_OTHER,    // a directory, FIFO, device or anything else not readable as a file
};

// Queries the status of `path` and, for a regular file, stores its size in
// bytes in *size (64-bit on both systems, so sizes of 4 GiB and more are
// reported as they are, never wrapped).
FileKind query_file_size(const char* path, uint64_t* size);

// True when both paths name one existing file (through links of any kind).
// A path that does not exist, or cannot be queried, is never the same file.
bool same_file(const char* a, const char* b);
