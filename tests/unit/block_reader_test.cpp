#include "wav/block_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/fake_memory.h"
#include "support/wav_fixture.h"

namespace {

// Each test leaves the reader closed; the fixture makes sure of it, and picks
// the mode through the stand-in allocator.
class BlockReader : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override { fail_whole_file_allocation = streaming(); }
  void TearDown() override {
    reset_reader();
    fail_whole_file_allocation = false;
  }
  bool streaming() const { return GetParam(); }
  const char* opening_fragment() const { return streaming() ? "  reading.." : "  reading whole.."; }

  TempDir dir;
};

Bytes bytes_of(Block b) { return Bytes(b.data, b.data + b.size); }

// Reads one pass the way the driver does and returns the data blocks' sizes.
std::vector<uint32_t> data_pass(const std::string& path, const Bytes& file, bool final_pass) {
  std::vector<uint32_t> sizes;
  size_t offset = HEADER_SIZE;
  for (Block b; (b = read_block(path.c_str(), BLOCK_SIZE, final_pass)).data != nullptr;) {
    EXPECT_TRUE(std::equal(b.data, b.data + b.size, file.begin() + long(offset)));
    offset += b.size;
    sizes.push_back(b.size);
  }
  EXPECT_EQ(offset, file.size());
  return sizes;
}

TEST_P(BlockReader, TwoPassesDeliverTheFileInOrder) {
  const std::string path = dir.file("in.wav");
  const Bytes file = wav_file(frame_bytes(repeat({1000, -1000}, 10)));
  write_file(path, file);

  testing::internal::CaptureStdout();
  Block header = read_block(path.c_str(), HEADER_SIZE, false);
  EXPECT_EQ(bytes_of(header), Bytes(file.begin(), file.begin() + 44));
  EXPECT_EQ(reader_data_size(), 40u);
  EXPECT_EQ(reader_mode(), streaming() ? MODE_STREAMING : MODE_WHOLE);
  EXPECT_EQ(data_pass(path, file, false), std::vector<uint32_t>{40});
  EXPECT_EQ(reader_mode(), streaming() ? MODE_CLOSED : MODE_REWIND);

  header = read_block(path.c_str(), HEADER_SIZE, true);
  EXPECT_EQ(bytes_of(header), Bytes(file.begin(), file.begin() + 44));
  EXPECT_EQ(data_pass(path, file, true), std::vector<uint32_t>{40});
  EXPECT_EQ(reader_mode(), MODE_CLOSED);
  // Whole-file mode rewinds silently; streaming reopens and says so again.
  std::string expected = opening_fragment();
  if (streaming()) expected += opening_fragment();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
}

TEST_P(BlockReader, HeaderOnlyFileHasAnEmptyDataPass) {
  const std::string path = dir.file("empty.wav");
  const Bytes file = wav_file({});
  write_file(path, file);
  testing::internal::CaptureStdout();
  EXPECT_EQ(read_block(path.c_str(), HEADER_SIZE, false).size, 44u);
  EXPECT_EQ(read_block(path.c_str(), BLOCK_SIZE, false).data, nullptr);
  EXPECT_EQ(bytes_of(read_block(path.c_str(), HEADER_SIZE, true)), file);
  EXPECT_EQ(read_block(path.c_str(), BLOCK_SIZE, true).data, nullptr);
  EXPECT_EQ(reader_mode(), MODE_CLOSED);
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
    EXPECT_EQ(data_pass(path, file, true), c.blocks);
    testing::internal::GetCapturedStdout();
  }
}

TEST_P(BlockReader, ResetReleasesAnOpenFile) {
  const std::string path = dir.file("in.wav");
  write_file(path, wav_file(frame_bytes(repeat({5, 5}, 4))));
  testing::internal::CaptureStdout();
  read_block(path.c_str(), HEADER_SIZE, false);
  reset_reader();
  EXPECT_EQ(reader_mode(), MODE_CLOSED);
  EXPECT_EQ(read_block(path.c_str(), HEADER_SIZE, false).size, 44u);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            std::string(opening_fragment()) + opening_fragment());
}

TEST_P(BlockReader, ReopenSeesAFileThatShrankBetweenPasses) {
  const std::string path = dir.file("in.wav");
  const Bytes file = wav_file(frame_bytes(repeat({700, 700}, 100)));
  write_file(path, file);
  testing::internal::CaptureStdout();
  read_block(path.c_str(), HEADER_SIZE, false);
  data_pass(path, file, false);
  ASSERT_EQ(truncate(path.c_str(), 44 + 40), 0);
  read_block(path.c_str(), HEADER_SIZE, true);
  uint32_t delivered = 0;
  for (Block b; (b = read_block(path.c_str(), BLOCK_SIZE, true)).data != nullptr;)
    delivered += b.size;
  testing::internal::GetCapturedStdout();
  // The in-memory copy still holds all of it; a reopened file holds what is left.
  EXPECT_EQ(delivered, streaming() ? 40u : 400u);
  EXPECT_EQ(reader_data_size(), streaming() ? 40u : 400u);
}

INSTANTIATE_TEST_SUITE_P(Modes, BlockReader, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "Streaming" : "WholeFile";
                         });

// These refusals come before any allocation, so they are the same in both modes.
TEST(BlockReaderRefusals, RefusesWhatCannotBeRead) {
  TempDir dir;
  const std::string missing = dir.file("no such.wav");
  EXPECT_EXIT(read_block(missing.c_str(), HEADER_SIZE, false), testing::ExitedWithCode(1),
              "^pcmtidy: '" + missing + "' does not exist!\n$");

  const std::string sub = dir.file("sub");
  ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
  EXPECT_EXIT(read_block(sub.c_str(), HEADER_SIZE, false), testing::ExitedWithCode(1),
              "^pcmtidy: unable to read '" + sub + "'!\n$");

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

TEST(BlockReaderStreaming, FileCutShortWhileStreamingEndsTheRun) {
  TempDir dir;
  const std::string path = dir.file("in.wav");
  // Larger than any stream buffer, so the cut is seen by the next read.
  write_file(path, wav_file(frame_bytes(repeat({700, 700}, 100000))));
  fail_whole_file_allocation = true;
  testing::internal::CaptureStdout();
  read_block(path.c_str(), HEADER_SIZE, false);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(truncate(path.c_str(), 44 + 10), 0);
  EXPECT_EXIT(read_block(path.c_str(), BLOCK_SIZE, false), testing::ExitedWithCode(1),
              "^pcmtidy: unable to read all of '" + path + "'\n$");
  reset_reader();
  fail_whole_file_allocation = false;
}

}  // namespace
