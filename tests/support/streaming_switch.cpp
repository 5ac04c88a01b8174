/*
 * Answers the two policy questions from a pair of flags, read afresh on each call. WHOLE_FILE
 * clears both, MAPPED_BLOCKS sets only force_streaming, and READ_BLOCKS sets both.
 */
#include "support/streaming_switch.h"

#include "wav/reader_policy.h"

bool force_streaming = false;
bool force_buffer = false;

bool reader_may_hold_whole_file(uint64_t) { return !force_streaming; }

bool reader_may_map_blocks() { return !force_buffer; }

void choose_reading_mode(ReadingMode mode) {
  force_streaming = mode != WHOLE_FILE;
  force_buffer = mode == READ_BLOCKS;
}

const char* reading_mode_name(ReadingMode mode) {
  switch (mode) {
    case WHOLE_FILE:
      return "WholeFile";
    case MAPPED_BLOCKS:
      return "MappedBlocks";
    case READ_BLOCKS:
      return "ReadBlocks";
  }
  return "?";
}
