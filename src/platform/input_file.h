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

// A read-only mapping of part of the input. `data` is the first byte asked
// for; the mapping itself may begin a little before it, where the system
// lets mappings begin, and holds `reserved` bytes of address space.
struct InputView {
  const uint8_t* data = nullptr;
  void* base = nullptr;
  uint64_t length = 0;
  uint64_t reserved = 0;
};

// Maps bytes [offset, offset + size) of the file read-only into `*view`, or
// returns false, with `*view` empty, when the system will not map them (no
// address space, an empty range, a file system without mappings). A view
// that is still mapped is mapped anew in its own address space when the
// range fits in it (Linux), or unmapped first and mapped again (Windows), and
// is replaced otherwise: one range after another needs the address space of
// the largest only. The mapping lasts until it is
// mapped anew or unmapped, and must never be written. One view at a time.
//
// While it lasts, a read of it that fails because the file has shrunk under
// it (SIGBUS on Linux) ends the process at once with `failure_line` (see
// guard_mapping in signals.h). Faults at other addresses end the process as
// they would without the guard.
bool map_input(const InputFile& file, uint64_t offset, uint64_t size, const char* failure_line,
               InputView* view);

// Ends the mapping made by map_input and its guard; an empty view is left
// alone.
void unmap_input(InputView* view);

// Makes sure bytes [offset, offset + size) of the file, mapped at `at` (a
// byte of a view from map_input), are in the system's file cache before the
// mapping is read: the parts that are not are read in order, which the
// system reads ahead of at the speed of the disk, as it does not for the
// faults of a mapping. A part the system is still reading in counts as not
// there. Does nothing for parts already there, and nothing at all where the
// system gives no way to tell. Never fails: a part that cannot be read is
// left to the mapping.
void fetch_input(const InputFile& file, const uint8_t* at, uint64_t offset, uint64_t size);
