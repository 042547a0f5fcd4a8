// Pattern searches in memory blocks and files: block and window edges, carried bytes, the
// choice among several occurrences, files that cannot be searched, and the self-extractor test.
#include "archive/signature_search.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "archive_fixture.h"
#include "test_machine.h"

namespace {

using vnltest::ScratchDir;

const std::string Signature("PK\x05\x06", 4);
const std::string Mark = "PKWARE Inc.";

// count bytes of filler with text laid over it at the given offsets.
std::string Fixture(size_t count, std::vector<std::pair<size_t, std::string>> placed = {}) {
  std::string bytes(count, '.');
  // Each text replaces as many bytes as it has, so the size stays at count as long as the text
  // ends inside it. Where two overlap, the later one wins.
  for (const auto& [at, text] : placed) bytes.replace(at, text.size(), text);
  return bytes;
}

// Both sizes are cut to 16 bits, so a block must stay below 65536 bytes. The result is the offset
// of the match or NoOccurrence.
uint16_t InBuffer(const std::string& block, const std::string& pattern) {
  return vnl::FindPatternInBuffer(reinterpret_cast<const uint8_t*>(block.data()), static_cast<uint16_t>(block.size()),
                                  reinterpret_cast<const uint8_t*>(pattern.data()),
                                  static_cast<uint16_t>(pattern.size()));
}

// The pointer is good only while the string lives and is unchanged.
const uint8_t* Bytes(const std::string& text) { return reinterpret_cast<const uint8_t*>(text.data()); }

// The backward search as the rewrite runs it: over the archive it holds open, through the
// archive's tail.
int64_t Backward(const std::string& name, const std::string& pattern, uint16_t length, int64_t back) {
  pc::dos::File file;
  EXPECT_TRUE(pc::dos::open_file(file, name, pc::dos::OpenMode::ReadWrite)) << name;
  const int64_t size = pc::dos::file_size(file);
  vnl::ArchiveTail tail;
  // The tail has to be loaded from the open file, with the same size the search gets, before the
  // search can use it. The length is passed apart from the pattern so that a test can hand over
  // only a part of it.
  tail.Load(file, size);
  const int64_t found = vnl::FindPatternBackward(file, tail, size, Bytes(pattern), length, back);
  pc::dos::close_file(file);
  EXPECT_EQ(pc::dos::io_result(), pc::dos::error::None) << name;
  return found;
}

// The same search with no tail: every window read from the file, as a search that runs past
// the bytes a tail holds reads them.
int64_t BackwardReadingTheFile(const std::string& name, const std::string& pattern, int64_t back) {
  pc::dos::File file;
  EXPECT_TRUE(pc::dos::open_file(file, name, pc::dos::OpenMode::ReadWrite)) << name;
  const int64_t size = pc::dos::file_size(file);
  // Never loaded, so the search finds nothing held and has to go to the file for each window.
  vnl::ArchiveTail unloaded;
  const int64_t found =
      vnl::FindPatternBackward(file, unloaded, size, Bytes(pattern), static_cast<uint16_t>(pattern.size()), back);
  pc::dos::close_file(file);
  return found;
}

struct BufferCase {
  const char* what;
  std::string block;
  std::string pattern;
  uint16_t expected;
};

TEST(FindPatternInBuffer, FindsTheFirstWholeOccurrence) {
  // In PxPPK the P at 0 and the P at 2 both fail on their second byte; the search must go on from
  // the very next byte, or it would step over the match at 3. The last candidate is the block's
  // size less the pattern's: 6 - 2 = 4.
  const std::vector<BufferCase> cases = {
      {"empty block", "", "PK", vnl::NoOccurrence},
      {"empty pattern", "abc", "", vnl::NoOccurrence},
      {"block shorter than pattern", "PK", "PKW", vnl::NoOccurrence},
      {"block equals pattern", "PKW", "PKW", 0},
      {"at the last candidate", "xxxxPK", "PK", 4},
      {"first byte matches, rest not, then a match", "PxPPK", "PK", 3},
      {"first of two", "aPKbPK", "PK", 1},
      {"letter case matters", "pkware inc.", "PKWARE", vnl::NoOccurrence},
      {"signature bytes", std::string("ab\x50\x4B\x05\x06", 6), Signature, 2},
  };
  for (const BufferCase& c : cases) EXPECT_EQ(InBuffer(c.block, c.pattern), c.expected) << c.what;
}

struct FileCase {
  const char* what;
  std::string content;
  std::string pattern;
  int64_t start;  // forward only
  int64_t expected;
};

class FileSearch : public ::testing::Test {
 protected:
  // The scratch directory is a member, so it exists before this runs. Tests write through dir and
  // then open the file by its bare name.
  void SetUp() override { vnltest::PowerOn(); }
  ScratchDir dir;
};

TEST_F(FileSearch, ForwardCarriesBytesAcrossBlocks) {
  // The first read covers 4096 bytes, and the last 11, the mark's length, are carried into the
  // next, so each later read moves on by 4085. A mark at 4094 has two bytes in the first read and
  // nine behind it. One at 4096 + 4085 - 3 = 8178 starts three bytes before the third read's new
  // bytes at 8181.
  const std::vector<FileCase> cases = {
      {"empty file", "", Mark, 0, vnl::NotFound},
      {"file shorter than pattern", "PKWARE", Mark, 0, vnl::NotFound},
      {"at offset 0", Fixture(100, {{0, Mark}}), Mark, 0, 0},
      {"at the very end", Fixture(5000, {{5000 - 11, Mark}}), Mark, 0, 5000 - 11},
      {"straddling the first two reads", Fixture(9000, {{4094, Mark}}), Mark, 0, 4094},
      {"ending exactly at the first block", Fixture(9000, {{4096 - 11, Mark}}), Mark, 0, 4096 - 11},
      {"starting exactly at the second block", Fixture(9000, {{4096, Mark}}), Mark, 0, 4096},
      {"straddling the second and third reads", Fixture(12000, {{4096 + 4085 - 3, Mark}}), Mark, 0, 4096 + 4085 - 3},
      {"first in file order", Fixture(20000, {{15000, Mark}, {19000, Mark}}), Mark, 0, 15000},
      {"behind the start offset", Fixture(20000, {{10, Mark}, {9000, Mark}}), Mark, 11, 9000},
      {"start offset beyond the end", Fixture(100, {{10, Mark}}), Mark, 500, vnl::NotFound},
      {"not there", Fixture(10000), Mark, 0, vnl::NotFound},
  };
  for (const FileCase& c : cases) {
    dir.write("F.BIN", c.content);
    EXPECT_EQ(vnl::FindPatternForward("F.BIN", Bytes(c.pattern), static_cast<uint16_t>(c.pattern.size()), c.start),
              c.expected)
        << c.what;
  }
}

TEST_F(FileSearch, BackwardFindsTheLowestOccurrenceOfTheHighestWindow) {
  // Windows are 128 bytes, taken from the end, and each next one lies 124 lower, so the four-byte
  // signature fits whole into one of them. In 1000 bytes the first window is 872 to 999 and the
  // second 748 to 875: a signature at 870 is cut by the first and whole in the second. Of 900 and
  // 960, both in the first window, the lower is returned, while 800 wins over 100 because its
  // window comes earlier.
  const std::vector<FileCase> cases = {
      {"empty file", "", Signature, 0, vnl::NotFound},
      {"file shorter than pattern", "PK\x05", Signature, 0, vnl::NotFound},
      {"22-byte archive", Signature + std::string(18, '\0'), Signature, 0, 0},
      {"file shorter than a window, one window", Fixture(100, {{3, Signature}, {60, Signature}}), Signature, 0, 3},
      {"at the very end", Fixture(1000, {{996, Signature}}), Signature, 0, 996},
      {"twice in the last window: the lower", Fixture(1000, {{900, Signature}, {960, Signature}}), Signature, 0, 900},
      {"straddling the first two windows", Fixture(1000, {{1000 - 128 - 2, Signature}}), Signature, 0, 1000 - 130},
      {"in the lowest window only", Fixture(1000, {{1, Signature}}), Signature, 0, 1},
      {"at offset 0 of a long file", Fixture(5000, {{0, Signature}}), Signature, 0, 0},
      {"higher window wins over the lower", Fixture(1000, {{100, Signature}, {800, Signature}}), Signature, 0, 800},
      {"not there", Fixture(3000), Signature, 0, vnl::NotFound},
  };
  for (const FileCase& c : cases) {
    dir.write("F.BIN", c.content);
    EXPECT_EQ(Backward("F.BIN", c.pattern, static_cast<uint16_t>(c.pattern.size()), 0), c.expected) << c.what;
  }
}

// Windows searched where the tail holds them give what windows read one by one give, at
// every window edge, below and past the bytes a tail holds.
TEST_F(FileSearch, BackwardInTheHeldTailFindsWhatReadingWindowsFinds) {
  // A fixed seed keeps the rounds repeatable, so the size, distance and round printed on a failure
  // can be run again. The shift drops the low bits, which repeat soonest in such a generator; the
  // result runs from 0 to range - 1, and range must not be 0.
  uint32_t seed = 12345;
  const auto next = [&seed](uint32_t range) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % range;
  };
  for (int round = 0; round < 600; ++round) {
    const size_t size = round < 300 ? next(2000) : next(90000);
    std::vector<std::pair<size_t, std::string>> placed;
    const uint32_t occurrences = next(9);
    // Below four bytes nothing is placed, since size - Signature.size() would wrap round to a huge
    // offset.
    for (uint32_t i = 0; i < occurrences && size >= Signature.size(); ++i) {
      // Half of them a few bytes either side of a window's edge counted from the end.
      const size_t edge = size - std::min<size_t>(size, 128 + 124 * next(12) + next(9) - 4);
      const size_t at = next(2) == 0 ? next(static_cast<uint32_t>(size - Signature.size() + 1)) : edge;
      placed.emplace_back(std::min(at, size - Signature.size()), Signature);
    }
    dir.write("F.BIN", Fixture(size, placed));
    // No distance, one within the first windows, and one that may lie beyond the file's start. The
    // two searches are held against each other only; the tables above pin the offsets themselves.
    for (const int64_t back : {int64_t{0}, int64_t{next(200)}, int64_t{next(100000)}}) {
      EXPECT_EQ(Backward("F.BIN", Signature, 4, back), BackwardReadingTheFile("F.BIN", Signature, back))
          << "size " << size << ", back " << back << ", round " << round;
    }
  }
}

TEST_F(FileSearch, BackwardFromADistanceBeforeTheEnd) {
  dir.write("F.BIN", Fixture(1000, {{100, Signature}, {980, Signature}}));
  EXPECT_EQ(Backward("F.BIN", Signature, 4, 0), 980);
  // The search ends at offset 983, but the upper signature fills 980 to 983 and needs that last
  // byte too, so it does not count and the one at 100 is found.
  EXPECT_EQ(Backward("F.BIN", Signature, 4, 1000 - 983), 100);
}

TEST_F(FileSearch, BackwardFromADistanceBeyondTheStartSearchesTheFirstWindow) {
  dir.write("F.BIN", Fixture(1000, {{10, Signature}, {980, Signature}}));
  // With the distance at or past the file's size the search does not give up: it takes the lowest
  // 128 bytes, which hold the signature at 10 but not the one at 980. INT64_MAX checks that the
  // arithmetic on the distance does not overflow.
  for (const int64_t back : {int64_t{1000}, int64_t{5000}, INT64_MAX})
    EXPECT_EQ(Backward("F.BIN", Signature, 4, back), 10) << back;
}

// A sparse file of size bytes, holding only the texts laid at their offsets.
void SparseFile(const std::string& path, int64_t size, const std::vector<std::pair<int64_t, std::string>>& placed) {
  const int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(descriptor, 0);
  // Setting the size writes no data, so files of several GiB cost little; the gaps read as zeros,
  // which match neither pattern. A failed ASSERT here leaves only this helper, and the calling
  // test goes on.
  ASSERT_EQ(::ftruncate(descriptor, size), 0);
  for (const auto& [at, text] : placed)
    ASSERT_EQ(::pwrite(descriptor, text.data(), text.size(), at), static_cast<ssize_t>(text.size()));
  ::close(descriptor);
}

TEST_F(FileSearch, OffsetsPastTwoAndFourGiBAreFoundWhereTheyLie) {
  constexpr int64_t GiB = int64_t{1} << 30;
  // At 2 GiB - 2 and 4 GiB - 2 the signature lies across the limit, two bytes on either side. An
  // offset cut to 32 bits would turn 4 GiB + 7 into 7. For 6 GiB - 4 the size is capped, so the
  // signature ends the file.
  for (const int64_t at : {2 * GiB - 2, 2 * GiB + 5, 4 * GiB - 2, 4 * GiB - 130, 4 * GiB + 7, 6 * GiB - 4}) {
    SparseFile(dir.file("F.BIN"), std::min(at + 1000, 6 * GiB), {{at, Signature}, {at - 4000, Mark}});
    EXPECT_EQ(Backward("F.BIN", Signature, 4, 0), at) << at;
    // Starting 9000 bytes below spares reading gigabytes and still crosses from one read into the
    // next. The mark begins with PK too, but its third byte differs, so it is no match for the
    // signature.
    EXPECT_EQ(vnl::FindPatternForward("F.BIN", Bytes(Signature), 4, at - 9000), at) << at;
    EXPECT_EQ(vnl::FindPatternForward("F.BIN", Bytes(Mark), 11, at - 9000), at - 4000) << at;
  }
}

TEST_F(FileSearch, ASignatureInACommentIsFoundAsItLies) {
  // The search itself knows nothing of records: a signature high in a comment wins.
  archivetest::CopyCorpus(dir, "infozip-commented.zip", "C.ZIP");
  const std::string before = dir.read("C.ZIP");
  const std::string comment = std::string(150, '-') + Signature + std::string(300, '-');
  const int64_t real = static_cast<int64_t>(before.size()) - 22 - 18;
  // The braces make a string of these two characters, low byte first. The comment has 150 + 4 +
  // 300 = 454 bytes, 0x01C6, so they are 0xC6 and 0x01.
  const std::string length{static_cast<char>(comment.size() & 0xFF), static_cast<char>(comment.size() >> 8)};
  // The cut takes off 20 bytes, the old comment's 18 and its length's two, and puts the new ones
  // in their place.
  dir.write("C.ZIP", before.substr(0, before.size() - 20) + length + comment);
  EXPECT_EQ(Backward("C.ZIP", Signature, 4, 0), real + 22 + 150);
}

TEST_F(FileSearch, FilesThatCannotBeOpenedGiveNotFound) {
  // The file holds both patterns, the mark at offset 22, so NotFound and false can only come from
  // the open. A file that may be read but not written counts as one that cannot be opened.
  dir.write("RO.ZIP", Signature + std::string(18, '\0') + Mark);
  ASSERT_EQ(vnltest::Shell("chmod u-w RO.ZIP"), 0);
  for (const char* name : {"RO.ZIP", "MISSING.ZIP"}) {
    EXPECT_EQ(vnl::FindPatternForward(name, Bytes(Mark), 11, 0), vnl::NotFound) << name;
    EXPECT_FALSE(vnl::IsSelfExtractor(name)) << name;
  }
}

TEST_F(FileSearch, PatternsOutsideTheBlockSizesGiveNotFound) {
  dir.write("F.BIN", Fixture(5000));
  // The file is all dots as well, so each of these patterns would match if it were tried; NotFound
  // shows that the length itself is refused. 4096 is a whole forward block and 128 a whole
  // backward window.
  const std::string wide(4096, '.');
  EXPECT_EQ(vnl::FindPatternForward("F.BIN", Bytes(wide), 4096, 0), vnl::NotFound);
  EXPECT_EQ(Backward("F.BIN", wide, 128, 0), vnl::NotFound);
  EXPECT_EQ(vnl::FindPatternForward("F.BIN", Bytes(wide), 0, 0), vnl::NotFound);
}

struct ExtractorCase {
  const char* what;
  std::string content;
  bool expected;
};

TEST_F(FileSearch, SelfExtractorHoldsTheMarkAboveOffsetZero) {
  // At 4090 the first read ends after PKWARE and the other five bytes come with the second. A mark
  // at offset 0 does not count, one at offset 1 does, and the compare is exact in letter case and
  // to the last byte.
  const std::vector<ExtractorCase> cases = {
      {"mark at offset 0", Fixture(300, {{0, Mark}}), false},
      {"mark at offset 1", Fixture(300, {{1, Mark}}), true},
      {"mark across the first two reads", Fixture(9000, {{4090, Mark}}), true},
      {"mark in capitals", Fixture(300, {{40, "PKWARE INC."}}), false},
      {"mark cut short", Fixture(300, {{40, "PKWARE Inc-"}}), false},
      {"empty file", "", false},
  };
  for (const ExtractorCase& c : cases) {
    dir.write("S.EXE", c.content);
    EXPECT_EQ(vnl::IsSelfExtractor("S.EXE"), c.expected) << c.what;
  }
  archivetest::CopyCorpus(dir, "sfx-marked.exe");
  archivetest::CopyCorpus(dir, "sfx-unmarked.exe");
  EXPECT_TRUE(vnl::IsSelfExtractor("sfx-marked.exe"));
  EXPECT_FALSE(vnl::IsSelfExtractor("sfx-unmarked.exe"));
}

}  // namespace
