/*
 * Turns a mode into the two permissions that reader_allow takes. MAPPED_BLOCKS differs from
 * WHOLE_FILE only in hold_whole_file: blocks may be mapped in both.
 */
#include "support/reading_modes.h"

#include "wav/block_reader.h"

void choose_reading_mode(ReadingMode mode) {
  ReaderWays ways;
  ways.hold_whole_file = mode == WHOLE_FILE;
  ways.map_blocks = mode != READ_BLOCKS;
  reader_allow(ways);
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
