// The three ways the reader can take a file, for tests that run in each,
// chosen through the reader's own reader_allow so that they run on files of
// any size.
#pragma once

enum ReadingMode {
  WHOLE_FILE,     // held whole (mapped)
  MAPPED_BLOCKS,  // streamed, each block mapped
  READ_BLOCKS,    // streamed, each block read into the reader's buffer
};
constexpr ReadingMode ALL_READING_MODES[] = {WHOLE_FILE, MAPPED_BLOCKS, READ_BLOCKS};

// Makes the reader take files in `mode` from its next opening on.
void choose_reading_mode(ReadingMode mode);
// For test names: "WholeFile", "MappedBlocks", "ReadBlocks".
const char* reading_mode_name(ReadingMode mode);
