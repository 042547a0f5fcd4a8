// Stamping and stripping real archives in place, checked by other readers; archives that
// must be left alone byte for byte; finding the real end record; a write that fails on a
// full disk.
#include "archive/archive_comment.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "archive_fixture.h"
#include "driver/progress_marker.h"
#include "test_machine.h"

namespace {

using archivetest::ArchiveTest;
using archivetest::ReadFile;
using vnl::DateMode;

// The text is 43 bytes with its line ends, so a stamped archive holds the length bytes 2B 00 in
// front of it.
const std::string Board = "\r\n  The Board welcomes you\r\n  Call again!\r\n";
const std::string Signature("PK\x05\x06", 4);

// StampEmpty stamps an empty string where Strip calls Strip(); both must leave a comment of length
// zero, so the two ways to an empty comment share one expectation.
enum class Operation { Stamp, Strip, StampEmpty };

// Makes an archive in the current directory and gives its name.
using Maker = std::function<std::string(const vnltest::ScratchDir&)>;

// The lambda keeps its own copy of the name, because the case tables hold the maker long after
// this call has returned. The copy from the corpus is made when a test calls the maker with its
// scratch directory.
Maker FromCorpus(const std::string& name) {
  return [name](const vnltest::ScratchDir& dir) { return archivetest::CopyCorpus(dir, name); };
}

// Info-ZIP zip over files with known dates, one in a folder.
std::string MadeByInfoZip(const vnltest::ScratchDir& dir) {
  // The relative names in the shell commands below reach these files only while the scratch
  // directory is the current directory.
  dir.write("a.txt", std::string(3000, 'a'));
  dir.write("b.txt", "bee\n");
  vnltest::Shell("mkdir -p sub && printf 'sea\\n' > sub/c.txt");
  // The dates are set before zip runs, since zip records what it finds on the files. Their seconds
  // are even because a zip entry's packed time counts in steps of two seconds.
  archivetest::SetModification(dir.file("a.txt"), "2019-05-06 07:08:10");
  archivetest::SetModification(dir.file("b.txt"), "2021-01-02 03:04:06");
  archivetest::SetModification(dir.file("sub/c.txt"), "2020-07-08 09:10:12");
  vnltest::Shell("zip -q -r INFOZIP.ZIP a.txt b.txt sub && rm -r a.txt b.txt sub");
  return "INFOZIP.ZIP";
}

// Python's zipfile: members dated either side of 2044, a long name, a long member comment.
std::string MadeByZipfile(const vnltest::ScratchDir&) {
  // The packed date keeps the year as years since 1980 in its top seven bits: 2043 gives 63, 2044
  // gives 64, which sets the highest bit of the 32. Compared as signed numbers, the 2044 member
  // would rank as the oldest. It also stands between two older ones, so taking the first or last
  // member fails too. With its 300-byte name and 6000-byte comment, its directory entry takes 46 +
  // 300 + 6000 = 6346 bytes, which a reader of the directory must step over to reach OLD.TXT.
  archivetest::Python(R"(
import zipfile
with zipfile.ZipFile("PYTHON.ZIP", "w", zipfile.ZIP_DEFLATED) as z:
    late = zipfile.ZipInfo("LATE.TXT", (2043, 12, 31, 23, 59, 58))
    z.writestr(late, b"late" * 100)
    later = zipfile.ZipInfo("N" * 300, (2044, 1, 1, 0, 0, 0))
    later.comment = b"c" * 6000
    z.writestr(later, b"later")
    z.writestr(zipfile.ZipInfo("OLD.TXT", (1999, 9, 9, 9, 9, 8)), b"old")
    z.comment = b"old comment"
)");
  return "PYTHON.ZIP";
}

// A program stub that holds the mark, then an archive, offsets made to count from the
// file's start by zip -A.
std::string MadeSelfExtractor(const vnltest::ScratchDir& dir) {
  // The name SETUP.EXE is in capitals, so the mark is required. It starts at offset 42 of this
  // stub, not at 0, where it would not count.
  dir.write("stub", "MZ stub of a self-extracting program, (C) PKWARE Inc. " + std::string(700, '\x90'));
  dir.write("x.txt", "extract me\n");
  archivetest::SetModification(dir.file("x.txt"), "2022-02-02 02:02:02");
  // After cat, the offsets still count from the start of part.zip. The stub is 54 + 700 = 754
  // bytes long, and zip -A raises the offsets by that much.
  vnltest::Shell("zip -q part.zip x.txt && cat stub part.zip > SETUP.EXE && zip -qA SETUP.EXE");
  vnltest::Shell("rm stub part.zip x.txt");
  return "SETUP.EXE";
}

// One row of the read-back test: how the archive is made, what is done to it and how it is dated
// afterwards.
struct RewriteCase {
  const char* what;
  Maker make;
  Operation operation;
  DateMode mode;
};

// The text becomes part of the test's name unchanged, so a row's text may hold only letters,
// digits and underscores, and must differ from the other rows'.
std::string CaseName(const RewriteCase& c) { return c.what; }
// GoogleTest finds this by the argument's type and prints the case's text in failure messages;
// without it, it would dump the struct's raw bytes.
void PrintTo(const RewriteCase& c, std::ostream* out) { *out << c.what; }

class RewriteReadBack : public ArchiveTest, public ::testing::WithParamInterface<RewriteCase> {};

// The file is its first EndPos + 20 bytes as before, then the new length and comment.
std::string Expected(const std::string& before, const std::string& comment) {
  // Cutting at EndPos + 20 drops the old length and the old comment together. The new length
  // follows low byte first: 43 bytes give 2B 00, 5000 bytes (1388h) give 88 13. A comment over
  // 65535 bytes would not fit the two bytes.
  const size_t endPos = archivetest::EndRecordOffset(before);
  std::string expected = before.substr(0, endPos + 20);
  expected += static_cast<char>(comment.size() & 0xFF);
  expected += static_cast<char>(comment.size() >> 8);
  return expected + comment;
}

// The bytes, the members and the file's date are taken before the rewrite and compared after it.
// The bytes are checked against Expected, and other readers must then accept the same file, so a
// mistake in the expected layout would show as well.
TEST_P(RewriteReadBack, ReadersSeeTheNewCommentAndTheSameMembers) {
  const RewriteCase& c = GetParam();
  const std::string name = c.make(dir);
  const std::string before = ReadFile(name);
  const archivetest::ZipfileView original = archivetest::ViewWithZipfile(name);
  // Without this check, an archive that zipfile cannot open would leave nothing sound to compare
  // the members and the newest date with.
  ASSERT_TRUE(original.opened);
  const timespec formerTime = archivetest::Modification(name);

  // Strip and StampEmpty both expect the empty comment.
  const std::string comment = c.operation == Operation::Stamp ? Board : "";
  if (c.operation == Operation::Strip) {
    Strip();
  } else {
    Stamp(comment);
  }
  // A whole second below the clock: the file's time is taken in whole seconds below, and the
  // kernel stamps a write with its coarse clock, which may still be in the second before.
  const auto started = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) -
                       std::chrono::seconds(1);
  ASSERT_EQ(Rewrite(name, c.mode), 0);
  // A second is added above as one was taken below, so the file's time must fall in a window that
  // allows for the coarse clock and the rounding.
  const auto finished = std::chrono::system_clock::now() + std::chrono::seconds(1);

  const std::string after = ReadFile(name);
  EXPECT_EQ(after, Expected(before, comment));
  archivetest::ZipfileView seen;
  EXPECT_TRUE(archivetest::ReadersAccept(dir.file(name), comment, &seen));
  EXPECT_EQ(seen.members, original.members);

  // LatestMember is filled under Latest and must be zero in the other two modes, even though the
  // archive was written. The file's date is the newest member's, the former one or the time of the
  // write.
  switch (c.mode) {
    case DateMode::Latest:
      EXPECT_EQ(vnl::Dates.LatestMember, original.newest);
      EXPECT_EQ(archivetest::PackedModification(name), archivetest::AsSet(original.newest));
      break;
    case DateMode::Original:
      EXPECT_EQ(vnl::Dates.LatestMember, 0u);
      // The write itself moves the file's date, so it matches the former one only if the rewrite
      // put it back.
      EXPECT_TRUE(archivetest::SameTime(archivetest::Modification(name), formerTime));
      break;
    case DateMode::Current: {
      EXPECT_EQ(vnl::Dates.LatestMember, 0u);
      const auto written = std::chrono::system_clock::from_time_t(archivetest::Modification(name).tv_sec);
      EXPECT_GE(written, started);
      EXPECT_LE(written, finished);
      break;
    }
  }

  // The comment set above is still in force, so this run replaces it with itself. A run that
  // appended the comment, or took the length from the wrong place, would change the bytes here.
  ASSERT_EQ(Rewrite(name, c.mode), 0);
  EXPECT_EQ(ReadFile(name), after) << "a second run changes the bytes";
}

// The makers are stored here and run inside the tests, so rows may share a corpus file: each test
// works on its own copy.
const RewriteCase RewriteCases[] = {
    {"InfoZipDeflateStampLatest", FromCorpus("infozip-deflate.zip"), Operation::Stamp, DateMode::Latest},
    {"InfoZipStoreStripOriginal", FromCorpus("infozip-store.zip"), Operation::Strip, DateMode::Original},
    {"InfoZipDirsStampLatest", FromCorpus("infozip-dirs.zip"), Operation::Stamp, DateMode::Latest},
    {"InfoZipZip64StampLatest", FromCorpus("infozip-zip64.zip"), Operation::Stamp, DateMode::Latest},
    {"InfoZipZip64StripCurrent", FromCorpus("infozip-zip64.zip"), Operation::Strip, DateMode::Current},
    {"InfoZipCommentedStampOriginal", FromCorpus("infozip-commented.zip"), Operation::Stamp, DateMode::Original},
    {"InfoZipCommentedStripLatest", FromCorpus("infozip-commented.zip"), Operation::Strip, DateMode::Latest},
    {"AppendedStampLatest", FromCorpus("appended.zip"), Operation::Stamp, DateMode::Latest},
    {"AppendedStripCurrent", FromCorpus("appended.zip"), Operation::Strip, DateMode::Current},
    {"PythonDeflateStampLatest", FromCorpus("python-deflate.zip"), Operation::Stamp, DateMode::Latest},
    {"PythonDeflateEmptyCommentOriginal", FromCorpus("python-deflate.zip"), Operation::StampEmpty, DateMode::Original},
    {"PythonEmptyStampLatest", FromCorpus("python-empty.zip"), Operation::Stamp, DateMode::Latest},
    {"PythonEmptyStripOriginal", FromCorpus("python-empty.zip"), Operation::Strip, DateMode::Original},
    {"SevenZipStampCurrent", FromCorpus("sevenzip.zip"), Operation::Stamp, DateMode::Current},
    {"LibarchiveStampLatest", FromCorpus("libarchive.zip"), Operation::Stamp, DateMode::Latest},
    {"MarkedSelfExtractorStampLatest", FromCorpus("sfx-marked.exe"), Operation::Stamp, DateMode::Latest},
    {"MadeByInfoZipStampLatest", MadeByInfoZip, Operation::Stamp, DateMode::Latest},
    {"MadeByInfoZipStripOriginal", MadeByInfoZip, Operation::Strip, DateMode::Original},
    {"MadeByZipfileStampLatest", MadeByZipfile, Operation::Stamp, DateMode::Latest},
    {"MadeByZipfileStripCurrent", MadeByZipfile, Operation::Strip, DateMode::Current},
    {"SelfExtractorByZipAStampLatest", MadeSelfExtractor, Operation::Stamp, DateMode::Latest},
};

INSTANTIATE_TEST_SUITE_P(RealArchives, RewriteReadBack, ::testing::ValuesIn(RewriteCases),
                         [](const auto& info) { return CaseName(info.param); });

class CorpusDates : public ArchiveTest {};

// The expected date comes from the corpus manifest and not from zipfile, so this check does not
// depend on zipfile's view of the members, as the read-back test does.
TEST_F(CorpusDates, LatestIsTheManifestsNewestMember) {
  for (const char* name : {"infozip-deflate.zip", "infozip-dirs.zip", "infozip-zip64.zip", "python-deflate.zip",
                           "python-empty.zip", "sevenzip.zip", "libarchive.zip", "sfx-marked.exe", "appended.zip"}) {
    archivetest::CopyCorpus(dir, name);
    Stamp(Board);
    ASSERT_EQ(Rewrite(name, DateMode::Latest), 0) << name;
    EXPECT_EQ(vnl::Dates.LatestMember, archivetest::ManifestNewest(name)) << name;
    EXPECT_EQ(archivetest::PackedModification(name), archivetest::AsSet(archivetest::ManifestNewest(name))) << name;
  }
}

// Bad input: each is left byte for byte, date included, as it was.
struct LeftAloneCase {
  // Free text with blanks and hyphens; the name generator below turns it into a valid test name.
  const char* what;
  std::function<std::string(const vnltest::ScratchDir&)> make;
  vnl::FailureReason reason;  // what standard error is told
};

// Gives the name back so that a case can write its file and return the name in one expression.
std::string Written(const vnltest::ScratchDir& dir, const std::string& name, const std::string& bytes) {
  dir.write(name, bytes);
  return name;
}

// Drops the last bytes of a corpus archive. With 3 dropped, a 22-byte end record keeps 19: the
// signature and 15 more. With 1 dropped, the 22-byte archive has 21 left, less than one record.
// drop must not exceed the file's size, or the subtraction wraps round and nothing is cut.
std::string Cut(const vnltest::ScratchDir& dir, const std::string& corpus, const std::string& name, size_t drop) {
  archivetest::CopyCorpus(dir, corpus, name);
  const std::string bytes = ReadFile(name);
  return Written(dir, name, bytes.substr(0, bytes.size() - drop));
}

std::string MarkedAt(const vnltest::ScratchDir& dir, const std::string& name, const std::string& lead) {
  // A stub before a real archive, offsets fixed by zip -A, so only the mark decides.
  dir.write("stub", lead + std::string(300, '\x90'));
  // No date is set on the member, as the archives made here are refused and no date is taken from
  // them.
  dir.write("x.txt", "x\n");
  vnltest::Shell("zip -q part.zip x.txt && cat stub part.zip > '" + name + "' && zip -qA '" + name +
                 "' && rm stub part.zip x.txt");
  return name;
}

// Each row gives the reason expected for both stamping and stripping. The last three fail on the
// stub alone, as their names end in EXE in capitals.
const LeftAloneCase LeftAloneCases[] = {
    {"empty file", [](const auto& dir) { return Written(dir, "EMPTY.ZIP", ""); }, vnl::FailureReason::NotAnArchive},
    {"shorter than an end record", [](const auto& dir) { return Written(dir, "SHORT.ZIP", Signature + "0123456789"); },
     vnl::FailureReason::NotAnArchive},
    {"signature followed by 15 bytes", [](const auto& dir) { return Cut(dir, "infozip-deflate.zip", "CUT.ZIP", 3); },
     vnl::FailureReason::NotAnArchive},
    {"22-byte archive cut by one", [](const auto& dir) { return Cut(dir, "python-empty.zip", "E.ZIP", 1); },
     vnl::FailureReason::NotAnArchive},
    {"no signature", [](const auto& dir) { return Written(dir, "TEXT.ZIP", std::string(5000, 't')); },
     vnl::FailureReason::NotAnArchive},
    {"read-only archive",
     [](const auto& dir) {
       archivetest::CopyCorpus(dir, "infozip-deflate.zip", "RO.ZIP");
       vnltest::Shell("chmod u-w RO.ZIP");
       return std::string("RO.ZIP");
     },
     vnl::FailureReason::PermissionDenied},
    {"missing archive", [](const auto&) { return std::string("GONE.ZIP"); }, vnl::FailureReason::Vanished},
    {"EXE without the mark",
     [](const auto& dir) { return archivetest::CopyCorpus(dir, "sfx-unmarked.exe", "PLAIN.EXE"); },
     vnl::FailureReason::NotSelfExtractor},
    {"EXE with the mark only at offset 0", [](const auto& dir) { return MarkedAt(dir, "ZERO.EXE", "PKWARE Inc."); },
     vnl::FailureReason::NotSelfExtractor},
    {"EXE with the mark in capitals", [](const auto& dir) { return MarkedAt(dir, "CAPS.EXE", "MZ (C) PKWARE INC."); },
     vnl::FailureReason::NotSelfExtractor},
};

void PrintTo(const LeftAloneCase& c, std::ostream* out) { *out << c.what; }

class LeftAlone : public ArchiveTest, public ::testing::WithParamInterface<LeftAloneCase> {};

// Both operations run one after the other on the same file, which works because the first must
// leave it untouched. The bytes and the date are compared once, after both.
TEST_P(LeftAlone, GivesOneAndKeepsEveryByteAndTheDate) {
  const std::string name = GetParam().make(dir);
  // A missing archive is a case of its own: it has no date to set before or to compare afterwards.
  const bool exists = access(name.c_str(), F_OK) == 0;
  // The date has a fraction down to the nanosecond, so a date put back in whole seconds would be
  // noticed.
  if (exists) archivetest::SetModification(dir.file(name), "2001-02-03 04:05:06.123456789");
  const std::string before = ReadFile(name);
  const timespec formerTime = archivetest::Modification(name);
  vnl::ProgressMarker marker(10, 3, 60, 7, 1, 15, '\xFE', '\xB0');
  vnl::Progress = &marker;
  for (const Operation operation : {Operation::Stamp, Operation::Strip}) {
    if (operation == Operation::Strip) {
      Strip();
    } else {
      Stamp(Board);
    }
    EXPECT_EQ(Rewrite(name, DateMode::Latest), 1);
    EXPECT_EQ(vnl::ArchiveFailure, GetParam().reason);
    // Latest was asked for, yet a refused archive must leave no date behind: LatestMember is zero,
    // not the date of an earlier archive.
    EXPECT_EQ(vnl::Dates.LatestMember, 0u);
  }
  // The marker lives on this function's stack, so the global pointer is cleared before the marker
  // goes away.
  vnl::Progress = nullptr;
  EXPECT_EQ(marker.Position, 0) << "the marker stepped for an archive that was not written";
  EXPECT_EQ(ReadFile(name), before);
  if (exists) {
    EXPECT_TRUE(archivetest::SameTime(archivetest::Modification(name), formerTime));
  }
}

INSTANTIATE_TEST_SUITE_P(BadInput, LeftAlone, ::testing::ValuesIn(LeftAloneCases), [](const auto& info) {
  std::string name;
  // "22-byte archive cut by one" becomes "22_byte_archive_cut_by_one". Two texts that differ only
  // in punctuation would collide. The cast matters because isalnum is undefined for negative char
  // values.
  for (const char c : std::string(info.param.what)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
});

class EndRecordChoice : public ArchiveTest {};

// Only "EXE" in capitals gets the self-extractor test; a program whose stub lacks the mark,
// named otherwise, is an archive like any other (unzip warns about its stub either way).
TEST_F(EndRecordChoice, OnlyACapitalExeNeedsTheMark) {
  struct Spelling {
    const char* name;
    int16_t result;
  };
  for (const Spelling& spelling : {Spelling{"setup.exe", 0}, Spelling{"Setup.Exe", 0}, Spelling{"SETUP.EXE", 1}}) {
    // The three names differ only in case, so they are separate files on a file system that tells
    // case apart.
    archivetest::CopyCorpus(dir, "sfx-unmarked.exe", spelling.name);
    const std::string before = ReadFile(spelling.name);
    const archivetest::ZipfileView original = archivetest::ViewWithZipfile(spelling.name);
    ASSERT_TRUE(original.opened);
    Stamp(Board);
    EXPECT_EQ(Rewrite(spelling.name, DateMode::Latest), spelling.result) << spelling.name;
    if (spelling.result != 0) {
      EXPECT_EQ(vnl::ArchiveFailure, vnl::FailureReason::NotSelfExtractor);
      EXPECT_EQ(ReadFile(spelling.name), before) << spelling.name;
      continue;
    }
    EXPECT_EQ(ReadFile(spelling.name), Expected(before, Board)) << spelling.name;
    // Only zipfile is asked here, because unzip's warning about the stub would count against an
    // archive that is in order.
    const archivetest::ZipfileView after = archivetest::ViewWithZipfile(spelling.name);
    EXPECT_EQ(after.members, original.members) << spelling.name;
    EXPECT_EQ(after.comment, Board) << spelling.name;
  }
}

// Two archives are written, in two different date modes, and the third name does not exist, so the
// marker must stand at 2 and not at 3.
TEST_F(EndRecordChoice, MarkerStepsOncePerArchiveWritten) {
  archivetest::CopyCorpus(dir, "infozip-deflate.zip", "A.ZIP");
  archivetest::CopyCorpus(dir, "python-empty.zip", "B.ZIP");
  vnl::ProgressMarker marker(10, 3, 60, 7, 1, 15, '\xFE', '\xB0');
  vnl::Progress = &marker;
  Stamp(Board);
  EXPECT_EQ(Rewrite("A.ZIP", DateMode::Latest), 0);
  EXPECT_EQ(Rewrite("B.ZIP", DateMode::Current), 0);
  EXPECT_EQ(Rewrite("NONE.ZIP", DateMode::Latest), 1);
  vnl::Progress = nullptr;
  EXPECT_EQ(marker.Position, 2);
}

// A comment that holds the signature: Info-ZIP and Python take that one for the end, so
// readers disagree, and the file is left as it was.
TEST_F(EndRecordChoice, ASignatureInsideTheCommentLeavesTheArchiveAlone) {
  archivetest::CopyCorpus(dir, "infozip-deflate.zip", "CLEAN.ZIP");
  // The first fake is 4 + 18 = 22 bytes, a complete end record with a comment length of zero. The
  // second is a signature with text behind it, whose fields make no sense as a record. Both must
  // be refused, so the signature alone decides.
  for (const std::string& fake : {Signature + std::string(18, '\0'), Signature + "\x01\x02\x03 more comment text"}) {
    std::string bytes = ReadFile("CLEAN.ZIP");
    const size_t endPos = archivetest::EndRecordOffset(bytes);
    const std::string comment = std::string(300, '=') + fake + std::string(40, '=');
    // With the first fake the comment is 300 + 22 + 40 = 362 bytes, stored as 6A 01. The true
    // record's length thus reaches exactly to the end of the file, and the refusal can't come from
    // a wrong length.
    archivetest::PatchWord(bytes, endPos + 20, static_cast<uint16_t>(comment.size()));
    archivetest::WriteFile("FAKE.ZIP", bytes + comment);

    Stamp(Board);
    EXPECT_EQ(Rewrite("FAKE.ZIP", DateMode::Latest), 1);
    EXPECT_EQ(vnl::ArchiveFailure, vnl::FailureReason::ReadersDisagree);
    EXPECT_EQ(ReadFile("FAKE.ZIP"), bytes + comment);
  }
}

// Info-ZIP stores a .zip member as it is, so a one-member archive of a small archive holds
// the inner end record within the last 128 bytes, below the real one.
TEST_F(EndRecordChoice, AnArchiveStoredInsideIsNotTheEnd) {
  dir.write("a.txt", "inner member\n");
  ASSERT_EQ(vnltest::Shell("zip -q inner.zip a.txt && zip -q OUTER.ZIP inner.zip"), 0);
  const std::string before = ReadFile("OUTER.ZIP");
  // find gives the first signature in the file. If it were the end record's own, the inner archive
  // would have been lost or compressed and the test would prove nothing.
  ASSERT_NE(before.find(Signature), archivetest::EndRecordOffset(before)) << "the fixture lost its inner record";
  const archivetest::ZipfileView original = archivetest::ViewWithZipfile("OUTER.ZIP");

  Stamp(Board);
  ASSERT_EQ(Rewrite("OUTER.ZIP", DateMode::Latest), 0);
  EXPECT_EQ(ReadFile("OUTER.ZIP"), Expected(before, Board));
  EXPECT_TRUE(archivetest::ReadersAccept(dir.file("OUTER.ZIP"), Board));
  EXPECT_EQ(archivetest::ViewWithZipfile("OUTER.ZIP").members, original.members);
}

// The rewrite must neither refuse these fields nor repair them: the expected file is built from
// the patched bytes, so the wrong values have to be there still. The run also has to succeed under
// Latest, although the directory offset is wrong.
TEST_F(EndRecordChoice, DamagedFieldsAreWrittenBackAsRead) {
  archivetest::CopyCorpus(dir, "infozip-store.zip", "D.ZIP");
  std::string bytes = ReadFile("D.ZIP");
  const size_t endPos = archivetest::EndRecordOffset(bytes);
  archivetest::PatchWord(bytes, endPos + 4, 7);        // this disk
  archivetest::PatchWord(bytes, endPos + 6, 9);        // the directory's disk
  archivetest::PatchWord(bytes, endPos + 10, 4242);    // entries in total
  // The directory offset is four bytes long; this changes its lower two.
  archivetest::PatchWord(bytes, endPos + 16, 0xBEEF);  // directory offset
  archivetest::WriteFile("D.ZIP", bytes);
  Stamp(Board);
  ASSERT_EQ(Rewrite("D.ZIP", DateMode::Latest), 0);
  EXPECT_EQ(ReadFile("D.ZIP"), Expected(bytes, Board));
}

// The rewrite under a file-size limit that prlimit gives a child process: the longer
// comment cannot be written whole. Exit status: the result, and the marker's steps times 16.
int RewriteUnderSizeLimit(const std::string& name, long limit) {
  // The pipe holds the child back until its limit is set. Without it, the child could finish the
  // rewrite before prlimit runs.
  int go[2];
  if (pipe(go) != 0) return -1;
  // The child gets a copy of the comment and the settings made before this call, and the limit
  // falls on it alone, so the test process can go on writing files.
  const pid_t child = fork();
  if (child == 0) {
    // The child closes its copy of the write end; otherwise its read would wait for ever if the
    // parent closed the pipe without sending the byte.
    close(go[1]);
    char ready;
    // _exit leaves at once, without the exit handlers and buffered output the child inherited from
    // the test process.
    if (read(go[0], &ready, 1) != 1) _exit(99);
    vnl::ProgressMarker marker(10, 3, 60, 7, 1, 15, '\xFE', '\xB0');
    vnl::Progress = &marker;
    const int16_t result = vnl::RewriteArchiveComment(name);
    // The marker is in the child's memory, so its steps travel in the exit status: result 1 and
    // one step give 1 + 16 = 17. A status carries eight bits, which leaves room for 15 steps.
    _exit(result + 16 * marker.Position);
  }
  close(go[0]);
  // Both the soft and the hard limit are set. A write across the limit is cut short there; one
  // that starts at or beyond it fails, and also raises SIGXFSZ, which ends a process that does not
  // ignore or handle it.
  const int limited = vnltest::Shell("prlimit --pid " + std::to_string(child) + " --fsize=" + std::to_string(limit) +
                                     ":" + std::to_string(limit));
  // limit has done its work and now serves as the sign of failure, so that the child is still
  // waited for before the function returns.
  if (write(go[1], "g", 1) != 1) limit = -1;
  close(go[1]);
  int status = 0;
  waitpid(child, &status, 0);
  if (limited != 0 || limit < 0) return -1;
  // A child ended by a signal has no exit status and gives -1, which can't be taken for a result.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(EndRecordChoice, AFullDiskLeavesTheArchiveAsItWas) {
  struct Limit {
    const char* what;
    long belowSize;  // the limit, counted back from the archive's end; negative beyond it
  };
  // The limit is the size less this number: for an archive of 1000 bytes the three rows give 1100,
  // 990 and 970. The first lets the file grow by 100 bytes, the others stop the write inside the
  // bytes that were there before.
  const Limit limits[] = {{"the comment runs short", -100},
                          {"the limit cuts into the old comment", 10},
                          {"not even the record's tail can be written", 30}};
  const std::string longComment(5000, 'L');
  for (const Limit& limit : limits) {
    archivetest::CopyCorpus(dir, "infozip-commented.zip", "FULL.ZIP");
    archivetest::SetModification(dir.file("FULL.ZIP"), "2003-04-05 06:07:08.987654321");
    const std::string before = ReadFile("FULL.ZIP");
    const timespec formerTime = archivetest::Modification("FULL.ZIP");
    Stamp(longComment);
    // The child calls RewriteArchiveComment with nothing but the name, so the date mode has to be
    // in the settings before the fork.
    vnl::Settings.DateMode = DateMode::Latest;
    // The expected 17 is a failure with one step of the marker: the archive was being written when
    // the limit struck. An archive refused before the write leaves the marker at 0.
    EXPECT_EQ(RewriteUnderSizeLimit("FULL.ZIP", static_cast<long>(before.size()) - limit.belowSize), 1 + 16)
        << limit.what;
    // The same bytes at the same length: what was overwritten is back, and what was added behind
    // the old end is gone.
    EXPECT_EQ(ReadFile("FULL.ZIP"), before) << limit.what;
    EXPECT_TRUE(archivetest::SameTime(archivetest::Modification("FULL.ZIP"), formerTime)) << limit.what;
  }
  // Without the limit the same rewrite succeeds.
  EXPECT_EQ(Rewrite("FULL.ZIP", DateMode::Latest), 0);
  // The archive is the one the last failed rewrite left behind, and the comment is still the 5000
  // bytes stamped in the loop, so this also shows that the restored archive can be rewritten.
  EXPECT_TRUE(archivetest::ReadersAccept(dir.file("FULL.ZIP"), longComment));
}

}  // namespace
