// The WAV header: where a file's format and its sample data are, and the
// canonical 44-byte header that every copy gets (RIFF/WAVE, a 16-byte "fmt "
// chunk, then "data").
#pragma once

#include <cstdint>
#include <cstdio>

#include "block.h"

// Where the sample data of a file lies, as byte offsets into the file.
struct WavLayout {
  uint32_t rate;         // frames per second; 0 when the file is not a WAV file
  uint32_t audio_start;  // the first byte of sample data
  uint32_t audio_end;    // just past the last (at most the file's size)
};

// Finds the format and the sample data of a file of `file_size` bytes, read
// through `bytes_at`, and checks the format. "RIFF" at 0 and "WAVE" at 8 are
// required, or, for the 64-bit forms, "RF64" or "BW64" at 0, "WAVE" at 8 and
// a "ds64" chunk of 24 bytes or more at 12: these are only walked (no
// canonical offsets, no fallback), and a data chunk whose size field is
// 0xFFFFFFFF has the data size that ds64 gives. With "fmt " at 12 and "data"
// at 36 (the canonical layout) the
// format is at 20 and the audio starts at 44; otherwise the chunks are walked
// from 12 (id, size, body, a pad byte after an odd size) for the first "fmt "
// chunk of 16 bytes or more and the first "data" chunk after it, skipping any
// other chunk. A walk that finds no such pair falls back to the canonical
// offsets, with the audio running to the end of the file, when bytes 8 to 15
// are "WAVEfmt "; otherwise the file is not a WAV file. Once found, the audio
// ends where the data chunk says only if that is inside the file and nothing
// but well-formed chunks follows it up to the end of the file; otherwise it
// runs to the end of the file, so that an unpatched or stale size loses no
// audio.
//
// Returns rate 0 when the file is not a WAV file, including a sample rate of
// 0 or above 0x3FFFFFFF (whose byte rate a header cannot hold). Ends the
// process through die() for a format other than integer PCM (plain, or
// WAVE_FORMAT_EXTENSIBLE with the PCM subformat), a channel count other than
// 2 or a sample width other than 16 bits, refused in that order. Never reads
// outside the file.
WavLayout check_wav_header(uint64_t file_size, ByteSource bytes_at);

// Writes the canonical header of a 16-bit stereo PCM file with `rate` frames
// per second and `data_size` bytes of sample data to `out`, which is open for
// binary writing and at its start. Ends the process through write_exact on a
// short numeric field.
void write_wav_header(std::FILE* out, uint32_t rate, uint32_t data_size);

// Writes `count` bytes from `bytes` to `out` and returns `count`. Ends the
// process through die() with "error occurs in writing an wav file!" when the
// stream takes fewer.
size_t write_exact(const void* bytes, size_t count, std::FILE* out);
