#include "wav/piece_writer.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/gain_tables.h"
#include "support/wav_fixture.h"

namespace {

// Into memory the writer outruns the helpers that scale, so each piece must
// be written only once it is filled, in order; a span of many pieces and a
// partial one, from a view and in place.
TEST(WritePieces, WritesEachPieceOnlyOnceItIsFilled) {
  auto table = table_for(12000);
  const uint32_t size = 48 * 1024 * 1024 + 4 * 77;
  const Bytes input = varied_samples(size);
  const Bytes expected = through_table(table->entry, input);
  for (bool in_place : {false, true}) {
    SCOPED_TRACE(in_place ? "in place" : "from a view");
    Bytes span = input;
    char* memory = nullptr;
    size_t length = 0;
    std::FILE* f = open_memstream(&memory, &length);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(write_pieces(f, Block{span.data(), size, in_place}, table.get(), size));
    std::fclose(f);
    Bytes got(memory, memory + length);
    std::free(memory);
    EXPECT_TRUE(got == expected) << "the copy differs";
    if (!in_place) EXPECT_TRUE(span == input) << "a view was written to";
  }
}

TEST(WritePieces, CopiesLoudBytesAsTheyAre) {
  const uint32_t size = 2 * 1024 * 1024 + 8;
  const Bytes input = varied_samples(size);
  for (bool writable : {false, true}) {
    Bytes span = input;
    std::FILE* f = std::tmpfile();
    EXPECT_TRUE(write_pieces(f, Block{span.data(), size, writable}, nullptr, size));
    EXPECT_TRUE(stream_bytes(f) == input);
    std::fclose(f);
  }
}

// A failure in the middle of many pieces is reported, and stops the helpers
// (the call returns rather than waiting on pieces no one writes).
TEST(WritePieces, FailedWriteInTheMiddleIsReported) {
  std::FILE* full = std::fopen("/dev/full", "wb");
  if (full == nullptr) GTEST_SKIP() << "no /dev/full here";
  std::setvbuf(full, nullptr, _IONBF, 0);
  auto table = table_for(12000);
  const uint32_t size = 8 * 1024 * 1024;
  Bytes big = varied_samples(size);
  for (bool in_place : {false, true}) {
    EXPECT_FALSE(write_pieces(full, Block{big.data(), size, in_place}, table.get(), size));
  }
  EXPECT_FALSE(write_pieces(full, Block{big.data(), size}, nullptr, size));
  std::fclose(full);
}

}  // namespace
