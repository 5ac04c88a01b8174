#include "platform/input_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/wav_fixture.h"

namespace {

// A file of `size` bytes, each telling where it lies, at `path`.
Bytes numbered_file(const std::string& path, size_t size) {
  Bytes bytes(size);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7 + i / 4093);
  write_file(path, bytes);
  return bytes;
}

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
  TempDir dir;
  const std::string path = dir.file("in.wav");
  const Bytes bytes = numbered_file(path, 8 * 1024 * 1024 + 4000);
  InputFile file;
  ASSERT_EQ(open_input_file(path.c_str(), &file), OPEN_OK);
  InputView view;
  const uint64_t offset = 12345, size = bytes.size() - offset - 100;
  ASSERT_TRUE(map_input(file, offset, size, "pcmtidy: unable to read all\n", &view));
  fdatasync(int(file.handle));
  posix_fadvise(int(file.handle), 0, 0, POSIX_FADV_DONTNEED);
  const size_t pages = (view.length + 4095) / 4096;
  if (resident_pages(view) > pages / 2) {
    unmap_input(&view);
    close_input_file(&file);
    GTEST_SKIP() << "the file's pages could not be dropped from the cache here";
  }
  fetch_input(file, view, offset, size);
  EXPECT_EQ(resident_pages(view), pages);
  EXPECT_TRUE(std::equal(view.data, view.data + size, bytes.begin() + long(offset)));
  unmap_input(&view);
  close_input_file(&file);
}

// One block after another in the address space of the first, as a streamed
// file is mapped: each view shows its own bytes.
TEST(MapInput, MapsEachRangeAnewInTheSameAddressSpace) {
  TempDir dir;
  const std::string path = dir.file("in.wav");
  const Bytes bytes = numbered_file(path, 3 * 1024 * 1024 + 777);
  InputFile file;
  ASSERT_EQ(open_input_file(path.c_str(), &file), OPEN_OK);
  InputView view;
  void* first_base = nullptr;
  for (uint64_t offset :
       {uint64_t{44}, uint64_t{44 + 1024 * 1024}, uint64_t{44 + 2 * 1024 * 1024}}) {
    SCOPED_TRACE(offset);
    const uint64_t size = std::min<uint64_t>(1024 * 1024, bytes.size() - offset);
    ASSERT_TRUE(map_input(file, offset, size, "pcmtidy: unable to read all\n", &view));
    if (first_base == nullptr) first_base = view.base;
    EXPECT_EQ(view.base, first_base);
    EXPECT_TRUE(std::equal(view.data, view.data + size, bytes.begin() + long(offset)));
  }
  EXPECT_FALSE(map_input(file, bytes.size() - 10, 11, "x\n", &view));
  EXPECT_EQ(view.base, nullptr);
  close_input_file(&file);
}

}  // namespace
