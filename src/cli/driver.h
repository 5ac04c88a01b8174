// The program's one control flow: argument, names, the analysis pass, the
// normalise/trim decision and the writing pass.
#pragma once

#include <cstdint>

#include "block.h"
#include "level/gain_table.h"

// Size of the path and name buffers, terminator included.
constexpr uint32_t PATH_CHARS = 250;
// A peak at or above this level is left unscaled.
constexpr int32_t NORMALIZE_BELOW = 27852;

// Turns every backslash of `text` into a slash, in place, and returns the
// part after the last slash (all of `text` when it holds none).
char* base_name(char* text);

// Runs the tool on argv[1]: writes "<base name of argv[1]>.wav" into the
// current directory and returns 0, or prints the usage text and returns 1.
// Ends the process through die() on every failure.
int run(int argc, char** argv);

// The writing pass of a run whose analysis pass is done: rewinds or reopens
// the input at `path`, writes `out_name` with the header for `kept` and the
// kept sample data, each block first scaled through `gain` unless it is null,
// and closes it. Ends the process through die() when the output would be the
// input, cannot be opened, written or closed, or when the input no longer
// holds all of the kept range.
void write_output(const char* path, const char* out_name, uint32_t rate, KeptRange kept,
                  const GainTable* gain);
