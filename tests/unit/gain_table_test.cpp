/*
 * Tests the table that maps each 16-bit sample to its scaled value for a given peak, and the
 * routine that applies it to raw little-endian bytes. Building is checked first, against pinned
 * values and then against a floating-point model. Applying is then checked against that same model
 * and against the table's own entries, so a fault in building can also show up in the later tests.
 */
#include "level/gain_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "support/gain_tables.h"
#include "support/wav_fixture.h"

namespace {

// The cast turns a negative sample into its two's complement index, so -1 reads entry 65535; a
// plain int would index before the array.
int entry(const GainTable& t, int sample) { return t.entry[uint16_t(sample)]; }

// Negative results lie one step further from zero than positive ones, as in 15073 and -15074 for
// half the peak. Samples beyond the peak clip, and with a peak of 0 that means any sample but 0.
TEST(BuildGainTable, PinsTheRounding) {
  struct {
    int32_t peak;
    int sample;
    int expected;
  } cases[] = {
      {27851, 27851, 30146},   {27851, -27851, -30147},
      {27851, 0, 0},           {27851, 1, 1},
      {27851, -1, -2},         {27851, 32767, 30146},
      {27851, -32768, -30147}, {27851, 27852, 30146},
      {27851, -27852, -30147}, {1, 0, 0},
      {1, 1, 30146},           {1, -1, -30147},
      {1, 2, 30146},           {1, -2, -30147},
      {1, 20000, 30146},       {0, 0, 0},
      {0, 1, 30146},           {0, -1, -30147},
      {0, 32767, 30146},       {0, -32768, -30147},
      {16000, 16000, 30146},   {16000, -16000, -30147},
      {16000, 8000, 15073},    {16000, -8000, -15074},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("peak " + std::to_string(c.peak) + ", sample " + std::to_string(c.sample));
    EXPECT_EQ(entry(*table_for(c.peak), c.sample), c.expected);
  }
}

// Every entry, computed the plain way: scale, truncate toward zero, then
// floor-divide by 256; products past the limits clip.
int reference_entry(int32_t peak, int sample) {
  if (sample == -32768) return NEG_CLIP;
  if (sample == 32767) return POS_CLIP;
  if (sample == 0) return 0;
  double product = double(sample * 256) * (POS_LIMIT / double(peak * 256));
  if (product < NEG_LIMIT) return NEG_CLIP;
  if (product > POS_LIMIT) return POS_CLIP;
  // Both roundings matter below zero. For peak 27851 and sample -1 the product is about -277.1,
  // cut to -277; divided by 256 that is about -1.08, which floors to -2, where integer division
  // would give -1.
  return int(std::floor(std::trunc(product) / 256.0));
}

TEST(BuildGainTable, MatchesAPlainComputationForEverySample) {
  for (int32_t peak : {1, 2, 3, 100, 1000, 12345, 16000, 20000, 27000, 27851}) {
    SCOPED_TRACE("peak " + std::to_string(peak));
    auto t = table_for(peak);
    int mismatches = 0;
    // An int counter can pass 32767 and end the loop, which an int16_t could not. Stopping at five
    // mismatches keeps a broken table from flooding the log.
    for (int sample = -32768; sample <= 32767 && mismatches < 5; ++sample) {
      if (entry(*t, sample) != reference_entry(peak, sample)) {
        ++mismatches;
        ADD_FAILURE() << "sample " << sample << ": " << entry(*t, sample) << " instead of "
                      << reference_entry(peak, sample);
      }
    }
    EXPECT_EQ(entry(*t, peak), 30146);
    EXPECT_EQ(entry(*t, -peak), -30147);
  }
}

TEST(ApplyGainTable, ScalesEveryWholeSampleIntoTheTargetOrInPlace) {
  auto t = table_for(16000);
  // Seven samples, so that three go through the loop's tail; none of them
  // maps to itself. A stray byte after the last whole sample is not written.
  const std::vector<int> samples = {16000, -16000, 8000, -8000, 4000, -4000, 9};
  Bytes in;
  for (int v : samples) append_le(in, uint16_t(v), 2);
  in.push_back(0x55);
  Bytes expected;
  for (int v : samples) append_le(expected, uint16_t(reference_entry(16000, v)), 2);
  // Pins the model and the byte order to a known number: 30146 is 0x75C2, stored as C2 75.
  EXPECT_EQ(int16_t(expected[0] | expected[1] << 8), 30146);

  // The 0xEE fill shows whether the odd fifteenth byte was written; in place, the input's own 0x55
  // does that.
  Bytes out(in.size(), 0xEE);
  apply_gain_table(*t, Block{in.data(), uint32_t(in.size())}, out.data());
  Bytes expected_out = expected;
  expected_out.push_back(0xEE);
  EXPECT_EQ(out, expected_out);

  Bytes in_place = in;
  apply_gain_table(*t, Block{in_place.data(), uint32_t(in_place.size())}, in_place.data());
  Bytes expected_in_place = expected;
  expected_in_place.push_back(0x55);
  EXPECT_EQ(in_place, expected_in_place);
}

// Every 16-bit pattern, starting one byte into the buffer (samples need not be
// aligned) and ending in a tail shorter than a step of sixteen.
TEST(ApplyGainTable, GivesEveryEntryForEveryPeakWhetherComputedOrLookedUp) {
  std::vector<int32_t> peaks = {0, 1, 2, 3, 255, 256, 257, 14429, 17727, 27279, 27850, 27851};
  for (int32_t peak = 5; peak < 27851; peak += 97) peaks.push_back(peak);
  // 65536 divides evenly by sixteen, so thirteen samples are left for the tail.
  const uint32_t count = 65536 + 13;
  Bytes in(1 + count * 2);
  // The multiplier is odd, so the first 65536 products, taken modulo 65536, hit each pattern once
  // in scattered order; the last thirteen repeat the first.
  for (uint32_t i = 0; i < count; ++i) set_le16(in, 1 + i * 2, uint16_t(i * 40503u));
  int computed = 0;
  for (int32_t peak : peaks) {
    SCOPED_TRACE("peak " + std::to_string(peak));
    auto t = table_for(peak);
    computed += gain_table_is_computed(*t);
    // One byte longer than the input, leaving a guard byte on either side of the samples.
    Bytes out(in.size() + 1, 0xEE);
    apply_gain_table(*t, Block{in.data() + 1, count * 2}, out.data() + 1);
    Bytes in_place = in;
    apply_gain_table(*t, Block{in_place.data() + 1, count * 2}, in_place.data() + 1);
    int mismatches = 0;
    for (uint32_t i = 0; i < count && mismatches < 5; ++i) {
      uint16_t sample = le16_at(in, 1 + i * 2);
      // The table is the authority here: a computed result must equal the entry a lookup would
      // give.
      uint16_t expected = uint16_t(t->entry[sample]);
      if (le16_at(out, 1 + i * 2) != expected || le16_at(in_place, 1 + i * 2) != expected) {
        ++mismatches;
        ADD_FAILURE() << "sample " << int16_t(sample) << ": " << int16_t(le16_at(out, 1 + i * 2))
                      << " / " << int16_t(le16_at(in_place, 1 + i * 2)) << " instead of "
                      << int16_t(expected);
      }
    }
    EXPECT_EQ(out.front(), 0xEE);
    EXPECT_EQ(out.back(), 0xEE);
  }
  // A peak of 0 (and a few others) keeps the table; where the processor can
  // compute, nearly every peak is computed.
  EXPECT_FALSE(gain_table_is_computed(*table_for(0)));
#if defined(__x86_64__) && defined(__GNUC__)
  if (__builtin_cpu_supports("avx2")) {
    // Allows at most eight of the peaks to fall back to the table.
    EXPECT_GE(computed, int(peaks.size()) - 8);
  }
#endif
}

}  // namespace
