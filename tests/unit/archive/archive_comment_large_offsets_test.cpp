// Archives that begin past 2 GiB and 4 GiB: real archives behind a file hole (as behind a
// self-extractor's stub whose offsets were never adjusted) are rewritten and dated exactly
// as the same archives at offset 0.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/archive_comment.h"
#include "archive_fixture.h"

namespace {

using archivetest::ArchiveTest;
using vnl::DateMode;

constexpr int64_t GiB = int64_t{1} << 30;
const std::string Board = "\r\n  The Board welcomes you\r\n  Call again!\r\n";

// The bytes at offset shift of a file that is a hole before them.
void WriteShifted(const std::string& path, int64_t shift, const std::string& bytes) {
  const int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(descriptor, 0);
  ASSERT_EQ(::pwrite(descriptor, bytes.data(), bytes.size(), shift), static_cast<ssize_t>(bytes.size()));
  ::close(descriptor);
}

// The file's bytes from offset shift on; the whole file's size goes to size.
std::string ReadShifted(const std::string& path, int64_t shift, int64_t& size) {
  struct stat facts {};
  ::stat(path.c_str(), &facts);
  size = facts.st_size;
  std::string bytes(static_cast<size_t>(std::max<int64_t>(0, size - shift)), '\0');
  const int descriptor = ::open(path.c_str(), O_RDONLY);
  const ssize_t got = ::pread(descriptor, bytes.data(), bytes.size(), shift);
  ::close(descriptor);
  bytes.resize(got < 0 ? 0 : static_cast<size_t>(got));
  return bytes;
}

class LargeOffsets : public ArchiveTest {};

TEST_F(LargeOffsets, AnArchiveBehindAHoleIsRewrittenAsAtOffsetZero) {
  const std::vector<std::string> corpus = {"infozip-deflate.zip", "infozip-store.zip",     "infozip-dirs.zip",
                                           "infozip-zip64.zip",   "infozip-commented.zip", "appended.zip",
                                           "python-deflate.zip",  "python-empty.zip",      "sevenzip.zip",
                                           "libarchive.zip"};
  for (const std::string& name : corpus) {
    for (const bool strip : {false, true}) {
      archivetest::CopyCorpus(dir, name, "HERE.ZIP");
      const std::string original = archivetest::ReadFile("HERE.ZIP");
      strip ? Strip() : Stamp(Board);
      ASSERT_EQ(Rewrite("HERE.ZIP", DateMode::Latest), 0) << name;
      const std::string expected = archivetest::ReadFile("HERE.ZIP");
      const uint32_t expectedNewest = vnl::Dates.LatestMember;
      for (const int64_t shift : {2 * GiB + 3, 4 * GiB - 7, 4 * GiB - 90, 5 * GiB}) {
        const std::string what = name + (strip ? " stripped" : " stamped") + " at " + std::to_string(shift);
        WriteShifted(dir.file("FAR.ZIP"), shift, original);
        ASSERT_EQ(Rewrite("FAR.ZIP", DateMode::Latest), 0) << what;
        EXPECT_EQ(vnl::Dates.LatestMember, expectedNewest) << what;
        int64_t size = 0;
        EXPECT_EQ(ReadShifted(dir.file("FAR.ZIP"), shift, size), expected) << what;
        EXPECT_EQ(size, shift + static_cast<int64_t>(expected.size())) << what;
        EXPECT_EQ(archivetest::PackedModification(dir.file("FAR.ZIP")), archivetest::AsSet(expectedNewest)) << what;
      }
    }
  }
}

}  // namespace
