// The canonical 44-byte WAV header: RIFF/WAVE with a 16-byte "fmt " chunk
// directly followed by "data". Input is validated only as far as the tool
// needs; the sample data is taken to start at byte 44 and run to the end of
// the file, whatever the header's size fields say.
#pragma once

#include <cstdint>
#include <cstdio>

#include "block.h"

// Checks the first HEADER_SIZE bytes of the input and returns the sample rate
// in frames per second, or 0 when the bytes are not a WAV header (no "RIFF" /
// "WAVEfmt " tags, too few bytes, or a rate of 0). Ends the process through
// die() for a format other than integer PCM, a channel count other than 2 or
// a sample width other than 16 bits, refused in that order. Reads no byte past
// header.size.
uint32_t check_wav_header(Block header);

// Writes the header of a 16-bit stereo PCM file with `rate` frames per second
// and `data_size` bytes of sample data to `out`, which is open for binary
// writing and at its start. Ends the process through write_exact on a short
// numeric field.
void write_wav_header(std::FILE* out, uint32_t rate, uint32_t data_size);

// Writes `count` bytes from `bytes` to `out` and returns `count`. Ends the
// process through die() with "error occurs in writing an wav file!" when the
// stream takes fewer.
size_t write_exact(const void* bytes, size_t count, std::FILE* out);
