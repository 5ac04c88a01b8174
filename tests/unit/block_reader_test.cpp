#include "wav/block_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "support/file_cache.h"
#include "support/reading_modes.h"
#include "support/wav_fixture.h"

namespace {

// Each test leaves the reader closed; the fixture makes sure of it, and picks
// the mode through the reader's own reader_allow.
class BlockReader : public testing::TestWithParam<ReadingMode> {
 protected:
  void SetUp() override { choose_reading_mode(GetParam()); }
  void TearDown() override {
    reset_reader();
    choose_reading_mode(WHOLE_FILE);
  }
  bool streaming() const { return GetParam() != WHOLE_FILE; }
  // Writes a file of `size` patterned bytes to `path`, opens it for a first
  // pass and makes [start, end) its sample data; the caller captures
  // standard output.
  Bytes open_with_audio(const std::string& path, size_t size, uint32_t start, uint32_t end) {
    Bytes file(size);
    for (size_t i = 0; i < file.size(); ++i) file[i] = uint8_t(i * 13 + i / 4099);
    write_file(path, file);
    read_block(path.c_str(), HEADER_SIZE, false);
    reader_set_audio(start, end);
    return file;
  }
  const char* opening_fragment() const { return streaming() ? "  reading.." : "  reading whole.."; }

  TempDir dir;
};

Bytes bytes_of(Block b) { return Bytes(b.data, b.data + b.size); }

// Reads a byte of every page of `b`, as the scan would: a mapped page the
// file no longer has faults.
void touch_every_page(Block b) {
  unsigned sum = 0;
  for (uint32_t i = 0; i < b.size; i += 4096) sum += b.data[i];
  std::printf("%u", sum);
}

// How many descriptors this process has open: the reader holds one while it
// holds the file.
size_t open_descriptors() {
  return size_t(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                              std::filesystem::directory_iterator()));
}

// Reads one pass of sample data the way the driver does, checks it against
// file[from, to) and returns the blocks' sizes. Every block lies as far into
// a page as its bytes lie in the file, however it was read.
std::vector<uint32_t> data_pass(const std::string& path, const Bytes& file, bool final_pass,
                                uint32_t want = BLOCK_SIZE, size_t from = HEADER_SIZE,
                                size_t to = 0) {
  if (to == 0) to = file.size();
  std::vector<uint32_t> sizes;
  size_t offset = from;
  for (Block b; (b = read_block(path.c_str(), want, final_pass)).data != nullptr;) {
    EXPECT_LE(offset + b.size, to);
    if (offset + b.size > to) break;
    EXPECT_TRUE(std::equal(b.data, b.data + b.size, file.begin() + long(offset)));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b.data) % 4096, offset % 4096);
    offset += b.size;
    sizes.push_back(b.size);
  }
  EXPECT_EQ(offset, to);
  return sizes;
}

TEST_P(BlockReader, TwoPassesDeliverTheFileInOrder) {
  const std::string path = dir.file("in.wav");
  const Bytes file = wav_file(frame_bytes(repeat({1000, -1000}, 10)));
  write_file(path, file);

  testing::internal::CaptureStdout();
  const size_t closed = open_descriptors();
  Block header = read_block(path.c_str(), HEADER_SIZE, false);
  EXPECT_EQ(bytes_of(header), Bytes(file.begin(), file.begin() + 44));
  EXPECT_EQ(reader_data_size(), 40u);
  EXPECT_EQ(reader_file_size(), file.size());
  EXPECT_EQ(data_pass(path, file, false), std::vector<uint32_t>{40});
  // The file stays open between the passes in both modes.
  EXPECT_EQ(open_descriptors(), closed + 1);

  header = read_block(path.c_str(), HEADER_SIZE, true);
  EXPECT_EQ(bytes_of(header), Bytes(file.begin(), file.begin() + 44));
  EXPECT_EQ(data_pass(path, file, true), std::vector<uint32_t>{40});
  EXPECT_EQ(open_descriptors(), closed);
  // Whole-file mode rewinds silently; a streamed pass says so each time.
  std::string expected = opening_fragment();
  if (streaming()) expected += opening_fragment();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
}

TEST_P(BlockReader, HeaderOnlyFileHasAnEmptyDataPass) {
  const std::string path = dir.file("empty.wav");
  const Bytes file = wav_file({});
  write_file(path, file);
  testing::internal::CaptureStdout();
  const size_t closed = open_descriptors();
  EXPECT_EQ(read_block(path.c_str(), HEADER_SIZE, false).size, 44u);
  EXPECT_EQ(read_block(path.c_str(), BLOCK_SIZE, false).data, nullptr);
  EXPECT_EQ(bytes_of(read_block(path.c_str(), HEADER_SIZE, true)), file);
  EXPECT_EQ(read_block(path.c_str(), BLOCK_SIZE, true).data, nullptr);
  EXPECT_EQ(open_descriptors(), closed);
  testing::internal::GetCapturedStdout();
}

TEST_P(BlockReader, BlocksSplitAtBlockSize) {
  struct {
    uint32_t data_size;
    std::vector<uint32_t> blocks;
  } cases[] = {{BLOCK_SIZE, {BLOCK_SIZE}}, {BLOCK_SIZE + 1, {BLOCK_SIZE, 1}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data_size);
    const std::string path = dir.file("big.wav");
    Bytes data(c.data_size);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + i / 65536);
    const Bytes file = wav_file(data);
    write_file(path, file);
    testing::internal::CaptureStdout();
    read_block(path.c_str(), HEADER_SIZE, false);
    EXPECT_EQ(data_pass(path, file, false), c.blocks);
    read_block(path.c_str(), HEADER_SIZE, true);
    // Asked for everything, a whole file comes as one view; streaming keeps
    // to its buffer's size.
    EXPECT_EQ(data_pass(path, file, true, UINT32_MAX),
              streaming() ? c.blocks : std::vector<uint32_t>{c.data_size});
    testing::internal::GetCapturedStdout();
  }
}

// A file that is not in the file cache (just copied from a card) is read
// into it by the first pass, block by block, before the block is handed
// out: every block of it, not only the first.
TEST_P(BlockReader, FirstPassBringsEachBlockIntoTheFileCache) {
  if (GetParam() == READ_BLOCKS) GTEST_SKIP() << "a block read into the buffer is read anyway";
  if (bytes_asked_to_read() == UINT64_MAX) GTEST_SKIP() << "no read counts here";
  const std::string path = dir.file("cold.wav");
  write_file(path, wav_file(Bytes(2 * BLOCK_SIZE + 12345, 3)));
  // What the first pass asks the system to read; each block handed out must
  // be wholly in the cache by then.
  auto first_pass = [&] {
    testing::internal::CaptureStdout();
    const uint64_t before = bytes_asked_to_read();
    read_block(path.c_str(), HEADER_SIZE, false);
    int blocks = 0;
    for (Block b; (b = read_block(path.c_str(), BLOCK_SIZE, false)).data != nullptr; ++blocks) {
      SCOPED_TRACE(blocks);
      const size_t pages = (reinterpret_cast<uintptr_t>(b.data) % 4096 + b.size + 4095) / 4096;
      EXPECT_EQ(resident_pages(b.data, b.size), pages);
    }
    EXPECT_EQ(blocks, 3);
    const uint64_t asked = bytes_asked_to_read() - before;
    reset_reader();
    testing::internal::GetCapturedStdout();
    return asked;
  };
  // The whole file dropped, not some pages of it, so that nothing but the
  // pass brings it back.
  if (!drop_from_file_cache(path)) GTEST_SKIP() << "the file's pages stay in the cache here";
  EXPECT_GT(first_pass(), 1024u * 1024);
  // In the cache: nothing is read again (a byte a probe).
  EXPECT_LT(first_pass(), 64u * 1024);
}

TEST_P(BlockReader, SampleDataIsTheRangeSetAfterTheHeader) {
  const std::string path = dir.file("in.wav");
  const uint32_t start = 602, end = BLOCK_SIZE + 4000;
  testing::internal::CaptureStdout();
  const Bytes file = open_with_audio(path, BLOCK_SIZE + 5000, start, end);
  EXPECT_EQ(reader_data_size(), end - start);
  EXPECT_EQ(data_pass(path, file, false, BLOCK_SIZE, start, end),
            (std::vector<uint32_t>{BLOCK_SIZE, end - start - BLOCK_SIZE}));
  read_block(path.c_str(), HEADER_SIZE, true);
  data_pass(path, file, true, BLOCK_SIZE, start, end);
  testing::internal::GetCapturedStdout();
}

TEST_P(BlockReader, BytesAtReadsAnywhereInsideTheFileWithoutMovingThePass) {
  const std::string path = dir.file("in.wav");
  Bytes file(3 * 4096 + 100);
  for (size_t i = 0; i < file.size(); ++i) file[i] = uint8_t(i * 31 + i / 256);
  write_file(path, file);
  testing::internal::CaptureStdout();
  read_block(path.c_str(), HEADER_SIZE, false);
  testing::internal::GetCapturedStdout();
  // Near the end too, with less than a read's worth of the file left (as for
  // a chunk after the audio): whatever is left, only that is read.
  for (uint64_t offset : {uint64_t{0}, uint64_t{4090}, uint64_t{8192}, uint64_t{12},
                          file.size() - 4096, file.size() - 4000, file.size() - 3000,
                          file.size() - 2100, file.size() - 2000, file.size() - 64}) {
    SCOPED_TRACE(offset);
    reader_bytes_at(0, 8);  // elsewhere first, so that each is read afresh
    EXPECT_EQ(bytes_of(reader_bytes_at(offset, 64)),
              Bytes(file.begin() + long(offset), file.begin() + long(offset) + 64));
  }
  EXPECT_EQ(reader_bytes_at(file.size() - 63, 64).data, nullptr);
  EXPECT_EQ(reader_bytes_at(file.size() + 1, 0).data, nullptr);
  EXPECT_EQ(reader_bytes_at(UINT64_MAX, 8).data, nullptr);
  EXPECT_EQ(reader_bytes_at(0, PEEK_MAX + 1).data, nullptr);
  EXPECT_EQ(data_pass(path, file, false), std::vector<uint32_t>{uint32_t(file.size() - 44)});
}

// The first pass may stop early and look at blocks of the sample data from
// its end back; the pass then ends at the next call, and the final pass
// still hands out all of the data.
TEST_P(BlockReader, DataAtReadsBlocksFromTheEndBackAndSkipEndsThePass) {
  const std::string path = dir.file("in.wav");
  const uint32_t start = 300, end = 2 * BLOCK_SIZE + 8000 - 100;
  testing::internal::CaptureStdout();
  const Bytes file = open_with_audio(path, 2 * BLOCK_SIZE + 8000, start, end);
  Block first = read_block(path.c_str(), BLOCK_SIZE, false);
  ASSERT_EQ(first.size, BLOCK_SIZE);
  const uint32_t data_size = end - start;
  for (uint32_t offset : {2 * BLOCK_SIZE, BLOCK_SIZE, uint32_t{12}}) {
    SCOPED_TRACE(offset);
    const uint32_t size = std::min(BLOCK_SIZE, data_size - offset);
    Block b = reader_data_at(offset, size);
    ASSERT_EQ(b.size, size);
    EXPECT_TRUE(std::equal(b.data, b.data + b.size, file.begin() + long(start + offset)));
  }
  EXPECT_EQ(reader_data_at(data_size - 10, 11).data, nullptr);
  EXPECT_EQ(reader_data_at(0, BLOCK_SIZE + 4).data, nullptr);
  reader_skip_rest();
  EXPECT_EQ(read_block(path.c_str(), BLOCK_SIZE, false).data, nullptr);
  EXPECT_EQ(bytes_of(read_block(path.c_str(), HEADER_SIZE, true)),
            Bytes(file.begin(), file.begin() + HEADER_SIZE));
  data_pass(path, file, true, UINT32_MAX, start, end);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            streaming() ? "  reading..  reading.." : "  reading whole..");
}

// The final pass of a streamed file may read its sample data straight into
// memory of its own, from anywhere in the data, without moving the pass.
TEST_P(BlockReader, CopyDataReadsTheSampleDataOnly) {
  const std::string path = dir.file("in.wav");
  const uint32_t start = 500, end = BLOCK_SIZE + 9000 - 300;
  testing::internal::CaptureStdout();
  const Bytes file = open_with_audio(path, BLOCK_SIZE + 9000, start, end);
  EXPECT_EQ(reader_streams(), streaming());
  const uint32_t data_size = end - start;
  for (uint32_t offset : {uint32_t{0}, uint32_t{4}, BLOCK_SIZE - 8, data_size - 4000}) {
    SCOPED_TRACE(offset);
    Bytes got(4000);
    ASSERT_TRUE(reader_copy_data(offset, got.data(), 4000));
    EXPECT_TRUE(std::equal(got.begin(), got.end(), file.begin() + long(start + offset)));
  }
  Bytes spare(8);
  EXPECT_FALSE(reader_copy_data(data_size - 4, spare.data(), 8));
  EXPECT_FALSE(reader_copy_data(data_size + 4, spare.data(), 0));
  EXPECT_FALSE(reader_copy_data(UINT32_MAX, spare.data(), 8));
  EXPECT_EQ(data_pass(path, file, false, BLOCK_SIZE, start, end).size(), 2u);
  testing::internal::GetCapturedStdout();
}

TEST_P(BlockReader, ResetReleasesAnOpenFile) {
  const std::string path = dir.file("in.wav");
  write_file(path, wav_file(frame_bytes(repeat({5, 5}, 4))));
  testing::internal::CaptureStdout();
  const size_t closed = open_descriptors();
  read_block(path.c_str(), HEADER_SIZE, false);
  reset_reader();
  EXPECT_EQ(open_descriptors(), closed);
  EXPECT_EQ(read_block(path.c_str(), HEADER_SIZE, false).size, 44u);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            std::string(opening_fragment()) + opening_fragment());
}

// A file cut short by another process between the passes: a streamed read
// comes up short; a read of the mapping past the new end faults, which the
// mapping's guard turns into the same message.
TEST_P(BlockReader, FileCutShortBetweenThePassesEndsTheRun) {
  const std::string path = dir.file("in.wav");
  const Bytes file = wav_file(frame_bytes(repeat({700, 700}, 100000)));
  write_file(path, file);
  testing::internal::CaptureStdout();
  read_block(path.c_str(), HEADER_SIZE, false);
  data_pass(path, file, false);
  read_block(path.c_str(), HEADER_SIZE, true);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(truncate(path.c_str(), 44 + 10), 0);
  EXPECT_EXIT(touch_every_page(read_block(path.c_str(), BLOCK_SIZE, true)),
              testing::ExitedWithCode(1), "^pcmtidy: unable to read all of '" + path + "'\n$");
}

INSTANTIATE_TEST_SUITE_P(Modes, BlockReader, testing::ValuesIn(ALL_READING_MODES),
                         [](const testing::TestParamInfo<ReadingMode>& info) {
                           return reading_mode_name(info.param);
                         });

// These refusals come before the file is held, so they are the same in both modes.
TEST(BlockReaderRefusals, RefusesWhatCannotBeRead) {
  TempDir dir;
  const std::string missing = dir.file("no such.wav");
  EXPECT_EXIT(read_block(missing.c_str(), HEADER_SIZE, false), testing::ExitedWithCode(1),
              "^pcmtidy: '" + missing + "' does not exist!\n$");

  const std::string file = dir.file("file.wav");
  write_file(file, wav_file({}));
  const std::string through_a_file = file + "/x.wav";
  EXPECT_EXIT(read_block(through_a_file.c_str(), HEADER_SIZE, false), testing::ExitedWithCode(1),
              "^pcmtidy: '" + through_a_file + "' does not exist!\n$");

  const std::string sub = dir.file("sub");
  ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
  EXPECT_EXIT(read_block(sub.c_str(), HEADER_SIZE, false), testing::ExitedWithCode(1),
              "^pcmtidy: unable to read '" + sub + "'!\n$");

  // A FIFO is refused without being opened, which would wait for a writer.
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  EXPECT_EXIT(read_block(fifo.c_str(), HEADER_SIZE, false), testing::ExitedWithCode(1),
              "^pcmtidy: unable to read '" + fifo + "'!\n$");

  const std::string loop = dir.file("loop.wav");
  ASSERT_EQ(symlink(loop.c_str(), loop.c_str()), 0);
  EXPECT_EXIT(read_block(loop.c_str(), HEADER_SIZE, false), testing::ExitedWithCode(1),
              "^pcmtidy: unable to read '" + loop + "'!\n$");

  const std::string short_file = dir.file("short.wav");
  write_file(short_file, Bytes(43, 'R'));
  EXPECT_EXIT(read_block(short_file.c_str(), HEADER_SIZE, false), testing::ExitedWithCode(1),
              "^pcmtidy: '" + short_file + "' is not an WAV file!\n$");

  const std::string big = dir.file("big.wav");
  write_file(big, wav_file({}));
  ASSERT_EQ(truncate(big.c_str(), 4294967296LL), 0);
  EXPECT_EXIT(read_block(big.c_str(), HEADER_SIZE, false), testing::ExitedWithCode(1),
              "^pcmtidy: '" + big + "' is too large \\(4 GiB or more\\)\n$");
}

TEST(BlockReaderRefusals, UnreadableFileAsAnOrdinaryUser) {
  if (geteuid() == 0)
    GTEST_SKIP()
        << "permissions do not hold for root; the end-to-end suite runs this as another user";
  TempDir dir;
  const std::string locked = dir.file("locked.wav");
  write_file(locked, wav_file({}));
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  EXPECT_EXIT(read_block(locked.c_str(), HEADER_SIZE, false), testing::ExitedWithCode(1),
              "^pcmtidy: unable to read '" + locked + "'!\n$");
}

TEST(BlockReaderOpening, FollowsSymlinksAndTakesFilesJustUnder4GiB) {
  TempDir dir;
  testing::internal::CaptureStdout();
  const std::string real = dir.file("real.wav");
  const Bytes file = wav_file(frame_bytes(repeat({5, 5}, 4)));
  write_file(real, file);
  const std::string link = dir.file("link.wav");
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  EXPECT_EQ(bytes_of(read_block(link.c_str(), HEADER_SIZE, false)),
            Bytes(file.begin(), file.begin() + 44));
  reset_reader();

  // Sparse, so only its header is ever read here.
  const std::string big = dir.file("big.wav");
  write_file(big, file);
  ASSERT_EQ(truncate(big.c_str(), 4294967295LL), 0);
  for (bool streamed : {false, true}) {
    choose_reading_mode(streamed ? MAPPED_BLOCKS : WHOLE_FILE);
    EXPECT_EQ(bytes_of(read_block(big.c_str(), HEADER_SIZE, false)),
              Bytes(file.begin(), file.begin() + 44));
    EXPECT_EQ(reader_file_size(), 4294967295u);
    EXPECT_EQ(reader_data_size(), 4294967295u - 44);
    reset_reader();
  }
  choose_reading_mode(WHOLE_FILE);
  testing::internal::GetCapturedStdout();
}

// A file whose size overstates what can be read (sysfs reports a page and
// holds a few bytes; it cannot be mapped, so it is read whole).
TEST(BlockReaderShortFiles, ShortReadsEndTheRun) {
  const char* overstated = "/sys/devices/system/cpu/online";
  if (access(overstated, R_OK) != 0) GTEST_SKIP() << "no " << overstated << " here";
  EXPECT_EXIT(read_block(overstated, HEADER_SIZE, false), testing::ExitedWithCode(1),
              std::string("^pcmtidy: unable to read fullsize of '") + overstated + "'\n$");
  choose_reading_mode(MAPPED_BLOCKS);
  EXPECT_EXIT(read_block(overstated, HEADER_SIZE, false), testing::ExitedWithCode(1),
              std::string("^pcmtidy: unable to read all of '") + overstated + "'\n$");
  choose_reading_mode(WHOLE_FILE);
}

// A streamed block read into the buffer comes up short; a mapped one faults
// where the file has gone, which the mapping's guard turns into the same
// message.
TEST(BlockReaderStreaming, FileCutShortWhileStreamingEndsTheRun) {
  TempDir dir;
  const std::string path = dir.file("in.wav");
  for (ReadingMode mode : {MAPPED_BLOCKS, READ_BLOCKS}) {
    SCOPED_TRACE(reading_mode_name(mode));
    // Larger than any read-ahead, so the cut is seen by the next read.
    write_file(path, wav_file(frame_bytes(repeat({700, 700}, 100000))));
    choose_reading_mode(mode);
    testing::internal::CaptureStdout();
    read_block(path.c_str(), HEADER_SIZE, false);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(truncate(path.c_str(), 44 + 10), 0);
    EXPECT_EXIT(touch_every_page(read_block(path.c_str(), BLOCK_SIZE, false)),
                testing::ExitedWithCode(1), "^pcmtidy: unable to read all of '" + path + "'\n$");
    reset_reader();
  }
  choose_reading_mode(WHOLE_FILE);
}

}  // namespace
