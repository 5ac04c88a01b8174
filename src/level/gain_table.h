// Normalising through a table: every 16-bit sample value is scaled once, in
// floating point, and the second pass only looks samples up, or, where the
// processor can and the result is the same for every entry, forms the same
// values sixteen samples at a time with integer multiplies.
#pragma once

#include <cstdint>

#include "block.h"

// Products beyond these are not computed; their entries keep the clip values.
constexpr double POS_LIMIT = 7717518.44;
constexpr double NEG_LIMIT = -7717519.36;
constexpr int16_t POS_CLIP = 30146;
constexpr int16_t NEG_CLIP = -30147;

// Indexed by a sample's 16-bit pattern: 0..32767 are the non-negative samples,
// 32768..65535 stand for -32768..-1.
//
// `product` describes the table as integer arithmetic: a sample's magnitude,
// clamped to `peak`, times `whole` + `fraction` / 2^32, floored for a
// non-negative sample; a negative one takes the negated floor, one further
// from zero when the fraction left over is at least 1/256. `exact` is set only
// when that arithmetic was checked to give every one of the 65,536 entries.
struct GainProduct {
  bool exact = false;
  uint16_t whole = 0;
  uint32_t fraction = 0;
  uint16_t peak = 0;
};

struct GainTable {
  int16_t entry[65536];
  GainProduct product;
};

// Fills `table` so that a sample of +peak maps to 30146 and -peak to -30147,
// for a peak of 0 to 27851. Each entry is the product truncated toward zero
// and then shifted right arithmetically by 8. A peak of 0 maps 0 to 0 and
// leaves every other entry at its clip value. Also sets `table.product`.
void build_gain_table(GainTable& table, int32_t peak);

// Writes the entry of every whole 16-bit sample of `in` to `out`, sample for
// sample (in.size / 2 samples; a trailing odd byte is not written). `out` may
// be `in.data` itself, when that memory is writable, or must not overlap it.
// Uses the exact product where the processor has AVX2, the entries otherwise;
// the bytes are the same either way.
void apply_gain_table(const GainTable& table, Block in, uint8_t* out);

// Whether apply_gain_table computes rather than looks up, for this table on
// this processor.
bool gain_table_is_computed(const GainTable& table);
