// The date policies after a rewrite: the central directory walk with its file status test
// points, zip64 archives, and the entry count the end record gives.
#include "archive/archive_dates.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/archive_comment.h"
#include "archive_fixture.h"
#include "pc/dos_date.h"
#include "pc/runtime.h"
#include "test_machine.h"

namespace {

using archivetest::ArchiveTest;
using archivetest::ReadFile;
using archivetest::WriteFile;
using vnl::DateMode;

const std::string Board = "Stamped by the board";

constexpr uint32_t Packed(unsigned year, unsigned month, unsigned day, unsigned hours, unsigned minutes,
                          unsigned seconds) {
  return pc::dos::pack_date_time({static_cast<uint16_t>(year), static_cast<uint8_t>(month), static_cast<uint8_t>(day),
                                  static_cast<uint8_t>(hours), static_cast<uint8_t>(minutes),
                                  static_cast<uint8_t>(seconds)});
}

// Three members in directory order: the newest is the middle one.
constexpr uint32_t FirstDate = Packed(2011, 1, 2, 3, 4, 6);
constexpr uint32_t SecondDate = Packed(2050, 6, 7, 8, 9, 10);
constexpr uint32_t ThirdDate = Packed(2020, 10, 11, 12, 13, 14);
static_assert(SecondDate > ThirdDate && ThirdDate > FirstDate, "the walk must pass the newest and go on");

class DateWalk : public ArchiveTest {
 protected:
  // Python's zipfile writes THREE.ZIP; gives its bytes.
  std::string MakeThree() {
    archivetest::Python(R"(
import zipfile
with zipfile.ZipFile("THREE.ZIP", "w") as z:
    z.writestr(zipfile.ZipInfo("one.txt", (2011, 1, 2, 3, 4, 6)), b"one")
    z.writestr(zipfile.ZipInfo("two.txt", (2050, 6, 7, 8, 9, 10)), b"two" * 50)
    z.writestr(zipfile.ZipInfo("three.txt", (2020, 10, 11, 12, 13, 14)), b"three")
)");
    return ReadFile("THREE.ZIP");
  }

  // The end code of a rewrite that ends the run, or the rewrite's own result.
  int RunToEnd(const std::string& name) {
    try {
      return Rewrite(name, DateMode::Latest);
    } catch (const vnltest::ProcessEnded& ended) {
      archivetest::CloseFilesLeftOpen(dir);
      pc::runtime::error_location = {};
      return 1000 + ended.code;
    }
  }
};

std::vector<size_t> CentralHeaders(const std::string& bytes) {
  std::vector<size_t> found;
  for (size_t at = bytes.find("PK\x01\x02"); at != std::string::npos; at = bytes.find("PK\x01\x02", at + 1))
    found.push_back(at);
  return found;
}

TEST_F(DateWalk, EntriesBeyondTheCountDoNotCount) {
  struct Count {
    uint16_t entries;
    uint32_t latest;
  };
  for (const Count& count : {Count{1, FirstDate}, Count{0, 0}, Count{2, SecondDate}}) {
    std::string bytes = MakeThree();
    archivetest::PatchWord(bytes, archivetest::EndRecordOffset(bytes) + 8, count.entries);
    WriteFile("THREE.ZIP", bytes);
    Stamp(Board);
    ASSERT_EQ(Rewrite("THREE.ZIP", DateMode::Latest), 0);
    EXPECT_EQ(vnl::Dates.LatestMember, count.latest) << count.entries;
    EXPECT_EQ(archivetest::PackedModification("THREE.ZIP"), archivetest::AsSet(count.latest)) << count.entries;
  }
}

// A directory that does not check out is a failed archive found before anything is written,
// byte for byte as it was, whatever field is damaged and wherever; the batch goes on.
TEST_F(DateWalk, ADamagedDirectoryIsLeftAloneBeforeTheWrite) {
  enum class Field { EntryCount, NameLength, ExtraLength, CommentLength, DirectorySize, Signature };
  struct Damage {
    const char* what;
    Field field;
    size_t entry;  // central header damaged
    uint16_t value;
  };
  const Damage damages[] = {
      {"one entry more than there are", Field::EntryCount, 0, 4},
      {"more entries than the directory has room for", Field::EntryCount, 0, 60000},
      {"first name past the directory's end", Field::NameLength, 0, 60000},
      {"first comment past the end", Field::CommentLength, 0, 60000},
      {"second extra field past the end", Field::ExtraLength, 1, 60000},
      {"last comment past the end", Field::CommentLength, 2, 60000},
      {"last extra field past the end, no comment", Field::ExtraLength, 2, 60000},
      {"last comment reaching into the end record", Field::CommentLength, 2, 4},
      {"directory larger than the archive", Field::DirectorySize, 0, 0xFFFF},
      {"second header without its signature", Field::Signature, 1, 0x4B50},
  };
  for (const Damage& damage : damages) {
    std::string bytes = MakeThree();
    const size_t endPos = archivetest::EndRecordOffset(bytes);
    const size_t header = CentralHeaders(bytes)[damage.entry];
    switch (damage.field) {
      case Field::EntryCount: archivetest::PatchWord(bytes, endPos + 8, damage.value); break;
      case Field::NameLength: archivetest::PatchWord(bytes, header + 28, damage.value); break;
      case Field::ExtraLength: archivetest::PatchWord(bytes, header + 30, damage.value); break;
      case Field::CommentLength: archivetest::PatchWord(bytes, header + 32, damage.value); break;
      case Field::DirectorySize: archivetest::PatchWord(bytes, endPos + 14, damage.value); break;
      case Field::Signature: archivetest::PatchWord(bytes, header + 2, damage.value); break;
    }
    WriteFile("THREE.ZIP", bytes);
    Stamp(Board);
    EXPECT_EQ(RunToEnd("THREE.ZIP"), 1) << damage.what;
    EXPECT_EQ(vnl::ArchiveFailure, vnl::FailureReason::DirectoryDamaged) << damage.what;
    EXPECT_EQ(vnl::Dates.LatestMember, 0u) << damage.what;
    EXPECT_EQ(ReadFile("THREE.ZIP"), bytes) << damage.what;
  }
}

class Zip64Walk : public ArchiveTest {};

// The directory ends where the zip64 end record begins, and its count and size come from
// that record, wherever the locator finds it.
TEST_F(Zip64Walk, TakesCountAndSizeFromTheZip64Record) {
  const uint32_t newest = archivetest::ManifestNewest("infozip-zip64.zip");
  archivetest::CopyCorpus(dir, "infozip-zip64.zip", "Z64.ZIP");
  const std::string plain = ReadFile("Z64.ZIP");
  const size_t endPos = archivetest::EndRecordOffset(plain);
  const size_t record = endPos - 20 - 56;
  ASSERT_EQ(plain.substr(record, 4), std::string("PK\x06\x06", 4));

  // A program stub in front, offsets not adjusted: the locator points 600 bytes too low.
  WriteFile("STUB64.ZIP", std::string(600, 'S') + plain);
  // Extensible data in the zip64 record: it no longer ends 76 bytes before the end record.
  std::string extended = plain.substr(0, record + 56) + "extradat" + plain.substr(record + 56);
  extended[record + 4] = static_cast<char>(extended[record + 4] + 8);
  WriteFile("EXT64.ZIP", extended);

  for (const char* name : {"Z64.ZIP", "STUB64.ZIP", "EXT64.ZIP"}) {
    Stamp(Board);
    ASSERT_EQ(Rewrite(name, DateMode::Latest), 0) << name;
    EXPECT_EQ(vnl::Dates.LatestMember, newest) << name;
    EXPECT_EQ(archivetest::PackedModification(name), newest) << name;
  }
  EXPECT_TRUE(archivetest::ReadersAccept(dir.file("Z64.ZIP"), Board));
  // Python's zipfile looks for the zip64 record only directly in front of the locator.
  EXPECT_EQ(vnltest::Shell("unzip -tqq EXT64.ZIP"), 0);
  EXPECT_EQ(vnltest::ShellOutput("unzip -z EXT64.ZIP"), "Archive:  EXT64.ZIP\n" + Board + "\n");
  const std::string rewritten = ReadFile("Z64.ZIP");
  EXPECT_EQ(rewritten.substr(0, endPos + 20), plain.substr(0, endPos + 20)) << "the zip64 records were touched";
}

// The locator's signature by chance in front of the end record (here the last member's
// comment) is not trusted without a zip64 end record where it points.
TEST_F(Zip64Walk, AChanceLocatorIsNotTrusted) {
  archivetest::Python(R"(
import zipfile
with zipfile.ZipFile("CHANCE.ZIP", "w") as z:
    z.writestr(zipfile.ZipInfo("new.txt", (2030, 3, 4, 5, 6, 8)), b"new")
    last = zipfile.ZipInfo("old.txt", (2001, 1, 1, 1, 1, 2))
    last.comment = b"PK\x06\x07" + bytes(16)
    z.writestr(last, b"old")
)");
  const std::string bytes = ReadFile("CHANCE.ZIP");
  ASSERT_EQ(bytes.substr(archivetest::EndRecordOffset(bytes) - 20, 4), std::string("PK\x06\x07", 4));
  Stamp(Board);
  ASSERT_EQ(Rewrite("CHANCE.ZIP", DateMode::Latest), 0);
  EXPECT_EQ(vnl::Dates.LatestMember, Packed(2030, 3, 4, 5, 6, 8));
}

class DatePolicy : public ArchiveTest {};

// An unknown policy value acts as Current: nothing is set, nothing is walked.
TEST_F(DatePolicy, UnknownModeLeavesTheWriteDate) {
  archivetest::CopyCorpus(dir, "infozip-deflate.zip", "A.ZIP");
  archivetest::SetModification(dir.file("A.ZIP"), "2001-01-01 00:00:00");
  Stamp(Board);
  ASSERT_EQ(Rewrite("A.ZIP", static_cast<DateMode>(7)), 0);
  EXPECT_EQ(vnl::Dates.LatestMember, 0u);
  EXPECT_GT(archivetest::Modification("A.ZIP").tv_sec, 1600000000);
}

}  // namespace
