#include "platform/input_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/file_cache.h"
#include "support/wav_fixture.h"

namespace {

// A file of numbered bytes (each telling where it lies), opened as the
// reader opens its input; closed with the object.
struct OpenFile {
  explicit OpenFile(size_t size) : bytes(size) {
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7 + i / 4093);
    write_file(path, bytes);
    EXPECT_EQ(open_input_file(path.c_str(), &file), OPEN_OK);
  }
  ~OpenFile() {
    unmap_input(&view);
    close_input_file(&file);
  }
  bool map(uint64_t offset, uint64_t size) {
    return map_input(file, offset, size, "pcmtidy: unable to read all\n", &view);
  }
  bool shows(uint64_t offset, uint64_t size) const {
    return std::equal(view.data, view.data + size, bytes.begin() + long(offset));
  }

  TempDir dir;
  const std::string path = dir.file("in.wav");
  Bytes bytes;
  InputFile file;
  InputView view;
};

// A file not in the cache is read into it before its mapping is read, in
// every part asked for that is not there, wherever in the view that part
// lies (a whole-file view is fetched a block at a time); the rest is left
// alone, and the bytes are the file's.
TEST(FetchInput, BringsWhatIsNotInTheFileCacheIntoIt) {
  OpenFile f(8 * 1024 * 1024 + 4000);
  ASSERT_TRUE(f.map(0, f.bytes.size()));
  if (bytes_asked_to_read() == UINT64_MAX) GTEST_SKIP() << "no read counts here";
  if (!drop_from_file_cache(f.path)) GTEST_SKIP() << "the file's pages stay in the cache here";
  const uint64_t offset = 5 * 1024 * 1024 + 12345, size = f.bytes.size() - offset - 100;
  // Not in the cache: every page asked for is there once it returns (read
  // by it, or by the system's read-ahead of its reads), and nothing before.
  uint64_t before = bytes_asked_to_read();
  fetch_input(f.file, f.view.data + offset, offset, size);
  EXPECT_GT(bytes_asked_to_read() - before, 1024u * 1024);
  const size_t pages = (offset % 4096 + size + 4095) / 4096;
  EXPECT_EQ(resident_pages(f.view.data + offset, size), pages);
  EXPECT_EQ(resident_pages(f.view.data, 1024 * 1024), 0U);
  EXPECT_TRUE(f.shows(0, f.bytes.size()));
  // In the cache now: only the probes read, a byte each.
  before = bytes_asked_to_read();
  fetch_input(f.file, f.view.data + offset, offset, size);
  EXPECT_LT(bytes_asked_to_read() - before, 4096u);
}

// One block after another, as a streamed file is mapped (each in the
// address space of the first: the end-to-end memory sweep shows that part):
// each view shows its own bytes, and a range past the file leaves none.
TEST(MapInput, MapsEachRangeAnew) {
  OpenFile f(3 * 1024 * 1024 + 777);
  for (uint64_t offset :
       {uint64_t{44}, uint64_t{44 + 1024 * 1024}, uint64_t{44 + 2 * 1024 * 1024}}) {
    SCOPED_TRACE(offset);
    const uint64_t size = std::min<uint64_t>(1024 * 1024, f.bytes.size() - offset);
    ASSERT_TRUE(f.map(offset, size));
    EXPECT_TRUE(f.shows(offset, size));
  }
  EXPECT_FALSE(f.map(f.bytes.size() - 10, 11));
  EXPECT_EQ(f.view.data, nullptr);
}

}  // namespace
