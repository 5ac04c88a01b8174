// A stand-in for pcmtidy that the batch program's tests put beside a copy
// of it, to show how the batch takes a child that is slow, silent or
// floods its outputs. What it does is read from STAND_IN:
//   "slow"    a file whose name holds "slow" takes two seconds; then as "copy"
//   "copy"    writes an empty copy and says so, as pcmtidy does
//   "silent"  ends with status 0 and writes nothing
//   "flood"   writes 200 MB to each of its outputs and ends with status 4
//   "threads" as "copy", the copy holding PCMTIDY_THREADS ("unset" when unset)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string last_part(const std::string& path) {
  const size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

void flood(std::FILE* stream, char c) {
  const std::vector<char> block(1 << 20, c);
  for (int i = 0; i < 200; ++i) std::fwrite(block.data(), 1, block.size(), stream);
}

}  // namespace

int main(int argc, char** argv) {
  const char* mode_text = std::getenv("STAND_IN");
  const std::string mode = mode_text == nullptr ? "copy" : mode_text;
  if (argc < 2) return 1;
  const std::string name = last_part(argv[1]);
  if (mode == "silent") return 0;
  if (mode == "flood") {
    std::thread errors([] { flood(stderr, 'x'); });
    flood(stdout, 'y');
    errors.join();
    return 4;
  }
  if (mode == "slow" && name.find("slow") != std::string::npos) {
    std::this_thread::sleep_for(std::chrono::seconds(2));
  }
  const std::string copy = name + ".wav";
  std::FILE* out = std::fopen(copy.c_str(), "wb");
  if (out == nullptr) return 2;
  if (mode == "threads") {
    const char* threads = std::getenv("PCMTIDY_THREADS");
    std::fputs(threads == nullptr ? "unset" : threads, out);
  }
  if (std::fclose(out) != 0) return 2;
  std::printf("  wrote '%s'\n", copy.c_str());
  return 0;
}
