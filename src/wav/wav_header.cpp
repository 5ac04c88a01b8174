#include "wav/wav_header.h"

#include <cstring>

#include "byte_order.h"
#include "cli/diag.h"

namespace {

constexpr uint16_t FORMAT_PCM = 1;
constexpr uint16_t FORMAT_EXTENSIBLE = 0xFFFE;
// KSDATAFORMAT_SUBTYPE_PCM as it lies in the file.
constexpr uint8_t PCM_SUBFORMAT[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                       0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
constexpr uint32_t EXTENSIBLE_FORMAT_SIZE = 40;
constexpr uint32_t MAX_RATE = 0x3FFFFFFF;
// RF64 and BW64 files hold their 64-bit sizes in a "ds64" chunk at 12: the
// RIFF size, then the data size, then the sample count. A data chunk whose
// size field is 0xFFFFFFFF takes the data size from there.
constexpr uint32_t DS64_MIN_SIZE = 24;
constexpr uint32_t DS64_DATA_SIZE_AT = 20 + 8;
constexpr uint32_t SIZE_IN_DS64 = 0xFFFFFFFF;

bool has_tag(ByteSource bytes_at, uint64_t offset, const char* tag) {
  const uint32_t length = uint32_t(std::strlen(tag));
  Block b = bytes_at(offset, length);
  return b.data != nullptr && std::memcmp(b.data, tag, length) == 0;
}

// Where a file's format body and its sample data are.
struct Chunks {
  uint64_t format_at;     // the format chunk's body
  uint32_t format_size;   // its size as the checks count it
  uint64_t audio_start;   // the data chunk's body
  uint64_t data_size;     // the data chunk's size
  bool size_is_declared;  // false: the audio runs to the end of the file
};

// The next chunk after the one at `at` with a body of `size` bytes.
uint64_t next_chunk(uint64_t at, uint32_t size) { return at + 8 + size + (size & 1); }

// Walks the chunks from offset 12 for the first "fmt " chunk and the first
// "data" chunk after it; false when the walk leaves the file first, meets a
// data chunk before a format chunk, or the format chunk is under 16 bytes.
// Every step moves on by at least 8 bytes, so the walk ends.
bool walk_chunks(uint64_t file_size, ByteSource bytes_at, Chunks* found) {
  bool have_format = false;
  for (uint64_t at = 12; at + 8 <= file_size;) {
    Block header = bytes_at(at, 8);
    if (header.data == nullptr) return false;
    uint32_t size = get_le32(header.data + 4);
    if (!have_format && std::memcmp(header.data, "fmt ", 4) == 0) {
      if (size < 16) return false;
      have_format = true;
      found->format_at = at + 8;
      found->format_size = size;
    } else if (std::memcmp(header.data, "data", 4) == 0) {
      if (!have_format) return false;
      found->audio_start = at + 8;
      found->data_size = size;
      found->size_is_declared = true;
      return true;
    }
    at = next_chunk(at, size);
  }
  return false;
}

// True when the bytes from `at` to the end of the file are whole chunks with
// printable ids, the last one ending at the end (its pad byte may be missing).
bool only_chunks_follow(uint64_t at, uint64_t file_size, ByteSource bytes_at) {
  while (at < file_size) {
    if (at + 8 > file_size) return false;
    Block header = bytes_at(at, 8);
    if (header.data == nullptr) return false;
    for (int i = 0; i < 4; ++i) {
      if (header.data[i] < 0x20 || header.data[i] > 0x7E) return false;
    }
    uint32_t size = get_le32(header.data + 4);
    if (at + 8 + size > file_size) return false;
    at = next_chunk(at, size);
  }
  return true;
}

// The end of the audio: where the data chunk says, when that is believable.
uint64_t audio_end(const Chunks& c, uint64_t file_size, ByteSource bytes_at) {
  if (!c.size_is_declared || c.data_size == 0) return file_size;
  // The walk found the data chunk's body inside the file.
  if (c.data_size > file_size - c.audio_start) return file_size;
  uint64_t declared_end = c.audio_start + c.data_size;
  uint64_t after_pad = declared_end + (c.data_size & 1);
  return only_chunks_follow(after_pad, file_size, bytes_at) ? declared_end : file_size;
}

bool is_integer_pcm(ByteSource bytes_at, const Chunks& c, uint16_t format) {
  if (format == FORMAT_PCM) return true;
  if (format != FORMAT_EXTENSIBLE || c.format_size < EXTENSIBLE_FORMAT_SIZE) return false;
  Block subformat = bytes_at(c.format_at + 24, 16);
  return subformat.data != nullptr &&
         std::memcmp(subformat.data, PCM_SUBFORMAT, sizeof PCM_SUBFORMAT) == 0;
}

// The data size an RF64 or BW64 file declares in its ds64 chunk; false when
// it has no ds64 chunk of 24 bytes or more at 12.
bool ds64_data_size(ByteSource bytes_at, uint64_t* size) {
  Block ds64 = bytes_at(12, 8);
  Block data_size = bytes_at(DS64_DATA_SIZE_AT, 8);
  if (ds64.data == nullptr || std::memcmp(ds64.data, "ds64", 4) != 0 ||
      get_le32(ds64.data + 4) < DS64_MIN_SIZE || data_size.data == nullptr) {
    return false;
  }
  *size = get_le64(data_size.data);
  return true;
}

}  // namespace

WavLayout check_wav_header(uint64_t file_size, ByteSource bytes_at) {
  const WavLayout not_wav{0, 0, 0};
  const bool rf64 = has_tag(bytes_at, 0, "RF64") || has_tag(bytes_at, 0, "BW64");
  if (file_size < HEADER_SIZE || !(rf64 || has_tag(bytes_at, 0, "RIFF")) ||
      !has_tag(bytes_at, 8, "WAVE")) {
    return not_wav;
  }
  // The canonical layout, and the fallback for a walk that fails, take the
  // format at 20 as 16 bytes long, whatever its size field says.
  const Chunks canonical{20, 16, HEADER_SIZE, 0, false};
  Chunks c = canonical;
  uint64_t large_data_size = 0;
  if (rf64) {
    // Only the walk: these forms have no canonical layout to fall back on.
    if (!ds64_data_size(bytes_at, &large_data_size) || !walk_chunks(file_size, bytes_at, &c)) {
      return not_wav;
    }
    if (c.data_size == SIZE_IN_DS64) c.data_size = large_data_size;
  } else if (has_tag(bytes_at, 12, "fmt ") && has_tag(bytes_at, 36, "data")) {
    c.data_size = get_le32(bytes_at(40, 4).data);
    c.size_is_declared = true;
  } else if (!walk_chunks(file_size, bytes_at, &c)) {
    if (!has_tag(bytes_at, 8, "WAVEfmt ")) return not_wav;
    c = canonical;
  }

  Block format = bytes_at(c.format_at, 16);
  if (format.data == nullptr) return not_wav;
  const uint16_t tag = get_le16(format.data);
  const uint16_t channels = get_le16(format.data + 2);
  const uint32_t rate = get_le32(format.data + 4);
  const uint16_t bits = get_le16(format.data + 14);
  if (!is_integer_pcm(bytes_at, c, tag)) die("not support compressed format");
  if (channels != 2) die("support stereo only");
  if (bits != 16) die("support 16bit only");
  if (rate == 0 || rate > MAX_RATE) return not_wav;
  // The file is under 4 GiB (the reader refuses larger ones), so these fit.
  return WavLayout{rate, uint32_t(c.audio_start), uint32_t(audio_end(c, file_size, bytes_at))};
}

size_t write_exact(const void* bytes, size_t count, std::FILE* out) {
  if (std::fwrite(bytes, 1, count, out) != count) die("error occurs in writing an wav file!");
  return count;
}

namespace {

void write_field16(std::FILE* out, uint16_t value) {
  uint8_t bytes[2];
  put_le16(bytes, value);
  write_exact(bytes, sizeof bytes, out);
}

void write_field32(std::FILE* out, uint32_t value) {
  uint8_t bytes[4];
  put_le32(bytes, value);
  write_exact(bytes, sizeof bytes, out);
}

}  // namespace

void write_wav_header(std::FILE* out, uint32_t rate, uint32_t data_size) {
  // A short tag write leaves the stream in error, which the output's final
  // flush and close check reports; only the numeric fields are checked here.
  std::fwrite("RIFF", 1, 4, out);
  write_field32(out, data_size + 36);
  std::fwrite("WAVEfmt ", 1, 8, out);
  write_field32(out, 16);
  write_field16(out, 1);
  write_field16(out, 2);
  write_field32(out, rate);
  write_field32(out, rate << 2);
  write_field16(out, 4);
  write_field16(out, 16);
  std::fwrite("data", 1, 4, out);
  write_field32(out, data_size);
}
