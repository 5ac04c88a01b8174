// Writes only the kept part of the sample data, block by block, scaled
// through the gain table when there is one.
#pragma once

#include <cstdint>
#include <cstdio>

#include "block.h"
#include "level/gain_table.h"

// Writes the bytes of `block` that lie inside `kept` to `out`, every 16-bit
// sample first replaced by its entry in `gain` unless `gain` is null (see
// write_pieces; the block is only read).
// `position` is the offset of the block's first byte within the sample data;
// blocks come in file order without gaps, so the result is the position of
// the next block: `position` plus the block's size. Returns 0 when not all
// of the part could be written (the caller treats that as a write failure).
// Bytes outside the range, and blocks that miss it, only advance the position.
uint32_t write_kept_span(std::FILE* out, Block block, uint32_t position, KeptRange kept,
                         const GainTable* gain);
