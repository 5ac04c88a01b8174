// The tests' own WAV writer and file helpers, independent of the code under test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

using Bytes = std::vector<uint8_t>;
using Frame = std::pair<int, int>;

struct HeaderFields {
  uint32_t rate = 44100;
  uint16_t format = 1;
  uint16_t channels = 2;
  uint16_t bits = 16;
  uint32_t fmt_size = 16;
  const char* riff = "RIFF";
  const char* wave_fmt = "WAVEfmt ";
  const char* data_tag = "data";
};

void append_le(Bytes& out, uint32_t value, int width);

// The 16-bit little-endian value at `at`, and its replacement there, written
// out byte by byte here so that they share nothing with the program's own.
uint16_t le16_at(const Bytes& bytes, size_t at);
void set_le16(Bytes& bytes, size_t at, uint16_t value);

// `size` bytes of samples that all change under a gain table, differing over
// a long stretch, so that a copy's order and edges show.
Bytes varied_samples(uint32_t size);

// Each sample of `samples` replaced by its entry in `entries` (65,536 of
// them, indexed by the sample's 16-bit pattern).
Bytes through_table(const int16_t* entries, const Bytes& samples);

// Everything written to `stream` so far, read back from its start.
Bytes stream_bytes(std::FILE* stream);

// A 44-byte header with the given fields and data size.
Bytes header_bytes(const HeaderFields& fields, uint32_t data_size);

// Little-endian 16-bit stereo frames.
Bytes frame_bytes(const std::vector<Frame>& frames);

// `count` copies of one frame.
std::vector<Frame> repeat(Frame frame, size_t count);
std::vector<Frame> concat(std::initializer_list<std::vector<Frame>> parts);

// A whole file: header (with the data size) followed by `data`.
Bytes wav_file(const Bytes& data, const HeaderFields& fields = {});

// A RIFF chunk: the id, the body's size (or `size_field` when given), the
// body, and a pad byte after an odd-sized body.
Bytes chunk(const char* id, const Bytes& body);
Bytes chunk(const char* id, const Bytes& body, uint32_t size_field);

// The format chunk's body: 16 bytes of plain PCM from `fields` (format tag,
// channels, rate, byte rate, alignment, bits) followed by `extra` zero bytes;
// or 40 bytes of WAVE_FORMAT_EXTENSIBLE with the given subformat GUID bytes.
Bytes format_body(const HeaderFields& fields, size_t extra = 0);
Bytes extensible_format_body(const HeaderFields& fields, const Bytes& subformat);
extern const Bytes PCM_SUBFORMAT;
extern const Bytes FLOAT_SUBFORMAT;

// "RIFF", the size of what follows, "WAVE" and the chunks, in order.
Bytes riff(std::initializer_list<Bytes> chunks);

// An RF64 (or BW64) file: `form`, 0xFFFFFFFF, "WAVE", a ds64 chunk of 28
// bytes declaring the RIFF size and `data_size` (the sample count follows,
// then an empty table), then the chunks.
Bytes rf64(std::initializer_list<Bytes> chunks, uint64_t data_size, const char* form = "RF64");

// A fresh directory under the system's temporary directory, removed with its
// contents when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void write_file(const std::string& path, const Bytes& bytes);
Bytes read_file(const std::string& path);
