#include "wav/piece_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "support/gain_tables.h"
#include "support/wav_fixture.h"

namespace {

// Each piece at its place, filled before it is written, whichever thread
// took it: a span of many pieces and a partial one, after a header in the
// stream's buffer; the span itself is left as it was.
TEST(WritePieces, WritesEachPieceAtItsPlaceOnceItIsFilled) {
  auto table = table_for(12000);
  const uint32_t size = 48 * 1024 * 1024 + 4 * 77;
  const Bytes input = varied_samples(size);
  const Bytes expected = through_table(table->entry, input);
  Bytes span = input;
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite("header", 1, 6, f), 6u);
  EXPECT_TRUE(write_pieces(f, Block{span.data(), size}, table.get(), size));
  const Bytes got = stream_bytes(f);
  std::fclose(f);
  ASSERT_EQ(got.size(), 6 + expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), got.begin() + 6)) << "the copy differs";
  EXPECT_TRUE(span == input) << "the span was written to";
}

TEST(WritePieces, CopiesLoudBytesAsTheyAre) {
  const uint32_t size = 2 * 1024 * 1024 + 8;
  const Bytes input = varied_samples(size);
  std::FILE* f = std::tmpfile();
  EXPECT_TRUE(write_pieces(f, Block{input.data(), size}, nullptr, size));
  EXPECT_TRUE(stream_bytes(f) == input);
  std::fclose(f);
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
  EXPECT_FALSE(write_pieces(full, Block{big.data(), size}, table.get(), size));
  EXPECT_FALSE(write_pieces(full, Block{big.data(), size}, nullptr, size));
  std::fclose(full);
}

// The bytes write_pieces_read reads, as the reader hands out the sample
// data: a piece is read only once, at its own offset, and a read at or past
// `fail_from` fails.
const Bytes* source_bytes = nullptr;
uint32_t fail_from = UINT32_MAX;
std::atomic<uint32_t> bytes_read{0};

bool read_source(uint32_t offset, uint8_t* into, uint32_t count) {
  if (offset + uint64_t{count} > source_bytes->size() || offset + uint64_t{count} > fail_from) {
    return false;
  }
  std::memcpy(into, source_bytes->data() + offset, count);
  bytes_read += count;
  return true;
}

// Bytes read piece by piece from an offset into the sample data come out as
// a view of the same bytes would: scaled, or as they are; in small pieces and
// in large ones, read once each.
TEST(WritePiecesRead, GivesTheBytesOfTheRangeItReads) {
  auto table = table_for(9000);
  for (uint32_t size : {uint32_t{4 * 1024 * 1024 + 4 * 5}, uint32_t{40 * 1024 * 1024 + 4 * 77}}) {
    const uint32_t start = 4 * 1003;
    const Bytes input = varied_samples(start + size + 400);
    const Bytes range(input.begin() + start, input.begin() + start + size);
    source_bytes = &input;
    fail_from = UINT32_MAX;
    for (const GainTable* gain :
         {static_cast<const GainTable*>(table.get()), static_cast<const GainTable*>(nullptr)}) {
      SCOPED_TRACE(testing::Message() << size << (gain != nullptr ? " scaled" : " as it is"));
      bytes_read = 0;
      std::FILE* f = std::tmpfile();
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(write_pieces_read(f, SpanReader{read_source, start}, size, gain, size),
                PIECES_DONE);
      EXPECT_TRUE(stream_bytes(f) == (gain != nullptr ? through_table(table->entry, range) : range))
          << "the copy differs";
      EXPECT_EQ(bytes_read, size);
      std::fclose(f);
    }
  }
}

// A piece that cannot be read in full ends the writing before any of its
// bytes, and the call returns (it does not wait on a piece no one fills); a
// failed write is told apart from it.
TEST(WritePiecesRead, StopsAtAPieceThatCannotBeRead) {
  auto table = table_for(9000);
  const uint32_t size = 40 * 1024 * 1024;
  const Bytes input = varied_samples(size);
  const Bytes expected = through_table(table->entry, input);
  source_bytes = &input;
  for (uint32_t fail : {uint32_t{0}, uint32_t{17 * PIECE_SIZE + 6}, size - 2}) {
    SCOPED_TRACE(fail);
    fail_from = fail;
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(write_pieces_read(f, SpanReader{read_source, 0}, size, table.get(), size),
              PIECES_UNREAD);
    // The pieces written are right where they are; none of the one that
    // failed is (others may have been written, before and after it).
    std::fseek(f, 0, SEEK_END);
    const Bytes got = stream_bytes(f);
    std::fclose(f);
    const size_t failed = fail / PIECE_SIZE * PIECE_SIZE;
    for (size_t at = 0; at < got.size(); at += PIECE_SIZE) {
      const size_t end = std::min(got.size(), at + PIECE_SIZE);
      const bool hole = std::all_of(got.begin() + long(at), got.begin() + long(end),
                                    [](uint8_t b) { return b == 0; });
      if (at == failed) {
        EXPECT_TRUE(hole) << "the piece that could not be read was written";
      } else {
        EXPECT_TRUE(hole || std::equal(got.begin() + long(at), got.begin() + long(end),
                                       expected.begin() + long(at)))
            << "piece at " << at << " differs";
      }
    }
  }
  fail_from = UINT32_MAX;
  std::FILE* full = std::fopen("/dev/full", "wb");
  if (full == nullptr) GTEST_SKIP() << "no /dev/full here";
  std::setvbuf(full, nullptr, _IONBF, 0);
  EXPECT_EQ(write_pieces_read(full, SpanReader{read_source, 0}, size, table.get(), size),
            PIECES_UNWRITTEN);
  std::fclose(full);
}

}  // namespace
