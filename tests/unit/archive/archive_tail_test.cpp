// The rewrite reads an archive's last 72 KB once and serves its searches from them: what
// lies beyond that reach must come from the file exactly as it would without the tail.
#include "archive/archive_tail.h"

#include <gtest/gtest.h>

#include <string>

#include "archive/archive_comment.h"
#include "archive_fixture.h"
#include "test_machine.h"

namespace {

using archivetest::ArchiveTest;
using archivetest::ReadFile;
using vnl::DateMode;

const std::string Board = "Stamped by the board";
const std::string Signature = "PK\x05\x06";

class TailReach : public ArchiveTest {};

// A 60,000-byte comment whose first bytes hold a signature: the readers take that one, the
// real record's comment reaches over it, and the file is left as it was.
TEST_F(TailReach, ARecordWhoseCommentEnclosesTheHighestOneLeavesTheArchiveAlone) {
  archivetest::CopyCorpus(dir, "python-deflate.zip", "LONG.ZIP");
  const archivetest::ZipfileView clean = archivetest::ViewWithZipfile("LONG.ZIP");
  std::string bytes = ReadFile("LONG.ZIP");
  const size_t endPos = archivetest::EndRecordOffset(bytes);
  const std::string comment = std::string(200, '=') + Signature + std::string(18, '\0') + std::string(59778, '=');
  archivetest::PatchWord(bytes, endPos + 20, static_cast<uint16_t>(comment.size()));
  archivetest::WriteFile("LONG.ZIP", bytes + comment);

  Stamp(Board);
  EXPECT_EQ(Rewrite("LONG.ZIP", DateMode::Latest), 1);
  EXPECT_EQ(vnl::ArchiveFailure, vnl::FailureReason::ReadersDisagree);
  EXPECT_EQ(ReadFile("LONG.ZIP"), bytes + comment);
  EXPECT_EQ(archivetest::ViewWithZipfile("LONG.ZIP").members, "") << "zipfile sees the empty archive in the comment";
  EXPECT_NE(clean.members, "");
}

// A central directory of about 250 KB: the walk reads its start from the file and its end
// from the tail, and the newest member counts wherever it stands.
TEST_F(TailReach, ADirectoryLargerThanTheTailIsWalkedWhole) {
  for (const int newest : {0, 1200, 2399}) {
    archivetest::Python(R"(
import zipfile
with zipfile.ZipFile("WIDE.ZIP", "w") as z:
    for n in range(2400):
        when = (2050, 6, 7, 8, 9, 10) if n == )" +
                        std::to_string(newest) + R"( else (2001, 2, 3, 4, 5, 6)
        z.writestr(zipfile.ZipInfo("member-%04d-with-a-long-name-to-widen-the-directory.txt" % n, when), b"")
)");
    Stamp(Board);
    ASSERT_EQ(Rewrite("WIDE.ZIP", DateMode::Latest), 0) << newest;
    EXPECT_EQ(vnl::Dates.LatestMember, archivetest::ViewWithZipfile("WIDE.ZIP").newest) << newest;
    EXPECT_EQ(vnl::Dates.LatestMember >> 25, 2050u - 1980u) << newest;
  }
  EXPECT_TRUE(archivetest::ReadersAccept(dir.file("WIDE.ZIP"), Board));
}

}  // namespace
