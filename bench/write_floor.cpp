// What writing a copy costs on this machine, with nothing else to do: writes
// SIZE bytes to OUT from memory that is already touched, 44 bytes of header
// first and then the rest from a buffer whose offset within a page matches
// the bytes' place in the file, in writes of pcmtidy's piece size for that
// size, as pcmtidy writes its copy. The buffer is one piece, written again and again, as pcmtidy
// reuses its pieces: a buffer of the copy's size would need as much fresh memory again as the
// copy's own pages, which some machines give slowly. With
// --reserve the file's room is reserved first (fallocate), as pcmtidy does.
// Prints the seconds from the open to the checked close.
//
//   write_floor OUT SIZE [--reserve]
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "block.h"
#include "page_placement.h"
#include "wav/piece_writer.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: write_floor OUT SIZE [--reserve]\n", stderr);
    return 2;
  }
  const size_t size = std::strtoull(argv[2], nullptr, 10);
  const bool reserve = argc > 3 && std::strcmp(argv[3], "--reserve") == 0;
  // The tool's own sizes, so that the floor writes as the tool does.
  constexpr size_t HEADER = HEADER_SIZE;
  const size_t piece = piece_size_for(size);
  std::vector<uint8_t> memory(piece + PAGE, 1);  // touched, every page
  const uint8_t* data = first_page_boundary(memory.data());
  const auto start = std::chrono::steady_clock::now();
  int fd = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) return 1;
  if (reserve && fallocate(fd, 0, 0, off_t(size)) != 0) return 1;
  size_t done = 0;
  while (done < size) {
    size_t n = done == 0 ? HEADER : piece - done % piece;
    if (n > size - done) n = size - done;
    // At its place in the file, within a page.
    ssize_t got = write(fd, data + done % piece, n);
    if (got <= 0) return 1;
    done += size_t(got);
  }
  if (close(fd) != 0) return 1;
  const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
  std::printf("%.6f\n", seconds.count());
  return 0;
}
