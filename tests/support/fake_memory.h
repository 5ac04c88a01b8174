// Stand-in for the whole-file allocator, linked into the unit tests and the
// fuzzer in place of the real one, so that both reader modes can be chosen.
#pragma once

// When set, every whole-file allocation fails, which selects streaming.
extern bool fail_whole_file_allocation;
