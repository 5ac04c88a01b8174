#include "wav/wav_header.h"

#include <cstring>

#include "cli/diag.h"
#include "wav/byte_order.h"

uint32_t check_wav_header(Block header) {
  const uint8_t* h = header.data;
  if (h == nullptr || header.size < HEADER_SIZE) return 0;
  if (std::memcmp(h, "RIFF", 4) != 0) return 0;
  if (std::memcmp(h + 8, "WAVEfmt ", 8) != 0) return 0;
  if (get_le16(h + 20) != 1) die("not support compressed format");
  if (get_le16(h + 22) != 2) die("support stereo only");
  if (get_le16(h + 34) != 16) die("support 16bit only");
  return get_le32(h + 24);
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
