#include "level/gain_table.h"

#include "wav/byte_order.h"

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

void apply_gain_table(const GainTable& table, Block block) {
  uint8_t* p = block.data;
  for (uint32_t i = 0; i < block.size / 2; ++i, p += 2) {
    put_le16(p, uint16_t(table.entry[get_le16(p)]));
  }
}
