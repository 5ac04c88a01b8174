#include "cli/driver.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "level/level_scan.h"
#include "support/fake_memory.h"
#include "support/wav_fixture.h"
#include "wav/block_reader.h"
#include "wav/wav_header.h"

namespace {

TEST(BaseName, TakesTheTextAfterTheLastSeparatorOfEitherKind) {
  struct {
    const char* path;
    const char* base;
  } cases[] = {
      {"take1.wav", "take1.wav"},
      {"rec/take2", "take2"},
      {"C:\\rec\\take1.wav", "take1.wav"},
      {"a/b\\c/d\\e.wav", "e.wav"},
      {"a\\b/c.wav", "c.wav"},
      {"/abs/path/x.wav", "x.wav"},
      {"dir/", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string text = c.path;
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    EXPECT_STREQ(base_name(buffer.data()), c.base);
  }
}

// Runs the analysis pass the way the driver does and returns the kept range.
KeptRange first_pass(const std::string& path, uint32_t* rate) {
  *rate = check_wav_header(read_block(path.c_str(), HEADER_SIZE, false));
  ScanState scan;
  for (Block b; (b = read_block(path.c_str(), BLOCK_SIZE, false)).data != nullptr;) {
    scan_block(scan, b, *rate);
  }
  return kept_range(scan);
}

class WriteOutput : public testing::Test {
 protected:
  void SetUp() override {
    write_file(input, wav_file(frame_bytes(concat({repeat({0, 0}, 10), repeat({30000, 1}, 100)}))));
  }
  void TearDown() override {
    reset_reader();
    fail_whole_file_allocation = false;
  }
  TempDir dir;
  const std::string input = dir.file("in.wav");
  const std::string output = dir.file("in.wav.wav");
};

TEST_F(WriteOutput, InputThatShrankBeforeTheSecondStreamingPassEndsTheRun) {
  fail_whole_file_allocation = true;
  testing::internal::CaptureStdout();
  uint32_t rate = 0;
  KeptRange kept = first_pass(input, &rate);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(kept.start, 40u);
  ASSERT_EQ(kept.end, 440u);
  ASSERT_EQ(truncate(input.c_str(), 44 + 200), 0);
  EXPECT_EXIT(write_output(input.c_str(), output.c_str(), rate, kept, nullptr),
              testing::ExitedWithCode(1), "^pcmtidy: unable to read all of '" + input + "'\n$");
}

TEST_F(WriteOutput, WholeFileCopySurvivesTheInputShrinking) {
  testing::internal::CaptureStdout();
  uint32_t rate = 0;
  KeptRange kept = first_pass(input, &rate);
  ASSERT_EQ(truncate(input.c_str(), 44 + 200), 0);
  write_output(input.c_str(), output.c_str(), rate, kept, nullptr);
  testing::internal::GetCapturedStdout();
  Bytes expected = wav_file(frame_bytes(repeat({30000, 1}, 100)), HeaderFields{});
  EXPECT_EQ(read_file(output), expected);
}

TEST_F(WriteOutput, RefusesToOverwriteTheInput) {
  ASSERT_EQ(symlink(input.c_str(), output.c_str()), 0);
  const Bytes before = read_file(input);
  testing::internal::CaptureStdout();
  uint32_t rate = 0;
  KeptRange kept = first_pass(input, &rate);
  testing::internal::GetCapturedStdout();
  EXPECT_EXIT(write_output(input.c_str(), output.c_str(), rate, kept, nullptr),
              testing::ExitedWithCode(1),
              "^pcmtidy: '" + output + "' would overwrite the input file\n$");
  EXPECT_EQ(read_file(input), before);
}

}  // namespace
