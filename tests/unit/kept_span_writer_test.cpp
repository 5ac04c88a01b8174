#include "wav/kept_span_writer.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>

#include "support/gain_tables.h"
#include "support/wav_fixture.h"

namespace {

// Bytes numbered by their offset in the sample data, so a written byte tells
// where it came from.
Bytes numbered(uint32_t from, uint32_t count) {
  Bytes b(count);
  std::iota(b.begin(), b.end(), uint8_t(from));
  return b;
}

// Writes blocks of the given sizes, in order from offset 0, and returns what
// reached the stream.
Bytes write_blocks(const std::vector<uint32_t>& sizes, KeptRange kept) {
  std::FILE* f = std::tmpfile();
  uint32_t position = 0;
  for (uint32_t size : sizes) {
    Bytes block = numbered(position, size);
    uint32_t next = write_kept_span(f, Block{block.data(), size}, position, kept, nullptr);
    EXPECT_EQ(next, position + size);
    position = next;
  }
  Bytes out = stream_bytes(f);
  std::fclose(f);
  return out;
}

TEST(WriteKeptSpan, WritesExactlyTheOverlapOfEachBlock) {
  struct {
    const char* name;
    std::vector<uint32_t> blocks;
    KeptRange kept;
  } cases[] = {
      {"inside one block", {64}, {8, 20}},
      {"whole block", {64}, {0, 64}},
      {"across three blocks", {16, 16, 16}, {4, 40}},
      {"block ends at start", {16, 16}, {16, 24}},
      {"block begins at end", {16, 16}, {4, 16}},
      {"blocks wholly before start", {8, 8, 8, 16}, {28, 36}},
      {"empty range", {16, 16}, {12, 12}},
      {"empty range at 0", {16}, {0, 0}},
      {"tail block of 3 bytes left out", {16, 3}, {0, 16}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t total = std::accumulate(c.blocks.begin(), c.blocks.end(), 0u);
    Bytes all = numbered(0, total);
    Bytes expected(all.begin() + c.kept.start, all.begin() + c.kept.end);
    EXPECT_EQ(write_blocks(c.blocks, c.kept), expected);
  }
}

// Only the kept part is scaled and written, over several pieces; the block
// is left as it was.
TEST(WriteKeptSpan, ScalesTheKeptBytes) {
  auto table = table_for(12000);
  const uint32_t size = 3 * 1024 * 1024 + 4 * 1000;
  const Bytes input = varied_samples(size);
  const KeptRange kept{4 * 3, size - 4 * 5};
  const Bytes expected =
      through_table(table->entry, Bytes(input.begin() + kept.start, input.begin() + kept.end));
  Bytes block = input;
  std::FILE* f = std::tmpfile();
  uint32_t next = write_kept_span(f, Block{block.data(), size}, 0, kept, table.get());
  EXPECT_EQ(next, size);
  EXPECT_EQ(stream_bytes(f), expected);
  std::fclose(f);
  EXPECT_EQ(block, input);
}

TEST(WriteKeptSpan, ShortWriteReturnsZero) {
  std::FILE* full = std::fopen("/dev/full", "wb");
  if (full == nullptr) GTEST_SKIP() << "no /dev/full here";
  std::setvbuf(full, nullptr, _IONBF, 0);
  Bytes block = numbered(0, 16);
  EXPECT_EQ(write_kept_span(full, Block{block.data(), 16}, 32, KeptRange{36, 40}, nullptr), 0u);
  // Nothing to write is no failure, even on a full device.
  EXPECT_EQ(write_kept_span(full, Block{block.data(), 16}, 0, KeptRange{36, 40}, nullptr), 16u);
  std::fclose(full);
}

}  // namespace
