// Reading ahead: what is asked for and what is left alone, and that no descriptor of the
// read-ahead stands in the way of a lease on the file taken next.
#include "pc/host/read_ahead.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "test_machine.h"

namespace {

using host::read_ahead::Tail;

int open_descriptors() {
  int count = 0;
  DIR* listing = ::opendir("/proc/self/fd");
  while (listing != nullptr && ::readdir(listing) != nullptr) ++count;
  if (listing != nullptr) ::closedir(listing);
  return count;
}

// Whether the file's last page is in memory, told without reading it.
bool last_page_in_memory(const std::string& path) {
  const int descriptor = ::open(path.c_str(), O_RDONLY);
  struct stat facts {};
  if (descriptor < 0 || ::fstat(descriptor, &facts) != 0 || facts.st_size == 0) return true;
  void* map = ::mmap(nullptr, static_cast<size_t>(facts.st_size), PROT_READ, MAP_SHARED, descriptor, 0);
  ::close(descriptor);
  if (map == MAP_FAILED) return true;
  const long page = ::sysconf(_SC_PAGESIZE);
  std::vector<unsigned char> pages(static_cast<size_t>((facts.st_size + page - 1) / page));
  const bool told = ::mincore(map, static_cast<size_t>(facts.st_size), pages.data()) == 0;
  ::munmap(map, static_cast<size_t>(facts.st_size));
  return !told || (pages.back() & 1) != 0;
}

// The file's pages put out of memory, as after a reboot; false where the file system keeps
// them (tmpfs) or they are still being written.
bool drop_from_memory(const std::string& path) {
  const int descriptor = ::open(path.c_str(), O_RDONLY);
  if (descriptor < 0) return false;
  ::fsync(descriptor);
  ::posix_fadvise(descriptor, 0, 0, POSIX_FADV_DONTNEED);
  ::close(descriptor);
  return !last_page_in_memory(path);
}

class ReadAhead : public testing::Test {
 protected:
  vnltest::ScratchDir scratch;
};

TEST_F(ReadAhead, OnlyARegularFileWithBytesIsLookedAt) {
  scratch.write("A.ZIP", std::string(5000, 'x'));
  scratch.write("EMPTY.ZIP", "");
  ASSERT_EQ(::mkdir(scratch.file("DIR.ZIP").c_str(), 0755), 0);
  ASSERT_EQ(::symlink(scratch.file("A.ZIP").c_str(), scratch.file("LINK.ZIP").c_str()), 0);
  ASSERT_EQ(::mkfifo(scratch.file("FIFO.ZIP").c_str(), 0644), 0);  // nobody writes it: no wait
  const struct {
    const char* name;
    Tail tail;
  } cases[] = {{"A.ZIP", Tail::InMemory}, {"EMPTY.ZIP", Tail::Unknown}, {"DIR.ZIP", Tail::Unknown},
               {"LINK.ZIP", Tail::Unknown}, {"FIFO.ZIP", Tail::Unknown}, {"GONE.ZIP", Tail::Unknown}};
  const int before = open_descriptors();
  for (const auto& c : cases) EXPECT_EQ(host::read_ahead::ask_for_tail(AT_FDCWD, scratch.file(c.name)), c.tail) << c.name;
  EXPECT_EQ(open_descriptors(), before);
}

TEST_F(ReadAhead, AFileOutOfMemoryIsAskedFor) {
  scratch.write("COLD.ZIP", std::string(100000, 'x'));
  const std::string path = scratch.file("COLD.ZIP");
  if (!drop_from_memory(path)) GTEST_SKIP() << "this file system keeps the pages in memory";
  // The look that refuses to wait starts the kernel's own read of the page, and a disk that
  // answers at once (a virtual one over the host's cache) has it in memory before the look
  // ends: then the look is right to say so. It never says so of a page still out of memory.
  const Tail tail = host::read_ahead::ask_for_tail(AT_FDCWD, path);
  if (tail == Tail::InMemory) {
    EXPECT_TRUE(last_page_in_memory(path)) << "said to be in memory, but it is not";
  } else {
    EXPECT_EQ(tail, Tail::Asked);
  }
}

// A batch over cold files: every file taken can be held by a write lease at once, which
// Linux grants only while no other descriptor has it open.
TEST_F(ReadAhead, EveryFileTakenCanBeLeasedAtOnce) {
  constexpr size_t Files = 200;
  std::vector<std::string> paths;
  for (size_t i = 0; i < Files; ++i) {
    paths.push_back(scratch.file("A" + std::to_string(1000 + i) + ".ZIP"));
    scratch.write("A" + std::to_string(1000 + i) + ".ZIP", std::string(3000, 'z'));
  }
  for (const std::string& path : paths) {
    if (!drop_from_memory(path)) GTEST_SKIP() << "this file system keeps the pages in memory";
  }
  host::read_ahead::TailReader reader;
  const int before = open_descriptors();
  for (size_t i = 0; i < Files; ++i) {
    reader.taken(i, Files, AT_FDCWD, [&paths](size_t index) { return paths[index]; });
    ASSERT_EQ(open_descriptors(), before) << "after file " << i;
    const int held = ::open(paths[i].c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    EXPECT_EQ(::fcntl(held, F_SETLEASE, F_WRLCK), 0) << "file " << i << ": " << errno;
    ::fcntl(held, F_SETLEASE, F_UNLCK);
    ::close(held);
  }
}

// A file another process holds by a lease is passed over at once: the open refuses to wait.
TEST_F(ReadAhead, AFileLeasedElsewhereIsPassedOverWithoutWaiting) {
  scratch.write("HELD.ZIP", std::string(3000, 'h'));
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGIO, SIG_IGN);  // the break's signal, as VNL takes it
    const int held = ::open(scratch.file("HELD.ZIP").c_str(), O_RDONLY);
    const char leased = held >= 0 && ::fcntl(held, F_SETLEASE, F_WRLCK) == 0 ? 'y' : 'n';
    (void)!::write(ready[1], &leased, 1);
    char end;
    (void)!::read(done[0], &end, 1);
    ::_exit(0);
  }
  char leased = 'n';
  ASSERT_EQ(::read(ready[0], &leased, 1), 1);
  if (leased == 'y') {
    EXPECT_EQ(host::read_ahead::ask_for_tail(AT_FDCWD, scratch.file("HELD.ZIP")), Tail::Unknown);
  }
  (void)!::write(done[1], "x", 1);
  int status = 0;
  ::waitpid(child, &status, 0);
  for (const int end : {ready[0], ready[1], done[0], done[1]}) ::close(end);
  if (leased != 'y') GTEST_SKIP() << "no lease granted here";
}

}  // namespace
