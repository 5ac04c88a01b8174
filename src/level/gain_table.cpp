#include "level/gain_table.h"

#include <cmath>
#include <initializer_list>

#include "byte_order.h"
#include "processor.h"

namespace {

void look_up(const int16_t* entry, const uint8_t* p, uint32_t count, uint8_t* out) {
  // Four samples a step, read and written as one 64-bit word: a sample at a
  // time runs at half the speed, the stores holding back the next lookups.
  // Each word is read before it is written, so `out` may be `p`.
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

#if PCMTIDY_AVX2

// The product's constants, one in each 16-bit lane.
struct ProductLanes {
  __m256i whole, high, low, peak, one, zero;
};

__attribute__((target("avx2"))) inline ProductLanes lanes_for(const GainProduct& g) {
  return ProductLanes{_mm256_set1_epi16(int16_t(g.whole)),
                      _mm256_set1_epi16(int16_t(uint16_t(g.fraction >> 16))),
                      _mm256_set1_epi16(int16_t(uint16_t(g.fraction))),
                      _mm256_set1_epi16(int16_t(g.peak)),
                      _mm256_set1_epi16(1),
                      _mm256_setzero_si256()};
}

// Sixteen samples scaled by the product.
__attribute__((target("avx2"))) inline __m256i scaled_lanes(const ProductLanes& k, __m256i x) {
  __m256i sign = _mm256_srai_epi16(x, 15);
  // |x| as an unsigned 16-bit value (so -32768 is 32768), at most the peak:
  // every entry past the peak is the peak's own.
  __m256i m = _mm256_sub_epi16(_mm256_xor_si256(x, sign), sign);
  m = _mm256_min_epu16(m, k.peak);
  // m * fraction (up to 48 bits) from 16-bit halves: its top word is
  // high_part, plus one where the middle word (low_word plus the top of
  // m * low) carries; that middle word, `left`, is what is left over below
  // the unit in steps of 2^-16 (the lowest word cannot carry into it).
  __m256i high_part = _mm256_mulhi_epu16(m, k.high);
  __m256i low_word = _mm256_mullo_epi16(m, k.high);
  __m256i left = _mm256_add_epi16(low_word, _mm256_mulhi_epu16(m, k.low));
  // All ones where the middle word did not wrap, that is, carried nothing.
  __m256i no_carry = _mm256_cmpeq_epi16(_mm256_max_epu16(left, low_word), left);
  // m times the scale, rounded down.
  __m256i down = _mm256_add_epi16(_mm256_mullo_epi16(m, k.whole), high_part);
  down = _mm256_add_epi16(down, _mm256_add_epi16(no_carry, k.one));
  // All ones where what is left over is below 1/256.
  __m256i below = _mm256_cmpeq_epi16(_mm256_srli_epi16(left, 8), k.zero);
  // Negative: -down - 1, or -down where little was left over.
  return _mm256_sub_epi16(_mm256_xor_si256(down, sign), _mm256_and_si256(below, sign));
}

// Sixteen samples a step; returns how many samples it wrote (a multiple of 16;
// the rest are left to the table). Each step loads before it stores, so `out`
// may be `p`. The host is little-endian, as the samples are.
__attribute__((target("avx2"))) uint32_t multiply(const GainProduct& g, const uint8_t* p,
                                                  uint32_t count, uint8_t* out) {
  const ProductLanes k = lanes_for(g);
  uint32_t i = 0;
  for (; i + 16 <= count; i += 16, p += 32, out += 32) {
    __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), scaled_lanes(k, x));
  }
  return i;
}

// Whether the product gives every one of the 65,536 entries, sixteen sample
// values a step.
__attribute__((target("avx2"))) bool gives_every_entry(const GainProduct& g, const int16_t* entry) {
  const ProductLanes k = lanes_for(g);
  const __m256i step = _mm256_set1_epi16(16);
  __m256i x = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  __m256i differ = _mm256_setzero_si256();
  for (uint32_t base = 0; base < 65536; base += 16, x = _mm256_add_epi16(x, step)) {
    __m256i want = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(entry + base));
    differ = _mm256_or_si256(differ, _mm256_xor_si256(scaled_lanes(k, x), want));
  }
  return _mm256_testz_si256(differ, differ) != 0;
}

#else

uint32_t multiply(const GainProduct&, const uint8_t*, uint32_t, uint8_t*) { return 0; }
bool gives_every_entry(const GainProduct&, const int16_t*) { return false; }

#endif

// The product for `scale`, with its fraction truncated and then raised by
// `nudge` units in its last place; false when it is out of range.
bool product_for(int32_t peak, double scale, uint32_t nudge, GainProduct& g) {
  double whole = std::floor(scale);
  double fraction = std::floor(std::ldexp(scale - whole, 32)) + nudge;
  if (whole > 65535 || fraction > 4294967295.0) return false;
  g.whole = uint16_t(whole);
  g.fraction = uint32_t(fraction);
  g.peak = uint16_t(peak);
  return true;
}

// Tries the truncated fraction and one unit more (the table's products are
// rounded to the nearest double, so a few land a hair above the exact value);
// keeps the first whose every entry matches the table. A handful of peaks
// match with neither and keep the table.
void find_exact_product(GainTable& table, int32_t peak, double scale) {
  table.product = GainProduct{};
  if (peak <= 0 || !processor_has_avx2()) return;
  for (uint32_t nudge : {0u, 1u}) {
    GainProduct g;
    if (!product_for(peak, scale, nudge, g)) return;
    if (gives_every_entry(g, table.entry)) {
      g.exact = true;
      table.product = g;
      return;
    }
  }
}

}  // namespace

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
  find_exact_product(table, peak, scale);
}

void apply_gain_table(const GainTable& table, Block in, uint8_t* out) {
  const uint32_t count = in.size / 2;
  uint32_t done = table.product.exact ? multiply(table.product, in.data, count, out) : 0;
  look_up(table.entry, in.data + done * 2, count - done, out + done * 2);
}

bool gain_table_is_computed(const GainTable& table) { return table.product.exact; }
