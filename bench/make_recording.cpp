// Writes a deterministic 16-bit stereo PCM recording: digital silence, then
// summed tones with noise, then digital silence. Used for the example file
// and the benchmark.
//
//   make_recording OUT [--peak P] [--seconds S | --bytes N] [--rate R]
//                      [--lead S] [--tail S] [--late F]
//
// The sound part is S seconds long (or sized so that the whole sample data is
// about N bytes); its largest sample is P (default 16000), in its first frame,
// or with --late F in the frame at the fraction F of the sound part (0 to
// 1), the sound before it at half the level: a loud recording whose level is
// reached late.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void put32(std::FILE* f, uint32_t v) {
  const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  std::fwrite(b, 1, 4, f);
}

void put16(std::FILE* f, uint16_t v) {
  const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
  std::fwrite(b, 1, 2, f);
}

[[noreturn]] void usage() {
  std::fputs(
      "usage: make_recording OUT [--peak P] [--seconds S | --bytes N] [--rate R] [--lead S] "
      "[--tail S] [--late F]\n",
      stderr);
  std::exit(2);
}

// Phase-accumulator oscillators over one sine table: fast and exactly repeatable.
constexpr int TABLE_BITS = 12;
constexpr double PI = 3.14159265358979323846;

struct Tone {
  uint32_t phase;
  uint32_t step;
  double weight;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) usage();
  const char* out_path = argv[1];
  double peak = 16000;
  double seconds = 2;
  double bytes = 0;
  double rate = 44100;
  double lead = 2;
  double tail = 3;
  double late = -1;
  for (int i = 2; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    double value = std::strtod(argv[i + 1], nullptr);
    if (flag == "--peak") {
      peak = value;
    } else if (flag == "--seconds") {
      seconds = value;
    } else if (flag == "--bytes") {
      bytes = value;
    } else if (flag == "--rate") {
      rate = value;
    } else if (flag == "--lead") {
      lead = value;
    } else if (flag == "--tail") {
      tail = value;
    } else if (flag == "--late") {
      late = value;
    } else {
      usage();
    }
  }
  if (argc % 2 != 0 || peak < 3 || peak > 32767 || rate < 1 || late > 1) usage();

  const uint64_t lead_frames = uint64_t(lead * rate);
  const uint64_t tail_frames = uint64_t(tail * rate);
  uint64_t sound_frames = uint64_t(seconds * rate);
  if (bytes > 0) {
    uint64_t total = uint64_t(bytes) / 4;
    sound_frames = total > lead_frames + tail_frames ? total - lead_frames - tail_frames : 1;
  }
  const uint64_t frames = lead_frames + sound_frames + tail_frames;
  const uint64_t peak_frame =
      lead_frames + (late > 0 ? uint64_t(late * double(sound_frames - 1)) : 0);
  if (frames * 4 + 44 > 0xFFFFFFFFull) {
    std::fputs("make_recording: too long for a WAV file\n", stderr);
    return 2;
  }

  std::FILE* out = std::fopen(out_path, "wb");
  if (out == nullptr) {
    std::perror(out_path);
    return 1;
  }
  const uint32_t data_size = uint32_t(frames * 4);
  std::fwrite("RIFF", 1, 4, out);
  put32(out, data_size + 36);
  std::fwrite("WAVEfmt ", 1, 8, out);
  put32(out, 16);
  put16(out, 1);
  put16(out, 2);
  put32(out, uint32_t(rate));
  put32(out, uint32_t(rate) * 4);
  put16(out, 4);
  put16(out, 16);
  std::fwrite("data", 1, 4, out);
  put32(out, data_size);

  std::vector<double> sine(1u << TABLE_BITS);
  for (size_t i = 0; i < sine.size(); ++i)
    sine[i] = std::sin(2 * PI * double(i) / double(sine.size()));
  auto step_for = [&](double hz) { return uint32_t(hz / rate * 4294967296.0); };
  Tone left[] = {
      {0, step_for(220.0), 0.45}, {0, step_for(331.3), 0.25}, {0, step_for(1447.0), 0.1}};
  Tone right[] = {
      {1u << 30, step_for(220.0), 0.4}, {0, step_for(277.2), 0.3}, {0, step_for(2011.0), 0.1}};
  // The tones and noise add up to at most 0.9 + 0.1; the first sound frame is
  // set to the exact peak so the recording's level is known.
  uint32_t noise = 0x12345678;
  auto sample = [&](Tone* tones, double level) {
    double v = 0;
    for (int t = 0; t < 3; ++t) {
      v += tones[t].weight * sine[tones[t].phase >> (32 - TABLE_BITS)];
      tones[t].phase += tones[t].step;
    }
    noise = noise * 1664525u + 1013904223u;
    v += 0.1 * (double(noise >> 8) / double(1u << 24) * 2 - 1);
    return int16_t(std::lround(v * 0.99 * level));
  };

  std::vector<uint8_t> chunk(1 << 20);
  uint64_t written = 0;
  while (written < frames) {
    size_t n = 0;
    for (; n < chunk.size() / 4 && written < frames; ++n, ++written) {
      int16_t l = 0;
      int16_t r = 0;
      if (written >= lead_frames && written < lead_frames + sound_frames) {
        const double level = written < peak_frame ? peak / 2 : peak;
        l = sample(left, level);
        r = sample(right, level);
        if (written == peak_frame) l = int16_t(peak);
      }
      uint8_t* p = chunk.data() + 4 * n;
      p[0] = uint8_t(uint16_t(l));
      p[1] = uint8_t(uint16_t(l) >> 8);
      p[2] = uint8_t(uint16_t(r));
      p[3] = uint8_t(uint16_t(r) >> 8);
    }
    if (std::fwrite(chunk.data(), 1, n * 4, out) != n * 4) {
      std::perror(out_path);
      return 1;
    }
  }
  if (std::fclose(out) != 0) {
    std::perror(out_path);
    return 1;
  }
  return 0;
}
