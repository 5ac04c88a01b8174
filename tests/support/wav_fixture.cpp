/*
 * Builds WAV files in memory as byte vectors, from single little-endian fields up to chunks and
 * whole files, and moves them to and from disk. Size fields and format values are written as the
 * caller gives them, so a test can make a header that contradicts its contents. The plain and the
 * chunked forms share format_body, and both RIFF and RF64 files are joined from chunks already
 * built.
 */
#include "support/wav_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

void append_le(Bytes& out, uint32_t value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Both accessors go through at(), so an offset whose second byte is outside the vector throws
// instead of touching other memory.
uint16_t le16_at(const Bytes& bytes, size_t at) {
  return static_cast<uint16_t>(bytes.at(at) | bytes.at(at + 1) << 8);
}

void set_le16(Bytes& bytes, size_t at, uint16_t value) {
  bytes.at(at) = static_cast<uint8_t>(value & 0xFF);
  bytes.at(at + 1) = static_cast<uint8_t>(value >> 8);
}

Bytes varied_samples(uint32_t size) {
  Bytes b(size);
  for (uint32_t i = 0; i + 1 < size; i += 2) {
    // The subtraction wraps in unsigned arithmetic and the cast to int16_t brings it back: sample
    // 0 is -12000, sample 1 is -11963. As 37 and 24001 share no factor, values repeat only after
    // 24001 samples.
    set_le16(b, i, static_cast<uint16_t>(static_cast<int16_t>((i / 2 * 37) % 24001 - 12000)));
  }
  return b;
}

// The index is the unsigned pattern, so sample -1 reads entry 65535. The last byte of an odd-sized
// input comes out as 0.
Bytes through_table(const int16_t* entries, const Bytes& samples) {
  Bytes out(samples.size());
  for (size_t i = 0; i + 1 < samples.size(); i += 2) {
    set_le16(out, i, static_cast<uint16_t>(entries[le16_at(samples, i)]));
  }
  return out;
}

// The position serves as the size, so the stream must stand at the end of what was written and be
// open for reading too. The rewind is also what C requires between writing and reading. A failed
// ftell or a short read gives an empty result.
Bytes stream_bytes(std::FILE* stream) {
  long size = std::ftell(stream);
  std::rewind(stream);
  Bytes out(static_cast<size_t>(size > 0 ? size : 0));
  if (std::fread(out.data(), 1, out.size(), stream) != out.size()) out.clear();
  return out;
}

namespace {

// Copies exactly `width` characters without looking for a terminator, so `tag` must hold that
// many.
void append_tag(Bytes& out, const char* tag, size_t width) {
  for (size_t i = 0; i < width; ++i) out.push_back(static_cast<uint8_t>(tag[i]));
}

}  // namespace

Bytes header_bytes(const HeaderFields& f, uint32_t data_size) {
  Bytes h;
  append_tag(h, f.riff, 4);
  // 36 is what follows this field before the samples: 4 for "WAVE", 8 + 16 for the format chunk
  // and 8 for the data chunk's head. With 40 bytes of data the field is 76.
  append_le(h, data_size + 36, 4);
  append_tag(h, f.wave_fmt, 8);
  append_le(h, f.fmt_size, 4);
  Bytes format = format_body(f);
  h.insert(h.end(), format.begin(), format.end());
  append_tag(h, f.data_tag, 4);
  append_le(h, data_size, 4);
  return h;
}

Bytes frame_bytes(const std::vector<Frame>& frames) {
  Bytes out;
  out.reserve(frames.size() * 4);
  for (const Frame& f : frames) {
    // The cast keeps the low 16 bits: -1000 becomes 0xFC18, stored as 18 FC.
    append_le(out, static_cast<uint16_t>(f.first), 2);
    append_le(out, static_cast<uint16_t>(f.second), 2);
  }
  return out;
}

std::vector<Frame> repeat(Frame frame, size_t count) { return std::vector<Frame>(count, frame); }

std::vector<Frame> concat(std::initializer_list<std::vector<Frame>> parts) {
  std::vector<Frame> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

Bytes wav_file(const Bytes& data, const HeaderFields& fields) {
  Bytes out = header_bytes(fields, static_cast<uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

Bytes chunk(const char* id, const Bytes& body, uint32_t size_field) {
  Bytes out;
  append_tag(out, id, 4);
  append_le(out, size_field, 4);
  out.insert(out.end(), body.begin(), body.end());
  // The pad follows the real body, not `size_field`: a 3-byte body takes 12 bytes in all, even
  // when the field claims 100.
  if (body.size() % 2 != 0) out.push_back(0);
  return out;
}

Bytes chunk(const char* id, const Bytes& body) {
  return chunk(id, body, static_cast<uint32_t>(body.size()));
}

Bytes format_body(const HeaderFields& f, size_t extra) {
  Bytes b;
  append_le(b, f.format, 2);
  append_le(b, f.channels, 2);
  append_le(b, f.rate, 4);
  // Multiplied before dividing: 44100 * 2 * 16 / 8 is 176400 bytes per second.
  append_le(b, f.rate * f.channels * f.bits / 8, 4);
  append_le(b, static_cast<uint32_t>(f.channels * f.bits / 8), 2);
  append_le(b, f.bits, 2);
  b.resize(b.size() + extra, 0);
  return b;
}

const Bytes PCM_SUBFORMAT = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                             0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
// Differs from PCM_SUBFORMAT in its first byte only.
const Bytes FLOAT_SUBFORMAT = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                               0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

Bytes extensible_format_body(const HeaderFields& fields, const Bytes& subformat) {
  HeaderFields f = fields;
  f.format = 0xFFFE;
  Bytes b = format_body(f);
  // 22 counts what comes after this field: 2 + 4 + 16. With the 16 plain bytes and the field
  // itself that makes 40, and puts the subformat at 24.
  append_le(b, 22, 2);      // size of the extension
  append_le(b, f.bits, 2);  // valid bits per sample
  append_le(b, 3, 4);       // channel mask: front left and right
  b.insert(b.end(), subformat.begin(), subformat.end());
  return b;
}

Bytes rf64(std::initializer_list<Bytes> chunks, uint64_t data_size, const char* form) {
  Bytes rest;
  for (const Bytes& c : chunks) rest.insert(rest.end(), c.begin(), c.end());
  // "WAVE" takes 4 bytes and the ds64 chunk 8 + 28. `data_size` is only declared, never compared
  // with the chunks, so it can exceed 4 GiB in a small file.
  const uint64_t riff_size = 4 + 36 + rest.size();
  Bytes ds64;
  append_le(ds64, uint32_t(riff_size), 4);
  append_le(ds64, uint32_t(riff_size >> 32), 4);
  append_le(ds64, uint32_t(data_size), 4);
  append_le(ds64, uint32_t(data_size >> 32), 4);
  append_le(ds64, uint32_t(data_size / 4), 4);  // the sample count
  append_le(ds64, uint32_t(data_size / 4 >> 32), 4);
  append_le(ds64, 0, 4);  // no table of other sizes
  Bytes out;
  append_tag(out, form, 4);
  append_le(out, 0xFFFFFFFF, 4);
  append_tag(out, "WAVE", 4);
  Bytes c = chunk("ds64", ds64);
  out.insert(out.end(), c.begin(), c.end());
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

Bytes riff(std::initializer_list<Bytes> chunks) {
  Bytes body;
  append_tag(body, "WAVE", 4);
  for (const Bytes& c : chunks) body.insert(body.end(), c.begin(), c.end());
  Bytes out;
  append_tag(out, "RIFF", 4);
  append_le(out, static_cast<uint32_t>(body.size()), 4);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "pcmtidy-test-XXXXXX").string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  // mkdtemp replaces the X's in place, hence the writable, terminated copy; the real name is known
  // only afterwards.
  if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = buffer.data();
}

TempDir::~TempDir() {
  // The error_code form keeps a failed removal from throwing out of the destructor, which would
  // end the test program.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  // Stream buffer iterators take raw bytes; formatted extraction would skip those that look like
  // white space.
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
