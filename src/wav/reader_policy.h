// Whether the reader may try to hold the whole input at once (mapped, or read
// into one buffer) before it falls back to streaming. The program always
// may; the tests and the fuzzer link a stand-in that can say no, so that the
// streaming path runs on small files too.
#pragma once

#include <cstdint>

bool reader_may_hold_whole_file(uint64_t file_size);
