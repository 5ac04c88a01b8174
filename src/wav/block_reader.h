// Hands out the input file in file order, pass after pass, through one call
// made with the same path throughout the run.
#pragma once

#include <cstdint>

#include "block.h"

enum ReaderMode {
  MODE_STREAMING = 0,  // the file is open; each block is read into an allocation of its own
  MODE_CLOSED = 1,     // nothing is open (the initial mode)
  MODE_WHOLE = 2,      // the whole file is in one buffer; blocks are slices of it
  MODE_REWIND = 3,     // as MODE_WHOLE, used up once; the next call starts again at byte 0
};

// Returns the next at most `want` bytes of the file, or a null Block at the end
// of a pass. The first call of a pass opens the file: it is loaded whole into
// one buffer when one allocation of its size succeeds ("  reading whole.."),
// and streamed in separate allocations otherwise ("  reading.."). At the end of
// a whole-file pass with `final_pass` clear the buffer is kept and the next
// call rewinds to byte 0; every other end of a pass releases everything and
// closes the file, so the next call reopens it.
//
// Owns the stream, the whole-file buffer and every Block it returns; a Block
// stays valid until the next call. Ends the process through die() when the
// file is missing, not a regular file, shorter than a header, 4 GiB or larger,
// or cannot be opened or read in full.
Block read_block(const char* path, uint32_t want, bool final_pass);

// The size of the file found at the latest opening, less the header.
uint32_t reader_data_size();

ReaderMode reader_mode();

// Releases whatever the reader holds and returns it to MODE_CLOSED. A run
// never needs it (it ends the process); it is for hosts that run the tool
// more than once in one process after a failure.
void reset_reader();
