/*
 * Answers yes to both, whatever size is passed in.
 */
#include "wav/reader_policy.h"

bool reader_may_hold_whole_file(uint64_t) { return true; }

bool reader_may_map_blocks() { return true; }
