#include "platform/input_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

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

// How many of the pages mapped at `view` are in the file cache.
size_t resident_pages(const InputView& view) {
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> resident((view.length + page - 1) / page);
  if (mincore(view.base, view.length, resident.data()) != 0) return SIZE_MAX;
  size_t count = 0;
  for (unsigned char r : resident) count += r & 1;
  return count;
}

// A file not in the cache is read into it before its mapping is read, in
// every part that is not there; the bytes are the file's.
TEST(FetchInput, BringsWhatIsNotInTheFileCacheIntoIt) {
  OpenFile f(8 * 1024 * 1024 + 4000);
  const uint64_t offset = 12345, size = f.bytes.size() - offset - 100;
  ASSERT_TRUE(f.map(offset, size));
  fdatasync(int(f.file.handle));
  posix_fadvise(int(f.file.handle), 0, 0, POSIX_FADV_DONTNEED);
  const size_t pages = (f.view.length + 4095) / 4096;
  if (resident_pages(f.view) > pages / 2) {
    GTEST_SKIP() << "the file's pages could not be dropped from the cache here";
  }
  fetch_input(f.file, f.view, offset, size);
  EXPECT_EQ(resident_pages(f.view), pages);
  EXPECT_TRUE(f.shows(offset, size));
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
