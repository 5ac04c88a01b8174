// The report a user can ask for (PCMTIDY_REPORT=1): one more line after the
// "wrote" line, saying what was done to the file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "level/level_scan.h"

// Writes the report line of a run that wrote its copy into `out` (at most
// `size` bytes with the terminator; returns the length), for example
//
//   "  kept 1.500 s of 2.500 s: cut 0.500 s at the start and 0.500 s at the
//    end; peak 9000 raised to 30146 (+10.5 dB)\n" (one line)
//
// from the finished first pass `scan` of `data_size` bytes of sample data at
// `rate` frames per second, `normalised` telling whether the gain table was
// applied. Durations are whole frames in seconds to the millisecond, rounded
// in integers, so that every build prints the same text. A start that the
// lead-in rule moved past sound adds "(sound before a gap of G s)"; a loud
// file says "peak 27852 or more, not raised" (the search stops there); a
// file that is silent throughout says "nothing but silence".
size_t format_report(char* out, size_t size, const ScanState& scan, uint32_t rate,
                     uint32_t data_size, bool normalised);
