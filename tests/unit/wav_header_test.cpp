#include "wav/wav_header.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "support/wav_fixture.h"

namespace {

uint32_t check(Bytes header) {
  return check_wav_header(Block{header.data(), uint32_t(header.size())});
}

struct HeaderCase {
  const char* name;
  std::function<void(HeaderFields&)> change;
  uint32_t expected_rate;  // when no refusal message is expected
  const char* refusal;     // die() message, or null
};

TEST(CheckWavHeader, AcceptsOrRefusesInOrderTagFormatChannelsBits) {
  const HeaderCase cases[] = {
      {"canonical", [](HeaderFields&) {}, 44100, nullptr},
      {"other rate", [](HeaderFields& f) { f.rate = 22050; }, 22050, nullptr},
      {"18-byte fmt chunk", [](HeaderFields& f) { f.fmt_size = 18; }, 44100, nullptr},
      {"other chunk before data", [](HeaderFields& f) { f.data_tag = "LIST"; }, 44100, nullptr},
      {"not RIFF", [](HeaderFields& f) { f.riff = "RIFX"; }, 0, nullptr},
      {"not WAVE", [](HeaderFields& f) { f.wave_fmt = "AVI fmt "; }, 0, nullptr},
      {"fmt without space", [](HeaderFields& f) { f.wave_fmt = "WAVEfmtX"; }, 0, nullptr},
      {"rate 0", [](HeaderFields& f) { f.rate = 0; }, 0, nullptr},
      {"tag beats format", [](HeaderFields& f) { f.riff = "riff", f.format = 3; }, 0, nullptr},
      {"float", [](HeaderFields& f) { f.format = 3; }, 0, "pcmtidy: not support compressed format"},
      {"extensible", [](HeaderFields& f) { f.format = 0xFFFE; }, 0,
       "pcmtidy: not support compressed format"},
      {"mono float", [](HeaderFields& f) { f.format = 3, f.channels = 1; }, 0,
       "pcmtidy: not support compressed format"},
      {"mono 8-bit", [](HeaderFields& f) { f.channels = 1, f.bits = 8; }, 0,
       "pcmtidy: support stereo only"},
      {"six channels", [](HeaderFields& f) { f.channels = 6; }, 0, "pcmtidy: support stereo only"},
      {"8-bit stereo", [](HeaderFields& f) { f.bits = 8; }, 0, "pcmtidy: support 16bit only"},
      {"24-bit stereo", [](HeaderFields& f) { f.bits = 24; }, 0, "pcmtidy: support 16bit only"},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    HeaderFields fields;
    c.change(fields);
    Bytes header = header_bytes(fields, 400);
    if (c.refusal != nullptr) {
      EXPECT_EXIT(check(header), testing::ExitedWithCode(1), std::string("^") + c.refusal + "\n$");
    } else {
      EXPECT_EQ(check(header), c.expected_rate);
    }
  }
}

TEST(CheckWavHeader, ShortOrMissingHeaderIsNotAWavFile) {
  Bytes header = header_bytes({}, 0);
  header.pop_back();
  EXPECT_EQ(check(header), 0u);
  EXPECT_EQ(check_wav_header(Block{nullptr, 0}), 0u);
}

uint32_t field(const Bytes& b, size_t offset, int width) {
  uint32_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = v << 8 | b[offset + size_t(i)];
  return v;
}

Bytes written_header(uint32_t rate, uint32_t data_size) {
  std::FILE* f = std::tmpfile();
  write_wav_header(f, rate, data_size);
  long size = std::ftell(f);
  std::rewind(f);
  Bytes out(size_t(size > 0 ? size : 0));
  EXPECT_EQ(std::fread(out.data(), 1, out.size(), f), out.size());
  std::fclose(f);
  return out;
}

TEST(WriteWavHeader, WritesCanonicalFieldsAtTheirOffsets) {
  struct {
    uint32_t rate, size;
  } cases[] = {{44100, 123456}, {22050, 0}, {96000, 0xFFFFFFD0}};
  for (auto c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.size) + " bytes");
    Bytes h = written_header(c.rate, c.size);
    ASSERT_EQ(h.size(), 44u);
    EXPECT_EQ(std::string(h.begin(), h.begin() + 4), "RIFF");
    EXPECT_EQ(field(h, 4, 4), c.size + 36);
    EXPECT_EQ(std::string(h.begin() + 8, h.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(field(h, 16, 4), 16u);
    EXPECT_EQ(field(h, 20, 2), 1u);
    EXPECT_EQ(field(h, 22, 2), 2u);
    EXPECT_EQ(field(h, 24, 4), c.rate);
    EXPECT_EQ(field(h, 28, 4), c.rate * 4);
    EXPECT_EQ(field(h, 32, 2), 4u);
    EXPECT_EQ(field(h, 34, 2), 16u);
    EXPECT_EQ(std::string(h.begin() + 36, h.begin() + 40), "data");
    EXPECT_EQ(field(h, 40, 4), c.size);
  }
}

std::FILE* unbuffered_full_device() {
  std::FILE* f = std::fopen("/dev/full", "wb");
  if (f != nullptr) std::setvbuf(f, nullptr, _IONBF, 0);
  return f;
}

TEST(WriteWavHeader, ShortNumericWriteEndsTheRun) {
  std::FILE* full = unbuffered_full_device();
  if (full == nullptr) GTEST_SKIP() << "no /dev/full here";
  EXPECT_EXIT(write_wav_header(full, 44100, 8), testing::ExitedWithCode(1),
              "^pcmtidy: error occurs in writing an wav file!\n$");
  uint8_t two[2] = {1, 2};
  EXPECT_EXIT(write_exact(two, 2, full), testing::ExitedWithCode(1),
              "^pcmtidy: error occurs in writing an wav file!\n$");
  std::fclose(full);
}

}  // namespace
