// Writes only the kept part of the sample data, block by block, scaled
// through the gain table when there is one.
#pragma once

#include <cstdint>
#include <cstdio>

#include "block.h"
#include "level/gain_table.h"

// Writes the bytes of `block` that lie inside `kept` to `out`, every 16-bit
// sample first replaced by its entry in `gain` unless `gain` is null.
// `position` is the offset of the block's first byte within the sample data;
// blocks come in file order without gaps, so the result is the position of
// the next block: `position` plus the block's size. Returns 0 when the stream
// took fewer bytes than asked (the caller treats that as a write failure).
// Bytes outside the range, and blocks that miss it, only advance the position.
//
// `writable` is null, or the block's own bytes as writable memory (the
// reader's streaming buffer), which are then scaled in place. Otherwise the
// block is only read: scaled bytes go through pieces of 1 MiB of the writer's
// own, which it allocates for the call, ending the process through die() with
// "unable to allocate memory" when it cannot. The calling thread writes the
// pieces in order while up to two helper threads fill them; with fewer
// helpers (none when they cannot be started) the bytes are the same.
uint32_t write_kept_span(std::FILE* out, Block block, uint32_t position, KeptRange kept,
                         const GainTable* gain, uint8_t* writable);

// The part of `block` (at `position` in the sample data) that lies inside
// `kept`; a null Block when they do not overlap.
Block kept_part(Block block, uint32_t position, KeptRange kept);
