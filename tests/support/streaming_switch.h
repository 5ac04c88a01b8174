// Stand-in for the reader's policy, linked into the unit tests and the fuzzer
// in place of the program's, so that every way of reading can be chosen on
// files of any size.
#pragma once

// When set, the reader never holds the whole file: it streams.
extern bool force_streaming;
// When set too, a streamed block is never mapped: it is read into the buffer.
extern bool force_buffer;

// The three ways the reader can take a file, for tests that run in each.
enum ReadingMode {
  WHOLE_FILE,     // mapped whole
  MAPPED_BLOCKS,  // streamed, each block mapped
  READ_BLOCKS,    // streamed, each block read into the reader's buffer
};
constexpr ReadingMode ALL_READING_MODES[] = {WHOLE_FILE, MAPPED_BLOCKS, READ_BLOCKS};

// Makes the reader take files in `mode` from its next opening on.
void choose_reading_mode(ReadingMode mode);
// For test names: "WholeFile", "MappedBlocks", "ReadBlocks".
const char* reading_mode_name(ReadingMode mode);
