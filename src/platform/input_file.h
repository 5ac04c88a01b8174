// The input file as the operating system gives it: opened once for the run,
// read at given offsets, or mapped whole.
#pragma once

#include <cstdint>

struct InputFile {
  intptr_t handle = -1;  // the descriptor on Linux, the HANDLE on Windows; -1 when closed
  uint64_t size = 0;     // the size of the open file when it was opened
};

enum OpenResult {
  OPEN_OK,
  OPEN_MISSING,     // the path or one of its directories does not exist
  OPEN_UNREADABLE,  // anything else: no permission, a loop, an I/O error, not a regular file,
                    // or the path named another file by the time it was opened
};

// Queries `path` (following links), refuses anything but a regular file
// without opening it, then opens it for reading and checks what was opened.
// On Linux the open does not wait (a FIFO put in its place cannot block it)
// and the open file must be the one queried (same device and file number);
// on Windows it must be a disk file that is not a directory. On OPEN_OK,
// `*file` holds the open file and its size.
OpenResult open_input_file(const char* path, InputFile* file);

// Reads up to `count` bytes at `offset` into `out` and returns how many
// arrived: fewer only at the end of the file or on a read error.
uint64_t read_input_at(const InputFile& file, uint64_t offset, uint8_t* out, uint64_t count);

// The open file's size now; false when it cannot be queried.
bool input_size_now(const InputFile& file, uint64_t* size);

// Closes the file; a closed one is left alone.
void close_input_file(InputFile* file);

// Maps all `file.size` bytes read-only and returns their address, or null
// when the system will not map them (no address space, a file system without
// mappings, or a system where the tool does not map). The mapping lasts until
// unmap_input_file and must never be written.
//
// While it lasts, a read of the mapping that fails because the file has
// shrunk under it (SIGBUS on Linux) ends the process at once with
// `failure_line` (see guard_mapping in signals.h). Faults at other addresses
// end the process as they would without the guard.
const uint8_t* map_input_file(const InputFile& file, const char* failure_line);

// Ends the mapping made by map_input_file and its guard. Null is ignored.
void unmap_input_file(const uint8_t* view, uint64_t size);
