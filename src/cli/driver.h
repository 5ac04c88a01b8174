// The program's one control flow: argument, names, the analysis pass, the
// normalise/trim decision and the writing pass.
#pragma once

#include <cstdint>

#include "block.h"
#include "level/gain_table.h"
#include "level/level_scan.h"

// The most characters (Unicode code points) of the path and name buffers,
// terminator included, and so their size in bytes: a character of UTF-8
// takes at most 4.
constexpr uint32_t PATH_CHARS = 250;
constexpr uint32_t PATH_BYTES = (PATH_CHARS - 1) * 4 + 1;

// Turns every backslash of `text` into a slash, in place, and returns the
// part after the last slash (all of `text` when it holds none).
char* base_name(char* text);

// Runs the tool on argv[1]: writes "<base name of argv[1]>.wav" into the
// current directory and returns 0, or prints the usage text and returns 1.
// Ends the process through die() on every failure, leaving the directory as
// it was.
int run(int argc, char** argv);

// What the first pass learns about the input.
struct Analysis {
  uint32_t rate;       // frames per second
  uint32_t data_size;  // bytes of sample data
  ScanState scan;
};

// The first pass: opens the input at `path`, finds its format and sample data
// and scans all of it; the reader then holds the file for the writing pass.
// Ends the process through die() when the file cannot be read or is not a
// WAV file the tool takes.
Analysis analyse_input(const char* path);

// The writing pass of a run whose analysis pass is done: rewinds the input at
// `path`, writes the header for `kept` and the kept sample data, each sample
// first scaled through `gain` unless it is null, to a temporary file, and
// renames that onto `out_name` once it is complete. Ends the process through
// die() when the output would be the input, cannot be created, written,
// closed or renamed, or when the input no longer holds all of the kept range.
void write_output(const char* path, const char* out_name, uint32_t rate, KeptRange kept,
                  const GainTable* gain);
