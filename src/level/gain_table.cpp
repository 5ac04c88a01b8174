#include "level/gain_table.h"

#include "byte_order.h"

void build_gain_table(GainTable& table, int32_t peak) {
  for (int i = 0; i < 32768; ++i) table.entry[i] = POS_CLIP;
  for (int i = 32768; i < 65536; ++i) table.entry[i] = NEG_CLIP;

  // With a peak of 0 the scale is infinite; starting the positive side at 1
  // keeps 0 * infinity (a NaN) from ever being converted.
  const double scale = POS_LIMIT / double(peak * 256);
  for (int32_t x = -1; x >= -32767; --x) {
    double product = double(x * 256) * scale;
    if (product < NEG_LIMIT) break;
    // >> on a negative value shifts arithmetically (rounds toward -infinity).
    table.entry[uint16_t(x)] = int16_t(int32_t(product) >> 8);
  }
  table.entry[0] = 0;
  for (int32_t x = 1; x <= 32766; ++x) {
    double product = double(x * 256) * scale;
    if (product > POS_LIMIT) break;
    table.entry[x] = int16_t(int32_t(product) >> 8);
  }
}

void apply_gain_table(const GainTable& table, Block in, uint8_t* out) {
  const uint8_t* p = in.data;
  const uint32_t count = in.size / 2;
  const int16_t* entry = table.entry;
  // Four samples a step, read and written as one 64-bit word: a sample at a
  // time runs at half the speed, the stores holding back the next lookups.
  // Each word is read before it is written, so `out` may be `in.data`.
  uint32_t i = 0;
  for (; i + 4 <= count; i += 4, p += 8, out += 8) {
    uint64_t word = get_le64(p);
    uint64_t scaled = uint64_t{uint16_t(entry[uint16_t(word)])} |
                      uint64_t{uint16_t(entry[uint16_t(word >> 16)])} << 16 |
                      uint64_t{uint16_t(entry[uint16_t(word >> 32)])} << 32 |
                      uint64_t{uint16_t(entry[uint16_t(word >> 48)])} << 48;
    put_le64(out, scaled);
  }
  for (; i < count; ++i, p += 2, out += 2) put_le16(out, uint16_t(entry[get_le16(p)]));
}
