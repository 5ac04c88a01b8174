// Hands out the input file pass after pass, through one call made with the
// same path throughout the run: first the header, then the sample data in
// file order.
#pragma once

#include <cstdint>

#include "block.h"

// The first call opens the file: it is mapped read-only, or else read whole
// into one buffer ("  reading whole.."), or else streamed in blocks of at
// most BLOCK_SIZE ("  reading.."), each block mapped read-only in turn (in
// the address space of the first) or, where that fails, read into the
// reader's buffer. The first call of every pass returns the file's first
// min(want, HEADER_SIZE) bytes; the calls after it return the sample data
// (see reader_set_audio) in pieces of at most `want` bytes (and at most
// BLOCK_SIZE when streaming), then a null Block. In the first pass a mapped
// block that is not in the file cache is read into it first, in order (see
// fetch_input). A pass that ends with `final_pass` clear keeps the file open
// and the next call starts the next pass from the header (a streamed pass
// says "  reading.." again); one that ends with it set releases everything
// and closes the file.
//
// Owns the open file, the mappings or buffers, and every Block it returns; a
// Block stays valid until the next call. Ends the process
// through die() when the file is missing, cannot be read or is not a regular
// file, is 4 GiB or larger or shorter than a header, cannot be read in full,
// has shrunk by the end of the final pass, or when a streamed block can be
// neither mapped nor given a buffer.
Block read_block(const char* path, uint32_t want, bool final_pass);

// Bytes [offset, offset + count) of the open file, count at most PEEK_MAX
// (a ByteSource, see block.h), without moving the pass; a null Block when
// they are not all inside the file. Valid until the next call of any reader
// function.
Block reader_bytes_at(uint64_t offset, uint32_t count);

// Bytes [offset, offset + size) of the sample data, size at most BLOCK_SIZE,
// without moving the pass: in the first pass, for a search from the end back.
// Read, mapped and fetched as a block of the first pass is, and valid as long
// as one is; a null Block when the range is not all inside the sample data.
// Ends the process through die() as read_block does.
Block reader_data_at(uint32_t offset, uint32_t size);

// Whether the open file streams (it is not held whole). The final pass may
// read its sample data with reader_copy_data instead of block by block, and
// end with reader_skip_rest and one more read_block: a streamed file's
// should, or each block is mapped again.
bool reader_streams();

// Reads bytes [offset, offset + count) of the sample data into `into`, and
// returns false unless all of them came (the range is outside the sample
// data, or the file has shrunk). May be called on several threads at once,
// while a pass is open; moves nothing and maps nothing.
bool reader_copy_data(uint32_t offset, uint8_t* into, uint32_t count);

// Ends the pass where it is: the next read_block returns the null Block that
// ends it, as after the last block.
void reader_skip_rest();

// The size of the open file.
uint64_t reader_file_size();

// Makes the file's bytes [start, end) the sample data that the data calls of
// this and every later pass hand out; called after the first header. Until
// then the sample data is everything after the first HEADER_SIZE bytes.
void reader_set_audio(uint32_t start, uint32_t end);

// The length of the sample data.
uint32_t reader_data_size();

// Ends the process through die() with "unable to read all of '<path>'" when
// the file has shrunk under its mapping since it was opened; otherwise does
// nothing. A write from a mapping that lost its bytes fails as a write: this
// tells the two apart.
void end_run_if_input_shrank();

// The ways the reader may take a file before it falls back to reading each
// block into memory of its own: holding the whole file at once (mapped, or
// read into one buffer), and mapping each block of a streamed file. The
// program allows both and never calls reader_allow; a host that runs the
// reader on small files (the tests, the fuzzer) narrows them so that every
// way of reading runs. Takes effect at the next opening.
struct ReaderWays {
  bool hold_whole_file = true;
  bool map_blocks = true;
};
void reader_allow(ReaderWays ways);

// Releases whatever the reader holds, so that the next read_block opens a
// file afresh, as the first of a run does. A run never needs it (it ends
// the process); it is for hosts that run the tool more than once in one
// process after a failure.
void reset_reader();
