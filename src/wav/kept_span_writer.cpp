#include "wav/kept_span_writer.h"

#include "wav/piece_writer.h"

namespace {

// The part of `block` (at `position` in the sample data) that lies inside
// `kept`; a null Block when they do not overlap.
Block kept_part(Block block, uint32_t position, KeptRange kept) {
  // 64-bit ends: a block reaching the 4 GiB mark must not wrap to 0.
  uint64_t block_end = uint64_t{position} + block.size;
  uint64_t first = position > kept.start ? position : kept.start;
  uint64_t last = block_end < kept.end ? block_end : kept.end;
  if (first >= last) return Block{nullptr, 0};
  return Block{block.data + (first - position), uint32_t(last - first)};
}

}  // namespace

uint32_t write_kept_span(std::FILE* out, Block block, uint32_t position, KeptRange kept,
                         const GainTable* gain) {
  Block part = kept_part(block, position, kept);
  if (part.data != nullptr && !write_pieces(out, part, gain, kept.end - kept.start)) return 0;
  return position + block.size;
}
