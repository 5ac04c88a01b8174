// Stand-in for the reader's whole-file policy, linked into the unit tests and
// the fuzzer in place of the program's, so that both reader modes can be
// chosen on files of any size.
#pragma once

// When set, the reader never holds the whole file: it streams.
extern bool force_streaming;
