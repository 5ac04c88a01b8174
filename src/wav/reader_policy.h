// What the reader may try before it falls back to reading into memory of its
// own: holding the whole input at once (mapped, or read into one buffer), and
// mapping each block of a streamed input. The program always may; the tests
// and the fuzzer link a stand-in that can say no, so that every way of
// reading runs on small files too.
#pragma once

#include <cstdint>

bool reader_may_hold_whole_file(uint64_t file_size);
bool reader_may_map_blocks();
