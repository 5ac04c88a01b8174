// The first pass's analysis: the peak level and the range of sample data that
// holds sound.
#pragma once

#include <cstdint>

#include "block.h"

// A frame is silent when both of its samples lie within +-SILENCE_LIMIT.
constexpr int SILENCE_LIMIT = 2;
// A peak at or above this level is left unscaled; once the scan has seen it,
// the exact peak no longer matters.
constexpr int32_t NORMALIZE_BELOW = 27852;

struct ScanState {
  // Largest absolute sample seen (-32768 counts as 32768): exact while below
  // NORMALIZE_BELOW; once it gets there the scan may stop looking, and it is
  // then some value of at least NORMALIZE_BELOW.
  int32_t peak = 0;
  uint32_t position = 0;  // byte offset of the next frame within the sample data
  // Silent frames since the last sounding one in this block, counted only
  // inside the lead-in window (the only place the gap rule looks at it).
  uint32_t silent_run = 0;
  uint32_t start = 0;  // kept range under construction
  uint32_t end = 0;
  bool start_found = false;  // a sounding frame has been seen
  // For the report: the first sounding frame, and the silent frames before
  // the one that last moved the start by the lead-in rule. The rule has cut
  // sound when `start` is past `first_sound`.
  uint32_t first_sound = 0;
  uint32_t lead_in_gap = 0;
};

// Updates `state` with the next `block` of sample data, in file order, from a
// recording of `rate` frames per second. The peak of a block of HELPED_BYTES
// (helper_threads.h) or more is searched on up to four threads, as many as
// start (in the first block, only once its first share has not reached
// NORMALIZE_BELOW); the result is the same either way.
//
// The peak covers every whole 16-bit sample, including an orphan sample in a
// trailing partial frame; the kept range covers whole 4-byte frames only, so
// 1 to 3 trailing bytes never fall inside it. The range runs from the first
// sounding frame to just past the last one, except that a sounding frame that
// begins within the first 10 seconds (rate * 40 bytes) after more than
// rate * 1.5 silent frames moves the start to itself, cutting what came before
// the gap. The silent run restarts with every block.
void scan_block(ScanState& state, Block block, uint32_t rate);

// True once the sample data after state.position can change nothing but the
// end of the kept range: the peak has reached NORMALIZE_BELOW, the lead-in
// window lies behind and a sounding frame has been seen. The rest may then be
// searched from its end back with scan_block_from_end instead.
bool scan_needs_only_the_end(const ScanState& state, uint32_t rate);

// With scan_needs_only_the_end true: searches `block`, the sample data from
// byte `offset` on (a multiple of 4, at or after state.position), from its end
// back for a sounding frame. When there is one, sets state.end just past it
// and returns true; that is the end of the kept range once every block after
// this one has been searched with no sound found. Otherwise changes nothing.
bool scan_block_from_end(ScanState& state, Block block, uint32_t offset);

// The kept range once the pass has ended; empty when no frame sounded.
inline KeptRange kept_range(const ScanState& state) { return KeptRange{state.start, state.end}; }
