// Which end record the rewrite takes when a file holds several: archives inside archives,
// copies cut short, comments that hold archives, self-extractors and zip64, each built by
// real tools, stamped, and read back; what is read to decide, and a chain of 10,000 records.
#include "archive/end_record.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "archive/archive_comment.h"
#include "archive_fixture.h"
#include "pc/host/host_files.h"
#include "test_machine.h"

namespace {

using archivetest::ArchiveTest;
using archivetest::ReadFile;
using vnl::DateMode;

const std::string Board = "\r\n  The Board welcomes you\r\n  Call again!\r\n";

// Helpers for the makers: archives made by zipfile in memory, and the file written with the
// offset of its real end record (the one its real comment follows) beside it in EXPECTED.
const char* const MakerPrelude = R"(
import io, struct, subprocess, zipfile
WHEN = (2020, 5, 6, 7, 8, 10)
def archive(members, comment=b""):
    b = io.BytesIO()
    with zipfile.ZipFile(b, "w", zipfile.ZIP_STORED) as z:
        for name, data in members:
            z.writestr(zipfile.ZipInfo(name, WHEN), data)
        z.comment = comment
    return b.getvalue()
def end(data):
    return data.rfind(b"PK\x05\x06")
def overlong(data):
    # The comment length says more than the file holds, as in a copy cut short.
    data = bytearray(data)
    struct.pack_into("<H", data, end(data) + 20, 0xFFFF)
    return bytes(data)
def save(name, data, real_comment=b""):
    open(name, "wb").write(data)
    open("EXPECTED", "w").write(str(len(data) - 22 - len(real_comment)))
STUB = b"MZ stub of a self-extracting program, (C) PKWARE Inc. " + b"\x90" * 700
)";

struct ChoiceCase {
  const char* what;
  const char* name;
  const char* maker;  // Python, after the prelude
  bool unzipReads;    // unzip -t passes (it warns on offsets that count from a stub's end)
  // Where a reader could take another end, the file is left as it was.
  vnl::FailureReason failure = vnl::FailureReason::None;
};

void PrintTo(const ChoiceCase& c, std::ostream* out) { *out << c.what; }

const ChoiceCase ChoiceCases[] = {
    {"a stored copy cut into its comment reaches over the real record", "CASE.ZIP", R"(
b = io.BytesIO()
with zipfile.ZipFile(b, "w") as z:
    z.writestr("readme.txt", b"inner")
    z.comment = b"C" * 300
inner = b.getvalue()[:-260]
outer = archive([("data.txt", b"important data\n" * 20), ("partial.zip", inner)], b"=" * 366)
save("CASE.ZIP", outer, b"=" * 366)
)",
     true, vnl::FailureReason::ReadersDisagree},
    {"the last member is an archive whose comment length runs past the end", "CASE.ZIP", R"(
save("CASE.ZIP", archive([("inner.zip", overlong(archive([("a.txt", b"inner member")])))]))
)",
     true, vnl::FailureReason::ReadersDisagree},
    {"a comment holds a whole archive", "CASE.ZIP", R"(
held = archive([("held.txt", b"held in the comment")])
save("CASE.ZIP", archive([("real.txt", b"the real member")], held), held)
)",
     true, vnl::FailureReason::ReadersDisagree},
    {"the last member is an archive whose last member is an archive", "CASE.ZIP", R"(
middle = archive([("inner.zip", archive([("a.txt", b"a")]))])
save("CASE.ZIP", archive([("first.txt", b"first"), ("middle.zip", middle)]))
)",
     true},
    {"a record cut short at the end of the real comment", "CASE.ZIP", R"(
comment = b"a comment that ends in PK\x05\x06\x00\x00"
save("CASE.ZIP", archive([("real.txt", b"the real member")], comment), comment)
)",
     true, vnl::FailureReason::ReadersDisagree},
    {"a self-extractor whose offsets count from its stub's end", "SETUP.EXE", R"(
save("SETUP.EXE", STUB + archive([("x.txt", b"extract me\n")], b"old"), b"old")
)",
     false},
    {"the same self-extractor, its one member an archive whose comment length runs past the end", "SETUP.EXE", R"(
save("SETUP.EXE", STUB + archive([("inner.zip", overlong(archive([("a.txt", b"inner member")])))]))
)",
     false, vnl::FailureReason::ReadersDisagree},
    {"zip64, its last member a copy cut into its comment that reaches over the real record", "CASE.ZIP", R"(
b = io.BytesIO()
with zipfile.ZipFile(b, "w") as z:
    z.writestr("readme.txt", b"inner")
    z.comment = b"C" * 300
open("inner.zip", "wb").write(b.getvalue()[:-260])
subprocess.run(["zip", "-q", "-fz", "CASE.ZIP", "inner.zip"], check=True)
data = open("CASE.ZIP", "rb").read()
assert data[-42:-38] == b"PK\x06\x07" and data[-6:-2] == b"\xff\xff\xff\xff"
comment = b"=" * 300
save("CASE.ZIP", data[:-2] + struct.pack("<H", len(comment)) + comment, comment)
)",
     true, vnl::FailureReason::ReadersDisagree},
};

class EndRecordTable : public ArchiveTest, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(EndRecordTable, TheReadersRecordTakesTheCommentOrTheFileIsLeftAlone) {
  const ChoiceCase& c = GetParam();
  ASSERT_EQ(archivetest::Python(std::string(MakerPrelude) + c.maker), 0);
  const std::string before = ReadFile(c.name);
  const size_t endPos = std::stoul(ReadFile("EXPECTED"));
  // What the archive holds, read from it without the comment: zipfile itself takes some of
  // these files for the archive inside.
  archivetest::WriteFile("REFERENCE.ZIP", before.substr(0, endPos + 20) + std::string(2, '\0'));
  const archivetest::ZipfileView original = archivetest::ViewWithZipfile("REFERENCE.ZIP");
  ASSERT_TRUE(original.opened);
  ASSERT_FALSE(original.members.empty());

  Stamp(Board);
  if (c.failure != vnl::FailureReason::None) {
    EXPECT_EQ(Rewrite(c.name, DateMode::Latest), 1);
    EXPECT_EQ(vnl::ArchiveFailure, c.failure);
    EXPECT_EQ(ReadFile(c.name), before);
    return;
  }
  ASSERT_EQ(Rewrite(c.name, DateMode::Latest), 0);
  std::string expected = before.substr(0, endPos + 22) + Board;
  archivetest::PatchWord(expected, endPos + 20, static_cast<uint16_t>(Board.size()));
  EXPECT_EQ(ReadFile(c.name), expected);
  const archivetest::ZipfileView after = archivetest::ViewWithZipfile(c.name);
  EXPECT_EQ(after.members, original.members);
  EXPECT_EQ(after.comment, Board);
  EXPECT_EQ(vnl::Dates.LatestMember, original.newest);
  if (c.unzipReads) {
    EXPECT_TRUE(archivetest::ReadersAccept(dir.file(c.name), Board));
  }
}

INSTANTIATE_TEST_SUITE_P(BuiltArchives, EndRecordTable, ::testing::ValuesIn(ChoiceCases), [](const auto& info) {
  std::string name;
  for (const char c : std::string(info.param.what)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
});

// What the rewrite reads of the archive, counted by the host.
struct ReadCount {
  static inline int reads = 0;
  static inline uint64_t bytes = 0;
  static void Observe(int, host::files::Event event, int64_t, uint32_t count) {
    if (event != host::files::Event::Read) return;
    ++reads;
    bytes += count;
  }
};

class EndRecordReads : public ArchiveTest {
 protected:
  void SetUp() override {
    ArchiveTest::SetUp();
    ReadCount::reads = 0;
    ReadCount::bytes = 0;
    host::files::observe(ReadCount::Observe);
  }
  void TearDown() override {
    host::files::observe(nullptr);
    ArchiveTest::TearDown();
  }
};

// Nothing farther from the end than a reader looks is read to choose the record, whole or
// behind a stub; a program's stub is read only up to its mark.
TEST_F(EndRecordReads, NothingBeyondTheReadersTailIsRead) {
  ASSERT_EQ(archivetest::Python(std::string(MakerPrelude) + R"(
import random
data = archive([("noise.bin", random.Random(5).randbytes(300000))], b"c" * 1000)
save("WHOLE.ZIP", data)
save("SETUP.EXE", STUB + data)
)"),
            0);
  Stamp(Board);
  const uint64_t readersTail = 0xFFFF + 22;
  ASSERT_EQ(Rewrite("WHOLE.ZIP", DateMode::Current), 0);
  EXPECT_LE(ReadCount::bytes, readersTail + 18 + Board.size() + 1);
  ReadCount::bytes = 0;
  ASSERT_EQ(Rewrite("SETUP.EXE", DateMode::Current), 0);
  // Its first bytes (two archives one behind the other?) and its stub up to the mark.
  EXPECT_LE(ReadCount::bytes, readersTail + 4 + 4096 + 18 + Board.size() + 1);
}

// Files made of nothing but end records, each comment reaching over the records above it:
// deciding takes a handful of reads however long the chain.
TEST_F(EndRecordReads, AChainOfTenThousandRecordsCostsAFewReads) {
  struct Chain {
    const char* what;
    uint16_t commentLength;
  };
  const Chain chains[] = {{"every comment reaches to the end and beyond", 0xFFFF},
                          {"every comment reaches over the next record", 22}};
  for (const Chain& chain : chains) {
    std::string record("PK\x05\x06", 4);
    record += std::string(16, '\0');
    record += static_cast<char>(chain.commentLength & 0xFF);
    record += static_cast<char>(chain.commentLength >> 8);
    std::string bytes;
    for (int n = 0; n < 10000; ++n) bytes += record;
    archivetest::WriteFile("CHAIN.ZIP", bytes);
    ReadCount::reads = 0;
    Stamp(Board);
    const int16_t result = Rewrite("CHAIN.ZIP", DateMode::Current);
    EXPECT_LE(ReadCount::reads, 8) << chain.what;
    // Whichever record it takes, the file is that record's first bytes as before and the comment.
    const std::string after = ReadFile("CHAIN.ZIP");
    if (result == 0) {
      const size_t endPos = after.size() - 22 - Board.size();
      EXPECT_EQ(after.substr(0, endPos + 20), bytes.substr(0, endPos + 20)) << chain.what;
      EXPECT_EQ(after.substr(endPos + 22), Board) << chain.what;
    } else {
      EXPECT_EQ(after, bytes) << chain.what;
    }
  }
}

}  // namespace
