/*
 * Checks how a WAV header is read and written. Files are built in memory from chunks and handed to
 * the header check through a callback that finds the current file in a shared pointer, so that
 * pointer must be set before each check. A file that is no WAV file comes back with rate 0, while
 * one in an unsupported format ends the process with a message, so those cases run as death tests.
 * Written headers are read back from a temporary stream and compared field by field.
 */
#include "wav/wav_header.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "support/wav_fixture.h"

namespace {

// The file being checked, read the way the reader does: nothing outside it.
const Bytes* source_file = nullptr;

Block source_bytes(uint64_t offset, uint32_t count) {
  // The check may ask for at most PEEK_MAX bytes at a time, even where a chunk claims to be far
  // larger.
  EXPECT_LE(count, PEEK_MAX);
  // The first test keeps the subtraction from wrapping, and comparing with the bytes that are left
  // avoids offset + count, which could wrap for an offset taken from a huge 64-bit size.
  if (offset > source_file->size() || count > source_file->size() - offset)
    return Block{nullptr, 0};
  return Block{source_file->data() + offset, count};
}

// The callback receives only an offset and a count, so the file reaches it through source_file.
// The pointer is left set afterwards, but is used only during the check, so `file` need not live
// longer than this call.
WavLayout layout_of(const Bytes& file) {
  source_file = &file;
  return check_wav_header(file.size(), source_bytes);
}

Bytes concat_bytes(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Ten frames of sound, the same in every layout.
const Bytes AUDIO =
    frame_bytes(concat({repeat({0, 0}, 2), repeat({9000, -9000}, 6), repeat({0, 0}, 2)}));
// PCM must stay above FMT, which is built from it: objects at namespace scope in one file are
// initialized in the order they are written.
const HeaderFields PCM;
const Bytes FMT = chunk("fmt ", format_body(PCM));

// Offsets are in bytes from the start of the file, and audio_end is one past the last byte of
// audio.
struct LayoutCase {
  const char* name;
  Bytes file;
  uint32_t rate, audio_start, audio_end;  // rate 0: not a WAV file
};

TEST(CheckWavHeader, FindsTheFormatAndTheAudioInEveryLayout) {
  const uint32_t n = uint32_t(AUDIO.size());
  // A chunk takes 8 bytes more than its body, so this one takes 34. Placed before the data it
  // moves the audio to 12 (RIFF header) + 24 (fmt) + 34 + 8 (data header) = 78.
  const Bytes list26 = chunk("LIST", Bytes(26, 'i'));
  const Bytes list56 = chunk("LIST", Bytes(56, 'i'));
  const Bytes bext = chunk("bext", Bytes(602, 'b'));
  const Bytes junk = chunk("JUNK", Bytes(28, 0));
  // One byte short of whole frames: 39 bytes. The audio is expected to end after them, so the pad
  // byte that follows is not counted as sound.
  const Bytes odd_audio(AUDIO.begin(), AUDIO.end() - 1);
  const Bytes HEADER = header_bytes(PCM, 0);
  Bytes unpadded_tail = concat_bytes({wav_file(AUDIO), chunk("LIST", Bytes(3, 'i'))});
  // Drops the pad byte that chunk() adds after an odd body. The chunk's 3 bytes then end exactly
  // at the end of the file, and it must still be taken for a chunk and not for audio.
  unpadded_tail.pop_back();
  HeaderFields max_rate;
  // The highest rate accepted: at 4 bytes a frame it gives 0xFFFFFFFC bytes per second, which
  // still fits in 32 bits. One more gives 2^32, which does not.
  max_rate.rate = 0x3FFFFFFF;
  HeaderFields too_fast;
  too_fast.rate = 0x40000000;
  HeaderFields zero_rate;
  zero_rate.rate = 0;
  HeaderFields other;
  other.rate = 8000;
  // The cases pin down when the data size is believed. A nonzero size that ends inside the file
  // holds if what follows reads as chunks with printable ids that stay within the file. Otherwise
  // the audio runs to the end of the file, as it does for a size of 0 even with a proper chunk
  // behind it: with the 34-byte LIST the end is 44 + 40 + 34 = 118.
  const LayoutCase cases[] = {
      {"canonical", wav_file(AUDIO), 44100, 44, 44 + n},
      {"canonical, data size 0", concat_bytes({header_bytes(PCM, 0), AUDIO}), 44100, 44, 44 + n},
      {"canonical, data size 0xFFFFFFFF", concat_bytes({header_bytes(PCM, 0xFFFFFFFF), AUDIO}),
       44100, 44, 44 + n},
      {"canonical, stale size followed by audio",
       concat_bytes({header_bytes(PCM, 8), AUDIO}), 44100, 44, 44 + n},
      {"canonical with a fmt size field of 18", concat_bytes({header_bytes([] {
         HeaderFields f;
         // Only the size field changes; the body keeps its 16 bytes. The data chunk is still at
         // 36, while stepping by the field would lead to 20 + 18 = 38, so the audio must be found
         // at its canonical place.
         f.fmt_size = 18;
         return f;
       }(), n), AUDIO}), 44100, 44, 44 + n},
      {"canonical, then a LIST chunk", concat_bytes({wav_file(AUDIO), list26}), 44100, 44, 44 + n},
      {"LIST of 26 before data", riff({FMT, list26, chunk("data", AUDIO)}), 44100, 78, 78 + n},
      {"LIST of 56 before data", riff({FMT, list56, chunk("data", AUDIO)}), 44100, 108, 108 + n},
      {"bext and LIST before data", riff({bext, FMT, list26, chunk("data", AUDIO)}), 44100,
       12 + 610 + 24 + 34 + 8, 12 + 610 + 24 + 34 + 8 + n},
      {"JUNK before fmt", riff({junk, FMT, chunk("data", AUDIO)}), 44100, 80, 80 + n},
      {"18-byte fmt", riff({chunk("fmt ", format_body(PCM, 2)), chunk("data", AUDIO)}), 44100, 46,
       46 + n},
      {"odd-sized chunk before data is padded",
       riff({FMT, chunk("note", Bytes(5, 'x')), chunk("data", AUDIO)}), 44100, 58, 58 + n},
      {"extensible PCM", riff({chunk("fmt ", extensible_format_body(PCM, PCM_SUBFORMAT)),
                               chunk("data", AUDIO)}),
       44100, 68, 68 + n},
      {"a second fmt chunk is skipped",
       riff({FMT, chunk("fmt ", format_body(other)), chunk("data", AUDIO)}), 44100, 68, 68 + n},
      {"LIST after data", riff({FMT, chunk("data", AUDIO), list26}), 44100, 44, 44 + n},
      {"odd data, pad byte, then LIST", riff({FMT, chunk("data", odd_audio), list26}), 44100, 44,
       44 + n - 1},
      {"odd data, pad byte at the end", riff({FMT, chunk("data", odd_audio)}), 44100, 44,
       44 + n - 1},
      {"odd data without its pad byte", concat_bytes({header_bytes(PCM, n - 1), odd_audio}), 44100,
       44, 44 + n - 1},
      {"trailing odd chunk without its pad byte", unpadded_tail, 44100, 44, 44 + n},
      {"data size 0 with a chunk after: the chunk is audio",
       concat_bytes({header_bytes(PCM, 0), AUDIO, list26}), 44100, 44, 44 + n + 34},
      {"trailing bytes that are not chunks stay audio",
       concat_bytes({wav_file(AUDIO), Bytes{'L', 'I', 'S', 'T', 1, 0}}), 44100, 44, 44 + n + 6},
      {"trailing chunk id not printable", concat_bytes({wav_file(AUDIO), chunk("LI\x01T", {})}),
       44100, 44, 44 + n + 8},
      {"trailing chunk running past the end",
       concat_bytes({wav_file(AUDIO), chunk("LIST", Bytes(4, 'i'), 5)}), 44100, 44, 44 + n + 12},
      {"data size past the end", concat_bytes({header_bytes(PCM, n + 4), AUDIO}), 44100, 44,
       44 + n},
      {"walk fails, WAVEfmt at 8: everything after 44 is audio",
       concat_bytes({Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'},
                     chunk("fmt ", format_body(PCM, 4), 20), Bytes{'d', 'a'}, AUDIO}),
       44100, 44, 42 + n},
      {"fmt size past the end, WAVEfmt at 8",
       concat_bytes({Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'},
                     chunk("fmt ", format_body(PCM), 1000), chunk("LIST", Bytes(4, 'i')), AUDIO}),
       44100, 44, 48 + n},
      {"empty data chunk as the file's last 8 bytes",
       riff({FMT, chunk("LIST", Bytes(8, 'i')), chunk("data", {})}), 44100, 60, 60},
      {"RF64, data size in ds64", rf64({FMT, chunk("data", AUDIO, 0xFFFFFFFF)}, n), 44100, 80,
       80 + n},
      {"BW64, data size in ds64", rf64({FMT, chunk("data", AUDIO, 0xFFFFFFFF)}, n, "BW64"), 44100,
       80, 80 + n},
      {"RF64 with a LIST before and after data",
       rf64({FMT, list26, chunk("data", AUDIO, 0xFFFFFFFF), list56}, n), 44100, 114, 114 + n},
      {"RF64, the data chunk's own size counts when it is not 0xFFFFFFFF",
       rf64({FMT, chunk("data", AUDIO), list26}, n + 1000), 44100, 80, 80 + n},
      {"RF64, data size in ds64 past the end", rf64({FMT, chunk("data", AUDIO, 0xFFFFFFFF)}, 1u << 31),
       44100, 80, 80 + n},
      {"RF64, data size in ds64 that cannot be", rf64({FMT, chunk("data", AUDIO, 0xFFFFFFFF)},
       ~uint64_t{0}), 44100, 80, 80 + n},
      {"RF64, data size 0 in ds64: the audio runs to the end",
       rf64({FMT, chunk("data", AUDIO, 0xFFFFFFFF), list26}, 0), 44100, 80, 80 + n + 34},
      {"RF64 without ds64", [] {
         Bytes f = riff({FMT, chunk("data", AUDIO)});
         // Only the id changes. Without a ds64 chunk the file is refused, although its data chunk
         // has a usable size of its own.
         std::copy_n("RF64", 4, f.begin());
         return f;
       }(), 0, 0, 0},
      {"RF64 with a ds64 of 16 bytes", [&] {
         Bytes f = rf64({FMT, chunk("data", AUDIO, 0xFFFFFFFF)}, n);
         // The ds64 chunk comes first, at 12, so its size field starts at 16. This sets the low
         // byte, turning the 28 bytes of the body into a claimed 16.
         f[16] = 16;
         return f;
       }(), 0, 0, 0},
      {"RF64 without a data chunk", rf64({FMT, list26}, n), 0, 0, 0},
      {"no data chunk, not WAVEfmt at 8", riff({junk, FMT, list26}), 0, 0, 0},
      {"data before fmt", riff({junk, chunk("data", AUDIO), FMT}), 0, 0, 0},
      {"fmt under 16 bytes", riff({junk, chunk("fmt ", Bytes(14, 0)), chunk("data", AUDIO)}), 0, 0,
       0},
      {"chunk header past the end", concat_bytes({riff({junk, FMT}), Bytes{'d', 'a', 't'}}), 0, 0,
       0},
      {"not RIFF", [] {
         HeaderFields f;
         f.riff = "RIFX";
         return wav_file(AUDIO, f);
       }(), 0, 0, 0},
      {"not WAVE", [] {
         HeaderFields f;
         f.wave_fmt = "AVI fmt ";
         return wav_file(AUDIO, f);
       }(), 0, 0, 0},
      {"shorter than a header", Bytes(HEADER.begin(), HEADER.end() - 1), 0, 0, 0},
      {"rate 0", wav_file(AUDIO, zero_rate), 0, 0, 0},
      {"rate 0x40000000", wav_file(AUDIO, too_fast), 0, 0, 0},
      {"rate 0x3FFFFFFF", wav_file(AUDIO, max_rate), 0x3FFFFFFF, 44, 44 + n},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    WavLayout got = layout_of(c.file);
    EXPECT_EQ(got.rate, c.rate);
    // For a refused file only the rate has a meaning; the audio offsets are not checked.
    if (c.rate != 0) {
      EXPECT_EQ(got.audio_start, c.audio_start);
      EXPECT_EQ(got.audio_end, c.audio_end);
      // Holds even where the header claims more than there is, up to the ds64 size of 2^64 - 1.
      EXPECT_LE(got.audio_end, c.file.size());
    }
  }
}

struct RefusalCase {
  const char* name;
  Bytes file;
  const char* refusal;
};

// A file with several faults shows the order: mono float is refused for its format, and mono 8-bit
// for its channels. In an extensible header the subformat settles the format, and then channels
// and bits are checked as usual.
TEST(CheckWavHeader, RefusesInOrderFormatChannelsBits) {
  auto fields = [](uint16_t format, uint16_t channels, uint16_t bits) {
    HeaderFields f;
    f.format = format;
    f.channels = channels;
    f.bits = bits;
    return f;
  };
  const char* compressed = "pcmtidy: not support compressed format";
  const char* stereo = "pcmtidy: support stereo only";
  const char* bits16 = "pcmtidy: support 16bit only";
  const RefusalCase cases[] = {
      {"float", wav_file(AUDIO, fields(3, 2, 16)), compressed},
      {"mono float", wav_file(AUDIO, fields(3, 1, 32)), compressed},
      {"float with rate 0",
       [&] {
         HeaderFields f = fields(3, 2, 16);
         // A rate of 0 alone would give the quiet answer "not a WAV file"; the message expected
         // here shows that the format is judged before the rate.
         f.rate = 0;
         return wav_file(AUDIO, f);
       }(),
       compressed},
      {"mono 8-bit", wav_file(AUDIO, fields(1, 1, 8)), stereo},
      {"six channels", wav_file(AUDIO, fields(1, 6, 16)), stereo},
      {"8-bit stereo", wav_file(AUDIO, fields(1, 2, 8)), bits16},
      {"24-bit stereo", wav_file(AUDIO, fields(1, 2, 24)), bits16},
      {"extensible in the canonical place", wav_file(AUDIO, fields(0xFFFE, 2, 16)), compressed},
      {"extensible float",
       riff({chunk("fmt ", extensible_format_body(PCM, FLOAT_SUBFORMAT)), chunk("data", AUDIO)}),
       compressed},
      {"extensible PCM in a 39-byte chunk",
       [] {
         Bytes body = extensible_format_body(PCM, PCM_SUBFORMAT);
         // The extensible body is 40 bytes long. With 39 the subformat is incomplete, so the file
         // is refused as compressed although the bytes that remain are those of PCM.
         body.pop_back();
         return riff({chunk("fmt ", body), chunk("data", AUDIO)});
       }(),
       compressed},
      {"extensible 24-bit",
       riff({chunk("fmt ", extensible_format_body(fields(1, 2, 24), PCM_SUBFORMAT)),
             chunk("data", AUDIO)}),
       bits16},
      {"extensible mono",
       riff({chunk("fmt ", extensible_format_body(fields(1, 1, 16), PCM_SUBFORMAT)),
             chunk("data", AUDIO)}),
       stereo},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The check exits, so it runs in a child process and the table goes on to the next case. The
    // anchors require the message to be all that reaches stderr.
    EXPECT_EXIT(layout_of(c.file), testing::ExitedWithCode(1),
                std::string("^") + c.refusal + "\n$");
  }
}

// Reads a little-endian number of up to 4 bytes, starting from its last byte: 44 AC 00 00 gives
// 0xAC44 = 44100. The caller must make sure that offset + width lies within b.
uint32_t field(const Bytes& b, size_t offset, int width) {
  uint32_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = v << 8 | b[offset + size_t(i)];
  return v;
}

Bytes written_header(uint32_t rate, uint32_t data_size) {
  std::FILE* f = std::tmpfile();
  write_wav_header(f, rate, data_size);
  // The position after writing is the number of bytes written. ftell gives -1 on failure, which
  // becomes an empty result below.
  long size = std::ftell(f);
  // Besides going back to the start, this is the repositioning that a stream needs between writing
  // and reading.
  std::rewind(f);
  Bytes out(size_t(size > 0 ? size : 0));
  EXPECT_EQ(std::fread(out.data(), 1, out.size(), f), out.size());
  std::fclose(f);
  return out;
}

TEST(WriteWavHeader, WritesCanonicalFieldsAtTheirOffsets) {
  // The largest size leaves room for the 36 bytes that the RIFF size adds: 0xFFFFFFD0 + 36 =
  // 0xFFFFFFF4, still within 32 bits.
  struct {
    uint32_t rate, size;
  } cases[] = {{44100, 123456}, {22050, 0}, {96000, 0xFFFFFFD0}};
  for (auto c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.size) + " bytes");
    Bytes h = written_header(c.rate, c.size);
    // Stops the test on a short header, since the checks below read up to byte 43.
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

// Every write to this device fails for lack of space. Without a buffer the failure shows in the
// write itself; with one, it would appear only when the buffer is flushed. Returns null where the
// device does not exist.
std::FILE* unbuffered_full_device() {
  std::FILE* f = std::fopen("/dev/full", "wb");
  if (f != nullptr) std::setvbuf(f, nullptr, _IONBF, 0);
  return f;
}

TEST(WriteWavHeader, ShortNumericWriteEndsTheRun) {
  std::FILE* full = unbuffered_full_device();
  if (full == nullptr) GTEST_SKIP() << "no /dev/full here";
  // The exit happens in a child process, so the stream is still open here for the second check.
  EXPECT_EXIT(write_wav_header(full, 44100, 8), testing::ExitedWithCode(1),
              "^pcmtidy: error occurs in writing an wav file!\n$");
  uint8_t two[2] = {1, 2};
  EXPECT_EXIT(write_exact(two, 2, full), testing::ExitedWithCode(1),
              "^pcmtidy: error occurs in writing an wav file!\n$");
  std::fclose(full);
}

}  // namespace
