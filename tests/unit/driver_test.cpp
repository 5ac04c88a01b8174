#include "cli/driver.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/gain_tables.h"
#include "support/reading_modes.h"
#include "support/wav_fixture.h"
#include "wav/block_reader.h"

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

// The files in `dir`, by name.
std::vector<std::string> files_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Every reading mode: the whole file at hand (mapped), streamed in mapped
// blocks, and streamed through the reader's buffer; each with a loud input
// (trimmed only: its kept bytes are read into the pieces) and a quiet one
// (scaled through the table: held whole, it goes through write_kept_span).
struct Output {
  ReadingMode mode;
  bool quiet;
};

class WriteOutput : public testing::TestWithParam<Output> {
 protected:
  void SetUp() override {
    choose_reading_mode(GetParam().mode);
    write_file(input, original);
  }
  void TearDown() override {
    reset_reader();
    choose_reading_mode(WHOLE_FILE);
  }
  // The first pass, with its progress text swallowed.
  Analysis analyse() {
    testing::internal::CaptureStdout();
    Analysis a = analyse_input(input.c_str());
    testing::internal::GetCapturedStdout();
    return a;
  }
  void write(const Analysis& a) {
    testing::internal::CaptureStdout();
    write_output(input.c_str(), output.c_str(), a.rate, kept_range(a.scan), gain());
    testing::internal::GetCapturedStdout();
  }
  // For a death test's child, which ends inside the call: its progress text
  // goes nowhere, and no capture is left open (its file would stay behind).
  void write_and_end(const Analysis& a) {
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
    write_output(input.c_str(), output.c_str(), a.rate, kept_range(a.scan), gain());
  }
  const GainTable* gain() const { return GetParam().quiet ? table.get() : nullptr; }

  static constexpr int16_t LEVEL_LOUD = 30000, LEVEL_QUIET = 20000;
  const int16_t level = GetParam().quiet ? LEVEL_QUIET : LEVEL_LOUD;
  const std::unique_ptr<GainTable> table = table_for(LEVEL_QUIET);
  TempDir dir;
  const std::string input = dir.file("in.wav");
  const std::string output = dir.file("in.wav.wav");
  // Ten silent frames, then 100,000 sounding ones, in 400 kB: more than a page.
  const Bytes original =
      wav_file(frame_bytes(concat({repeat({0, 0}, 10), repeat({level, 1}, 100000)})));
  const Bytes kept_samples = frame_bytes(repeat({level, 1}, 100000));
  const Bytes copy =
      wav_file(GetParam().quiet ? through_table(table->entry, kept_samples) : kept_samples);
};

TEST_P(WriteOutput, WritesTheKeptRangeAndLeavesNoTemporaryFile) {
  Analysis a = analyse();
  ASSERT_EQ(kept_range(a.scan).start, 40u);
  write(a);
  EXPECT_EQ(read_file(output), copy);
  EXPECT_EQ(files_in(dir.file("")), (std::vector<std::string>{"in.wav", "in.wav.wav"}));
}

TEST_P(WriteOutput, InputThatShrankBeforeTheSecondPassEndsTheRun) {
  // Cut to a size inside the last page of the mapping, and well before it.
  for (uint32_t left : {uint32_t(original.size() - 40), 44u + 200}) {
    SCOPED_TRACE(left);
    write_file(input, original);
    Analysis a = analyse();
    ASSERT_EQ(truncate(input.c_str(), left), 0);
    EXPECT_EXIT(write_and_end(a), testing::ExitedWithCode(1),
                "^pcmtidy: unable to read all of '" + input + "'\n$");
    // The death test's copy of the run removed its temporary file.
    EXPECT_EQ(files_in(dir.file("")), std::vector<std::string>{"in.wav"});
    reset_reader();
  }
}

TEST_P(WriteOutput, FileRenamedOverTheInputBetweenThePassesIsNotRead) {
  Analysis a = analyse();
  const std::string other = dir.file("other.wav");
  write_file(other, wav_file(frame_bytes(repeat({1234, 1234}, 100010))));
  ASSERT_EQ(a.scan.peak, level);
  ASSERT_EQ(rename(other.c_str(), input.c_str()), 0);
  write(a);
  EXPECT_EQ(read_file(output), copy);
}

TEST_P(WriteOutput, RefusesToOverwriteTheInput) {
  ASSERT_EQ(symlink(input.c_str(), output.c_str()), 0);
  Analysis a = analyse();
  EXPECT_EXIT(write_and_end(a), testing::ExitedWithCode(1),
              "^pcmtidy: '" + output + "' would overwrite the input file\n$");
  EXPECT_EQ(read_file(input), original);
}

INSTANTIATE_TEST_SUITE_P(Modes, WriteOutput,
                         testing::Values(Output{WHOLE_FILE, false}, Output{MAPPED_BLOCKS, false},
                                         Output{READ_BLOCKS, false}, Output{WHOLE_FILE, true},
                                         Output{MAPPED_BLOCKS, true}, Output{READ_BLOCKS, true}),
                         [](const testing::TestParamInfo<Output>& info) {
                           return std::string(reading_mode_name(info.param.mode)) +
                                  (info.param.quiet ? "Quiet" : "Loud");
                         });

}  // namespace
