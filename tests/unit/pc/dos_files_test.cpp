// DOS file handles on real files: the file status rule, error codes, the 100/101 rule,
// truncation, file times through the handle, attributes.
#include "pc/dos_files.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <ostream>
#include <string>

#include "pc/dos_date.h"
#include "pc/dos_file_time.h"
#include "pc/host/process.h"
#include "test_machine.h"

namespace {

using pc::dos::File;
using pc::dos::OpenMode;
namespace error = pc::dos::error;

// Fixture for the tests below. The error status lives outside any File and outlasts a test, so it
// is cleared on both sides of each one. Bare names such as "data" given to pc::dos resolve in the
// scratch directory, while the POSIX calls that set up or check the same file go through
// scratch.file().
class DosFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    vnltest::PowerOn();
    // Reading the status also clears it. A failure left over from earlier would otherwise turn up
    // in this test's first check.
    pc::dos::io_result();
  }
  void TearDown() override {
    // Closing a file that is not open is itself a failure (FileNotOpen), so tests that already
    // closed theirs, or whose open was refused, are passed over.
    if (file.is_open()) pc::dos::close_file(file);
    pc::dos::io_result();
  }

  // Follows links, like stat itself. If the call fails the test is marked failed but goes on with
  // a zeroed result, so later comparisons see zeros and not stray memory.
  struct stat facts(const std::string& name) const {
    struct stat result {};
    EXPECT_EQ(::stat(scratch.file(name).c_str(), &result), 0) << name;
    return result;
  }

  // Declared before the file because members are destroyed in reverse order: the directory
  // outlives the handle into it.
  vnltest::ScratchDir scratch;
  File file;
};

// The 16-byte read of a 10-byte file records DiskReadError. The seek and the two reads after it
// succeed, yet the first io_result() still reports that failure, and only the second one gives
// None.
TEST_F(DosFiles, FailureIsHeldUntilTestedAndNotClearedByLaterSuccess) {
  scratch.write("data", "0123456789");
  ASSERT_TRUE(pc::dos::open_file(file, "data", OpenMode::ReadWrite));
  char bytes[16];
  pc::dos::read_exact(file, bytes, 16);  // fails: only 10 bytes
  pc::dos::seek(file, 2);                // succeeds, and is still carried out
  pc::dos::read_exact(file, bytes, 3);
  EXPECT_EQ(std::string(bytes, 3), "234");
  pc::dos::read_exact(file, bytes, 1);  // the next read goes on from there
  EXPECT_EQ(bytes[0], '5');
  EXPECT_EQ(pc::dos::io_result(), error::DiskReadError);
  EXPECT_EQ(pc::dos::io_result(), error::None);  // testing cleared it
}

// Both opens fail with no test of the status in between. The first records FileNotFound, the
// second PathNotFound, and the one read back is the second.
TEST_F(DosFiles, LatestFailureWins) {
  File missing;
  EXPECT_FALSE(pc::dos::open_file(missing, "nothing-here", OpenMode::Read));
  EXPECT_FALSE(pc::dos::open_file(missing, "no-dir/nothing", OpenMode::Read));
  EXPECT_EQ(pc::dos::io_result(), error::PathNotFound);
}

// The fixture's file has not been opened here. The status is read, and so cleared, between the two
// calls, which makes the second check prove that the close recorded a failure of its own.
TEST_F(DosFiles, ServicesOnAClosedFileFailWithFileNotOpen) {
  char byte;
  EXPECT_EQ(pc::dos::read_block(file, &byte, 1), 0u);
  EXPECT_EQ(pc::dos::io_result(), error::FileNotOpen);
  pc::dos::close_file(file);
  EXPECT_EQ(pc::dos::io_result(), error::FileNotOpen);
}

// One row of the open table. The name is looked up among the files the test body makes, and an
// expected value of error::None means that the open must succeed.
struct OpenCase {
  const char* what;
  const char* name;
  OpenMode mode;
  uint16_t expected;
};

// Cases are named by what they open (the default prints the bytes, pointers included).
void PrintTo(const OpenCase& c, std::ostream* out) { *out << c.what; }

// Deriving from the fixture gives each row its own scratch directory, closed file and cleared
// status.
class DosOpenErrors : public DosFiles, public ::testing::WithParamInterface<OpenCase> {};

// All the files are made for every row, so a row differs from the others only in the name and mode
// it opens.
TEST_P(DosOpenErrors, MapToDosCodes) {
  scratch.write("plain", "x");
  scratch.write("locked", "x");
  // Mode 0444 takes away the owner's write bit. The kernel lets root write such a file all the
  // same, so when the tests run as root the refusal has to come from looking at the mode.
  ASSERT_EQ(::chmod(scratch.file("locked").c_str(), 0444), 0);
  ASSERT_EQ(::mkdir(scratch.file("folder").c_str(), 0755), 0);
  // A plain open of a FIFO for reading or for writing alone waits for the other end. Nobody opens
  // that end here, so an open that waited would hang the test and not merely fail it.
  ASSERT_EQ(::mkfifo(scratch.file("pipe.zip").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("/dev/null", scratch.file("device.zip").c_str()), 0);
  // The target is relative to the directory of the link, so this leads to the writable file made
  // above. The file itself would pass, and a refusal can only be due to the link.
  ASSERT_EQ(::symlink("plain", scratch.file("link.zip").c_str()), 0);

  const OpenCase& c = GetParam();
  const bool opened = pc::dos::open_file(file, c.name, c.mode);
  // The return value and the held status must tell the same story: true exactly when the status is
  // None.
  EXPECT_EQ(opened, c.expected == error::None) << c.what;
  EXPECT_EQ(pc::dos::io_result(), c.expected) << c.what;
}

// The backslash row shows that both separators split a path: taken as one plain name,
// "absent-dir\\absent" would be a missing file in an existing directory and give FileNotFound. The
// link rows depend on the mode: reading goes through a link, while opening the same link for
// ReadWrite is refused, also when the name matches only with case ignored.
INSTANTIATE_TEST_SUITE_P(
    Cases, DosOpenErrors,
    ::testing::Values(OpenCase{"missing file", "absent", OpenMode::Read, error::FileNotFound},
                      OpenCase{"missing directory", "absent-dir\\absent", OpenMode::Read, error::PathNotFound},
                      OpenCase{"a file used as directory", "plain/inner", OpenMode::Read, error::PathNotFound},
                      OpenCase{"read-only file read", "locked", OpenMode::Read, error::None},
                      OpenCase{"read-only file written, as root", "locked", OpenMode::ReadWrite, error::AccessDenied},
                      OpenCase{"read-only file write-only", "locked", OpenMode::Write, error::AccessDenied},
                      OpenCase{"directory as file", "folder", OpenMode::ReadWrite, error::AccessDenied},
                      OpenCase{"directory read", "folder", OpenMode::Read, error::AccessDenied},
                      OpenCase{"FIFO read and write, never waits", "pipe.zip", OpenMode::ReadWrite,
                               error::AccessDenied},
                      OpenCase{"FIFO read, never waits", "pipe.zip", OpenMode::Read, error::AccessDenied},
                      OpenCase{"FIFO write, never waits", "pipe.zip", OpenMode::Write, error::AccessDenied},
                      OpenCase{"device", "device.zip", OpenMode::ReadWrite, error::AccessDenied},
                      OpenCase{"link to a file, edited in place", "link.zip", OpenMode::ReadWrite, error::AccessDenied},
                      OpenCase{"link to a file, case-blind", "LINK.ZIP", OpenMode::ReadWrite, error::AccessDenied},
                      OpenCase{"link to a file, read", "link.zip", OpenMode::Read, error::None},
                      OpenCase{"plain file", "plain", OpenMode::ReadWrite, error::None}));

// The last argument of open_file allows links. The table above has the same kind of link and the
// same mode without it, and there the open is refused with AccessDenied.
TEST_F(DosFiles, ALinkIsFollowedWhenTheCallerAsks) {
  scratch.write("target", "x");
  ASSERT_EQ(::symlink("target", scratch.file("log").c_str()), 0);
  EXPECT_TRUE(pc::dos::open_file(file, "log", OpenMode::ReadWrite, true));
  EXPECT_EQ(pc::dos::io_result(), error::None);
  pc::dos::close_file(file);
}

// Logs and reports are added to where strangers may put names: neither the open nor the
// create goes through a link, dangling or not, and the create never takes a name that exists.
TEST_F(DosFiles, FilesAddedToNeverGoThroughALink) {
  // The contents are compared whole further down, so a changed or dropped last byte would show as
  // well as added text.
  scratch.write("target", "kept\x1A");
  ASSERT_EQ(::symlink("target", scratch.file("live.log").c_str()), 0);
  // The target "made" does not exist. A create that followed this link would bring it into being,
  // which the access() check after the loop would find.
  ASSERT_EQ(::symlink("made", scratch.file("dangling.log").c_str()), 0);
  for (const char* name : {"live.log", "LIVE.LOG", "dangling.log"}) {
    EXPECT_FALSE(pc::dos::open_append_file(file, name)) << name;
    EXPECT_EQ(pc::dos::io_result(), error::AccessDenied) << name;
    EXPECT_FALSE(pc::dos::create_new_file(file, name)) << name;
    EXPECT_EQ(pc::dos::io_result(), error::AccessDenied) << name;
  }
  EXPECT_EQ(scratch.read("target"), "kept\x1A");
  EXPECT_NE(::access(scratch.file("made").c_str(), F_OK), 0);

  // A plain existing file is refused too, with the same code as a link, and keeps its contents.
  // That is the difference from create_file, which empties the file it finds.
  scratch.write("old.log", "old");
  EXPECT_FALSE(pc::dos::create_new_file(file, "old.log"));
  EXPECT_EQ(pc::dos::io_result(), error::AccessDenied);
  EXPECT_EQ(scratch.read("old.log"), "old");
  // The name is new, so it goes to the disk with its letters as given. The read below asks for it
  // in that exact case.
  ASSERT_TRUE(pc::dos::create_new_file(file, "New.Log"));
  pc::dos::write_exact(file, "line\r\n", 6);
  pc::dos::close_file(file);
  EXPECT_EQ(pc::dos::io_result(), error::None);
  EXPECT_EQ(scratch.read("New.Log"), "line\r\n");
}

// Two runs adding to one log: each write lands at the end as it is then, never over the
// other's.
TEST_F(DosFiles, TwoFilesAddingToOneLoseNothing) {
  // With a remembered position the last write would do damage: after "1" the first handle stands
  // at byte 6, the other handle then puts "2" at bytes 6 to 8, and "3" written at 6 would replace
  // it. Each write has to find the current end, here byte 9.
  scratch.write("VNL.LOG", "0\r\n");
  File other;
  ASSERT_TRUE(pc::dos::open_append_file(file, "VNL.LOG"));
  // The name differs in case but finds the same file, so the two handles share one log and no
  // second one is made.
  ASSERT_TRUE(pc::dos::open_append_file(other, "vnl.log"));
  pc::dos::write_exact(file, "1\r\n", 3);
  pc::dos::write_exact(other, "2\r\n", 3);
  pc::dos::write_exact(file, "3\r\n", 3);
  pc::dos::close_file(other);
  EXPECT_EQ(pc::dos::io_result(), error::None);
  EXPECT_EQ(scratch.read("VNL.LOG"), "0\r\n1\r\n2\r\n3\r\n");
}

// One row of the trust table. The owner number serves as the group number too, and "used" is the
// answer expected both from the check by name and from the open.
struct TrustCase {
  const char* what;
  uid_t owner;
  mode_t mode;
  bool linked_by_stranger;  // reached through a link a stranger owns
  bool used;
  const char* acl = nullptr;  // setfacl -m entries given to the file
};

void PrintTo(const TrustCase& c, std::ostream* out) { *out << c.what; }

class SettingsTrust : public DosFiles, public ::testing::WithParamInterface<TrustCase> {};

// Sets up one file as the row describes, then asks settings_file_trusted and open_settings_file
// about it. The two must agree, and a refusal leaves AccessDenied in the status.
TEST_P(SettingsTrust, OnlyFilesNoStrangerCouldHaveWritten) {
  const TrustCase& c = GetParam();
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  scratch.write("settings", "ZIPDATE=ORI\r\n");
  ASSERT_EQ(::chown(scratch.file("settings").c_str(), c.owner, c.owner), 0);
  ASSERT_EQ(::chmod(scratch.file("settings").c_str(), c.mode), 0);
  // Added after the chmod, which would otherwise alter the mask of the list. Where a file has such
  // a list, the group bits of its mode show the mask: with user:nobody:rw a 0644 file reads as
  // 0664, with user:nobody:r it still reads as 0644.
  if (c.acl != nullptr) {
    if (vnltest::Shell("command -v setfacl > /dev/null") != 0) GTEST_SKIP() << "setfacl (package acl) is not installed";
    ASSERT_EQ(vnltest::Shell(std::string("setfacl -m '") + c.acl + "' '" + scratch.file("settings") + "'"), 0);
  }
  std::string name = "settings";
  if (c.linked_by_stranger) {
    name = "VNL.CFG";
    ASSERT_EQ(::symlink("settings", scratch.file(name).c_str()), 0);
    // lchown changes the owner of the link and not of the file behind it. The file stays root's
    // with mode 0644, which passes in the first row, so the refusal rests on the link's owner
    // alone.
    ASSERT_EQ(::lchown(scratch.file(name).c_str(), 65534, 65534), 0);
  }
  EXPECT_EQ(pc::dos::settings_file_trusted(name), c.used) << c.what;
  EXPECT_EQ(pc::dos::open_settings_file(file, name), c.used) << c.what;
  EXPECT_EQ(pc::dos::io_result(), c.used ? error::None : error::AccessDenied) << c.what;
}

// A stranger's read-only file is refused like a writable one, because an owner can give himself
// the write bit back at any time. Permission for others to read does no harm; write permission
// through the group, the mode for others or an access list entry does.
INSTANTIATE_TEST_SUITE_P(Cases, SettingsTrust,
                         ::testing::Values(TrustCase{"root's own", 0, 0644, false, true},
                                           TrustCase{"root's, read-only", 0, 0400, false, true},
                                           TrustCase{"root's, writable by its group", 0, 0664, false, false},
                                           TrustCase{"root's, a named user may write", 0, 0644, false, false,
                                                     "user:nobody:rw"},
                                           TrustCase{"root's, a named group may write", 0, 0644, false, false,
                                                     "group:nogroup:rw"},
                                           TrustCase{"root's, a named user may read", 0, 0644, false, true,
                                                     "user:nobody:r"},
                                           TrustCase{"root's, writable by anybody", 0, 0666, false, false},
                                           TrustCase{"another user's", 65534, 0644, false, false},
                                           TrustCase{"another user's, read-only", 65534, 0444, false, false},
                                           TrustCase{"root's, through a stranger's link", 0, 0644, true, false}));

// Creating empties an existing file, so the refusal must come before the truncation: an error
// reported afterwards would find the bytes gone.
TEST_F(DosFiles, CreateRefusesReadOnlyAndKeepsItsBytes) {
  scratch.write("locked", "precious");
  ASSERT_EQ(::chmod(scratch.file("locked").c_str(), 0444), 0);
  EXPECT_FALSE(pc::dos::create_file(file, "locked"));
  EXPECT_EQ(pc::dos::io_result(), error::AccessDenied);
  EXPECT_EQ(scratch.read("locked"), "precious");
}

// The two creates take different paths. "OLD.TXT" finds old.txt with case ignored and empties it,
// while "New.Log" matches nothing and is made with exactly those letters, which access() confirms.
TEST_F(DosFiles, CreateEmptiesAnExistingFileAndNamesANewOneAsWritten) {
  scratch.write("old.txt", "old contents");
  ASSERT_TRUE(pc::dos::create_file(file, "OLD.TXT"));  // the case-blind match is emptied
  pc::dos::close_file(file);
  EXPECT_EQ(scratch.read("old.txt"), "");
  ASSERT_TRUE(pc::dos::create_file(file, "New.Log"));
  pc::dos::close_file(file);
  EXPECT_EQ(pc::dos::io_result(), error::None);
  EXPECT_EQ(::access(scratch.file("New.Log").c_str(), F_OK), 0);
}

TEST_F(DosFiles, TooManyOpenFiles) {
  scratch.write("f", "x");
  // A child with a low descriptor limit runs out, as DOS does at its FILES= count.
  const std::string self = host::process::executable_path();
  // The test program runs itself again, because the lowered limit must not hit the other tests.
  // The variable lets the child test run and the filter picks it alone. One file is enough, as the
  // child opens it over and over, and a failed check there comes back as a nonzero status.
  const int status = vnltest::Shell("cd '" + scratch.path() + "' && VNL_DOS_CHILD=handles prlimit --nofile=48 '" +
                                    self + "' --gtest_filter=DosChild.RunsOutOfHandles >/dev/null 2>&1");
  EXPECT_EQ(status, 0);
}

// read_block reports a short read by its count alone: 3 of 8 bytes and no error. read_exact from
// position 1 wants 3 bytes where 2 are left and fails; from position 0 the same call fits and
// succeeds.
TEST_F(DosFiles, ShortReadIs100AndReadBlockIsNot) {
  scratch.write("data", "abc");
  ASSERT_TRUE(pc::dos::open_file(file, "data", OpenMode::ReadWrite));
  char bytes[8] = {};
  EXPECT_EQ(pc::dos::read_block(file, bytes, 8), 3u);
  EXPECT_EQ(pc::dos::io_result(), error::None);
  pc::dos::seek(file, 1);
  pc::dos::read_exact(file, bytes, 3);
  EXPECT_EQ(pc::dos::io_result(), error::DiskReadError);
  pc::dos::seek(file, 0);
  pc::dos::read_exact(file, bytes, 3);
  EXPECT_EQ(pc::dos::io_result(), error::None);
}

// Only a failure is asked for, not a particular code. What matters besides is that the file keeps
// its bytes.
TEST_F(DosFiles, WriteOnAReadOnlyHandleFails) {
  scratch.write("data", "abc");
  ASSERT_TRUE(pc::dos::open_file(file, "data", OpenMode::Read));
  pc::dos::write_exact(file, "xyz", 3);
  EXPECT_NE(pc::dos::io_result(), error::None);
  EXPECT_EQ(scratch.read("data"), "abc");
}

// The file is cut at the pointer, and the pointer stays there: after the cut at 4, asking for the
// size does not move it, and "XY" lands in bytes 4 and 5.
TEST_F(DosFiles, SeekSizeTruncateAndWrite) {
  scratch.write("data", "0123456789");
  ASSERT_TRUE(pc::dos::open_file(file, "data", OpenMode::ReadWrite));
  EXPECT_EQ(pc::dos::file_size(file), 10);
  pc::dos::seek(file, 4);
  pc::dos::truncate(file);
  EXPECT_EQ(pc::dos::file_size(file), 4);
  pc::dos::write_exact(file, "XY", 2);  // at the position the file was cut at
  pc::dos::close_file(file);
  EXPECT_EQ(pc::dos::io_result(), error::None);
  EXPECT_EQ(scratch.read("data"), "0123XY");
}

TEST_F(DosFiles, ANegativePositionFailsTheSeekAndLeavesThePointer) {
  scratch.write("data", "0123456789");
  ASSERT_TRUE(pc::dos::open_file(file, "data", OpenMode::ReadWrite));
  pc::dos::seek(file, 3);
  // The third value, 4 - 2^32, has 4 as its low 32 bits. Cut to 32 bits it would pass for a good
  // position and the read would give '4' instead of '3'. INT64_MIN is the far end of the range.
  for (const int64_t before_start : {int64_t{-1}, int64_t{-10}, -(int64_t{1} << 32) + 4, INT64_MIN}) {
    pc::dos::seek(file, before_start);
    EXPECT_EQ(pc::dos::io_result(), error::NegativeSeek) << before_start;
    char at[1];
    pc::dos::read_exact(file, at, 1);  // from the pointer as it was
    EXPECT_EQ(at[0], '3') << before_start;
    // The read moved the pointer to 4. Putting it back gives the next value the same start, and
    // leaves the pointer at 3 for the read after the loop.
    pc::dos::seek(file, 3);
  }
  char bytes[3];
  pc::dos::read_exact(file, bytes, 3);
  EXPECT_EQ(pc::dos::io_result(), error::None);
  EXPECT_EQ(std::string(bytes, 3), "345");
}

// Past 2 GB and 4 GB a position is a position: nothing wraps at 31 or 32 bits. The file is
// sparse, so only the few bytes written take room on the disk.
TEST_F(DosFiles, PositionsAndSizesHave64Bits) {
  constexpr int64_t GiB = int64_t{1} << 30;
  scratch.write("large", "");
  // Lengthening a file with truncate adds a hole that reads as zeros, so 6 GiB of size takes next
  // to no space.
  ASSERT_EQ(::truncate(scratch.file("large").c_str(), 6 * GiB), 0);
  ASSERT_TRUE(pc::dos::open_file(file, "large", OpenMode::ReadWrite));
  EXPECT_EQ(pc::dos::file_size(file), 6 * GiB);
  // The positions sit around 2^31 and 2^32. Two bytes written at 2 GiB - 1 lie across the first
  // boundary, and a 32-bit position would turn 4 GiB + 1 into 1. The last pair ends exactly at 6
  // GiB, so the size is still the same after the loop.
  for (const int64_t at : {2 * GiB - 1, 2 * GiB, 2 * GiB + 1, 4 * GiB - 1, 4 * GiB, 4 * GiB + 1, 6 * GiB - 2}) {
    pc::dos::seek(file, at);
    pc::dos::write_exact(file, "AB", 2);
    char bytes[2] = {};
    pc::dos::seek(file, at);
    pc::dos::read_exact(file, bytes, 2);
    EXPECT_EQ(std::string(bytes, 2), "AB") << at;
    EXPECT_EQ(pc::dos::io_result(), error::None) << at;
  }
  EXPECT_EQ(pc::dos::file_size(file), 6 * GiB);
  // Starts 2 bytes beyond the end. The gap becomes part of the file, so the size is 6 GiB + 2 + 2.
  pc::dos::seek(file, 6 * GiB + 2);
  pc::dos::write_exact(file, "CD", 2);  // the file grows past 6 GB
  EXPECT_EQ(pc::dos::file_size(file), 6 * GiB + 4);
  pc::dos::seek(file, 4 * GiB + 1);
  pc::dos::truncate(file);
  EXPECT_EQ(pc::dos::file_size(file), 4 * GiB + 1);
  char last[2] = {};
  pc::dos::seek(file, 4 * GiB);
  // After the cut one byte is left from 4 GiB on, so 1 of the 2 bytes asked for arrives. It is 'A'
  // from the write at 4 GiB, which replaced the 'B' of the pair begun one byte earlier; the next
  // pair began one byte later.
  EXPECT_EQ(pc::dos::read_block(file, last, 2), 1u);
  EXPECT_EQ(last[0], 'A');
  pc::dos::close_file(file);
  EXPECT_EQ(pc::dos::io_result(), error::None);
  EXPECT_EQ(facts("large").st_size, 4 * GiB + 1);
}

// 15 June 2021 14:30:20 local time, packed.
constexpr uint32_t June2021 = pc::dos::pack_date_time({2021, 6, 15, 14, 30, 20});

// Works out the expected times through the C library, apart from the code under test. tm counts
// years from 1900 and months from 0, so June 2021 goes in as 121 and 5.
int64_t local_seconds(int year, int month, int day, int hour, int minute, int second) {
  tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  // -1 leaves it to mktime whether summer time applies on that date. A fixed 0 would be an hour
  // off for June in a zone that has it.
  parts.tm_isdst = -1;
  return mktime(&parts);
}

TEST_F(DosFiles, SetFileTimeSetsModificationOnlyFromLocalTime) {
  scratch.write("data", "x");
  // Both times start at a known second with 5 nanoseconds. An access time that was rewritten, or a
  // modification time that kept its old fraction, would then show below.
  const timespec access_and_modify[2] = {{1000000000, 5}, {1000000000, 5}};
  ASSERT_EQ(::utimensat(AT_FDCWD, scratch.file("data").c_str(), access_and_modify, 0), 0);
  ASSERT_TRUE(pc::dos::open_file(file, "data", OpenMode::ReadWrite));
  pc::dos::set_file_time(file, June2021);
  EXPECT_EQ(pc::dos::get_file_time(file), June2021);
  pc::dos::close_file(file);
  EXPECT_EQ(pc::dos::io_result(), error::None);
  const struct stat after = facts("data");
  EXPECT_EQ(after.st_mtim.tv_sec, local_seconds(2021, 6, 15, 14, 30, 20));
  EXPECT_EQ(after.st_mtim.tv_nsec, 0);
  EXPECT_EQ(after.st_atim.tv_sec, 1000000000);  // access time untouched
  EXPECT_EQ(after.st_atim.tv_nsec, 5);
}

TEST_F(DosFiles, InvalidPackedDateSetsJanuary1980) {
  scratch.write("data", "x");
  const int64_t january_1980 = local_seconds(1980, 1, 1, 0, 0, 0);
  // In order: month 0 and day 0; month 13; the June date with its seconds field at 31, meaning 62
  // seconds; and 30 February 1980. The day starts at bit 16, the month at bit 21, and the low 5
  // bits count seconds in steps of two.
  for (const uint32_t invalid :
       {0u, 0x00000000u | (13u << 21) | (1u << 16), June2021 | 0x1Fu, (2u << 21 | 30u << 16)}) {
    ASSERT_TRUE(pc::dos::open_file(file, "data", OpenMode::ReadWrite));
    pc::dos::set_file_time(file, invalid);
    pc::dos::close_file(file);
    EXPECT_EQ(facts("data").st_mtim.tv_sec, january_1980) << std::hex << invalid;
  }
  EXPECT_EQ(pc::dos::io_result(), error::None);
}

TEST_F(DosFiles, ThePackedDateOfTheOpenedFileRestoresItsExactTime) {
  scratch.write("archive.zip", "PK");
  // UTIME_OMIT leaves the access time alone. The packed form has room for neither the odd second
  // nor the nanoseconds: it holds 1623767420 at best.
  const timespec original[2] = {{0, UTIME_OMIT}, {1623767421, 123456789}};  // an odd second, ns
  ASSERT_EQ(::utimensat(AT_FDCWD, scratch.file("archive.zip").c_str(), original, 0), 0);
  const uint32_t packed = pc::dos::pack_local_time(1623767421);

  ASSERT_TRUE(pc::dos::open_file(file, "archive.zip", OpenMode::ReadWrite));
  pc::dos::seek(file, 2);
  pc::dos::write_exact(file, "more", 4);  // the write moves the time on
  // The write has replaced the time on the disk, and the packed value lacks the last second and
  // the fraction. The exact time can therefore only come from what the handle noted on opening,
  // and it is used because the packed date equals the one the file had then.
  pc::dos::set_file_time(file, packed);
  pc::dos::close_file(file);
  EXPECT_EQ(pc::dos::io_result(), error::None);
  const struct stat after = facts("archive.zip");
  EXPECT_EQ(after.st_mtim.tv_sec, 1623767421);
  EXPECT_EQ(after.st_mtim.tv_nsec, 123456789);
}

TEST_F(DosFiles, PackedTimeRoundsSecondsDownToEvenAndHoldsTheRange) {
  EXPECT_EQ(pc::dos::pack_local_time(local_seconds(2021, 6, 15, 14, 30, 21)), June2021);
  // A time before 1980 cannot be held and becomes the earliest valid value, 1 January 1980 at
  // midnight: month 1 at bit 21 and day 1 at bit 16 give 0x00210000.
  EXPECT_EQ(pc::dos::pack_local_time(local_seconds(1975, 3, 1, 12, 0, 0)), 0x00210000u);
  EXPECT_EQ(pc::dos::unpack_local_time(June2021), local_seconds(2021, 6, 15, 14, 30, 20));
  EXPECT_TRUE(pc::dos::valid_packed_time(0x00210000u));
  EXPECT_FALSE(pc::dos::valid_packed_time(0));
  // 29 February only in a leap year: 2024 yes, 2023 no.
  EXPECT_TRUE(pc::dos::valid_packed_time(pc::dos::pack_date_time({2024, 2, 29, 0, 0, 0})));
  EXPECT_FALSE(pc::dos::valid_packed_time(pc::dos::pack_date_time({2023, 2, 29, 0, 0, 0})));
}

// get_attributes returns its error directly and hands the bits back through the second argument. A
// file without write permission gets ReadOnly on top of Archive, and a directory gets Directory
// without Archive.
TEST_F(DosFiles, AttributesOfFilesAndDirectories) {
  scratch.write("plain", "x");
  scratch.write("locked", "x");
  ASSERT_EQ(::chmod(scratch.file("locked").c_str(), 0444), 0);
  ASSERT_EQ(::mkdir(scratch.file("folder").c_str(), 0755), 0);
  uint8_t attributes = 0;
  EXPECT_EQ(pc::dos::get_attributes("PLAIN", attributes), error::None);
  EXPECT_EQ(attributes, pc::dos::attribute::Archive);
  EXPECT_EQ(pc::dos::get_attributes("locked", attributes), error::None);
  EXPECT_EQ(attributes, pc::dos::attribute::Archive | pc::dos::attribute::ReadOnly);
  EXPECT_EQ(pc::dos::get_attributes("folder", attributes), error::None);
  EXPECT_EQ(attributes, pc::dos::attribute::Directory);
  EXPECT_EQ(pc::dos::get_attributes("absent", attributes), error::FileNotFound);
  EXPECT_EQ(pc::dos::get_attributes("absent\\x", attributes), error::PathNotFound);
}

// A full disk, for real: the child process gets a file-size limit of 4096 bytes.
constexpr const char* ChildVariable = "VNL_DOS_CHILD";

// A write beyond this limit raises SIGXFSZ, which ends a process that does nothing about it. A
// zero status therefore shows both that the child's checks passed and that it survived the signal.
TEST_F(DosFiles, FullDiskGives101AndTheProcessLives) {
  const std::string self = host::process::executable_path();
  const int status = vnltest::Shell("cd '" + scratch.path() + "' && " + ChildVariable + "=full prlimit --fsize=4096 '" +
                                    self + "' --gtest_filter=DosChild.WritesPastAFileSizeLimit >child.txt 2>&1");
  EXPECT_EQ(status, 0) << scratch.read("child.txt");
  // The first block of 3000 bytes fits whole and the second only up to the limit: 3000 + 1096 =
  // 4096. The part that fitted stays in the file.
  EXPECT_EQ(scratch.read("big").size(), 4096u);
}

TEST_F(DosFiles, ReadOnlyFileSystemIsTheCriticalError150) {
  if (vnltest::Shell("unshare -m true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no private mounts here";
  const std::string self = host::process::executable_path();
  const std::string mount = scratch.file("medium");
  // Only the place to mount on. data.zip is written while the tmpfs still takes writes, and the
  // remount as read-only comes after it. The child's output goes to the scratch directory outside
  // the mount, which stays writable.
  ASSERT_EQ(::mkdir(mount.c_str(), 0755), 0);
  // A private mount namespace: the read-only medium exists for the child only.
  const int status = vnltest::Shell(
      "unshare -m sh -c 'mount -t tmpfs none \"" + mount + "\" && echo kept > \"" + mount +
      "/data.zip\" && mount -o remount,ro \"" + mount + "\" && cd \"" + mount + "\" && " + ChildVariable + "=rofs \"" +
      self + "\" --gtest_filter=DosChild.MeetsAReadOnlyMedium' >'" + scratch.file("child.txt") + "' 2>&1");
  EXPECT_EQ(status, 0) << scratch.read("child.txt");
}

// A file marked immutable (or append-only) keeps its owner-write bit, and root may not
// write it either: held for reading, it fails as an open for writing would.
TEST_F(DosFiles, AFileMarkedUnchangeableCannotBeHeldToEdit) {
  for (const char* mark : {"+i", "+a"}) {
    SCOPED_TRACE(mark);
    scratch.write("data.zip", "kept");
    if (vnltest::Shell(std::string("chattr ") + mark + " '" + scratch.file("data.zip") + "' 2>/dev/null") != 0)
      GTEST_SKIP() << "no chattr, or no such marks on this file system, or not root";
    EXPECT_FALSE(pc::dos::open_exclusive(file, "data.zip"));
    EXPECT_EQ(pc::dos::io_result(), error::AccessDenied);
    EXPECT_FALSE(file.is_open());
    if (file.is_open()) pc::dos::close_file(file);  // an open lease would hold chattr off
    // Skipping the first character turns "+i" into "i", so the command becomes chattr -i. The mark
    // has to go before the next round writes data.zip again.
    ASSERT_EQ(vnltest::Shell(std::string("chattr -") + (mark + 1) + " '" + scratch.file("data.zip") + "'"), 0);
    // The same file can be held once the mark is off, so it was the mark and nothing else that
    // caused the refusal.
    EXPECT_TRUE(pc::dos::open_exclusive(file, "data.zip"));
    pc::dos::close_file(file);
  }
}

// Held exclusively: no other descriptor may have the file open (a write lease), and while
// it is held another open fails at once with a sharing violation instead of waiting.
TEST_F(DosFiles, AFileHeldExclusivelyIsHeldByNobodyElse) {
  scratch.write("data", "0123456789");
  // A descriptor in this same process is enough to stand in the way, since a write lease is
  // granted only while nobody else has the file open. It is opened directly, so no File takes
  // part.
  const int other = ::open(scratch.file("data").c_str(), O_RDONLY);
  EXPECT_FALSE(pc::dos::open_exclusive(file, "data"));
  EXPECT_EQ(pc::dos::io_result(), error::SharingViolation);
  EXPECT_FALSE(file.is_open());
  ::close(other);

  ASSERT_TRUE(pc::dos::open_exclusive(file, "data"));
  EXPECT_EQ(pc::dos::io_result(), error::None);
  EXPECT_EQ(pc::dos::file_size(file), 10);
  File second;
  EXPECT_FALSE(pc::dos::open_file(second, "data", OpenMode::Read));
  EXPECT_EQ(pc::dos::io_result(), error::SharingViolation);
  pc::dos::close_file(file);
  // Closing gives up the hold: the open that was just refused now succeeds, with no other step
  // between.
  ASSERT_TRUE(pc::dos::open_file(second, "data", OpenMode::Read));
  pc::dos::close_file(second);
  EXPECT_EQ(pc::dos::io_result(), error::None);
}

// Held for reading until something is to be written: a write before the reopen is refused
// and changes nothing; the reopen reaches the very file held, even when its name now names
// another, and the hold goes with it.
TEST_F(DosFiles, AHeldFileIsReopenedForWritingThroughItsHandle) {
  scratch.write("data", "0123456789");
  ASSERT_TRUE(pc::dos::open_exclusive(file, "data"));
  // The handle is open for reading only at this point, and the write leaves the contents as they
  // were, as the read below shows.
  pc::dos::write_exact(file, "x", 1);
  EXPECT_EQ(pc::dos::io_result(), error::AccessDenied);
  char bytes[11] = {};
  pc::dos::seek(file, 0);
  // Asks for 11 bytes to prove that there are only 10. The eleventh byte of the zeroed buffer
  // stays 0 and ends the string for the comparison.
  EXPECT_EQ(pc::dos::read_block(file, bytes, 11), 10u);  // read through the handle: others must wait
  EXPECT_STREQ(bytes, "0123456789");

  scratch.write("swapped", "another file");
  // The rename takes the name away from the held file, which lives on through its handle with no
  // name at all. A reopen by name would reach the new file and write into that.
  ASSERT_EQ(::rename(scratch.file("swapped").c_str(), scratch.file("data").c_str()), 0);
  ASSERT_TRUE(pc::dos::reopen_for_writing(file));
  pc::dos::seek(file, 10);
  pc::dos::write_exact(file, "AB", 2);
  EXPECT_EQ(pc::dos::io_result(), error::None);
  // The size is asked through the handle because the file has no name left to look it up by: 10
  // bytes and the 2 added.
  EXPECT_EQ(pc::dos::file_size(file), 12);
  EXPECT_EQ(scratch.read("data"), "another file") << "the name was followed";
  if (file.leased) {
    File second;
    EXPECT_FALSE(pc::dos::open_file(second, "data", OpenMode::Read)) << "the new name is another file";
    pc::dos::io_result();
  }
  pc::dos::close_file(file);
  EXPECT_EQ(pc::dos::io_result(), error::None);
}

// The reopen checks the file it reaches against the one the open found: where they differ
// (here, a handle told another inode) nothing is opened for writing and the file is let go.
TEST_F(DosFiles, AReopenThatFindsAnotherFileThanTheOpenFailsAndWritesNothing) {
  scratch.write("data", "0123456789");
  ASSERT_TRUE(pc::dos::open_exclusive(file, "data"));
  // The handle remembers the inode it found on opening. Changing that number makes the reopen see
  // a mismatch without any real exchange of files.
  file.inode += 1;
  EXPECT_FALSE(pc::dos::reopen_for_writing(file));
  EXPECT_EQ(pc::dos::io_result(), error::AccessDenied);
  EXPECT_FALSE(file.is_open());
  EXPECT_EQ(scratch.read("data"), "0123456789");
  File again;
  ASSERT_TRUE(pc::dos::open_exclusive(again, "data")) << "nothing of the failed reopen holds the file";
  pc::dos::close_file(again);
}

// The lease moves to the handle open for writing: nobody else opens the file meanwhile.
TEST_F(DosFiles, TheLeaseStaysOnTheFileOnceReopened) {
  scratch.write("data", "0123456789");
  ASSERT_TRUE(pc::dos::open_exclusive(file, "data"));
  if (!file.leased) GTEST_SKIP() << "no leases on this file system";
  ASSERT_TRUE(pc::dos::reopen_for_writing(file));
  EXPECT_TRUE(file.leased);
  // Without O_NONBLOCK this open would wait for the holder to give up the lease. With it the call
  // returns at once with EWOULDBLOCK, which shows that the lease is still in force after the
  // reopen.
  const int other = ::open(scratch.file("data").c_str(), O_RDONLY | O_NONBLOCK);
  EXPECT_LT(other, 0);
  EXPECT_EQ(errno, EWOULDBLOCK);
  pc::dos::close_file(file);
  const int after = ::open(scratch.file("data").c_str(), O_RDONLY | O_NONBLOCK);
  EXPECT_GE(after, 0);
  ::close(after);
  EXPECT_EQ(pc::dos::io_result(), error::None);
}

// The hold comes before the check of what was opened: whatever an open for editing refuses
// is refused as before, without waiting, and nothing is left open or held.
TEST_F(DosFiles, AnExclusiveOpenRefusesWhatAnEditRefuses) {
  scratch.write("plain", "x");
  scratch.write("locked", "x");
  ASSERT_EQ(::chmod(scratch.file("locked").c_str(), 0444), 0);
  ASSERT_EQ(::mkdir(scratch.file("folder").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo(scratch.file("pipe.zip").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("plain", scratch.file("link.zip").c_str()), 0);
  for (const char* name : {"locked", "folder", "pipe.zip", "link.zip", "LINK.ZIP"}) {
    EXPECT_FALSE(pc::dos::open_exclusive(file, name)) << name;
    EXPECT_EQ(pc::dos::io_result(), error::AccessDenied) << name;
    EXPECT_FALSE(file.is_open()) << name;
  }
  EXPECT_FALSE(pc::dos::open_exclusive(file, "absent"));
  EXPECT_EQ(pc::dos::io_result(), error::FileNotFound);
  // The link's target was never held: another process may lock it at once.
  const int other = ::open(scratch.file("plain").c_str(), O_RDONLY);
  // An flock belongs to the open file and not to the process, so a lock left behind by one of the
  // refused opens would block this descriptor even from within the same process.
  EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  ::close(other);
}

// Where no lease is allowed (a caller who does not own the file), the exclusive lock holds
// it, and another process's lock keeps it.
TEST_F(DosFiles, WithoutALeaseAnotherProcesssLockKeepsTheFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the child as another user";
  if (vnltest::Shell("command -v setpriv >/dev/null") != 0) GTEST_SKIP() << "setpriv is not installed";
  scratch.write("data", "0123456789");
  ASSERT_EQ(::chmod(scratch.path().c_str(), 0755), 0);
  // The child may write the file but does not own it. A lease is granted only to the owner or to a
  // process with the matching privilege, and the child runs as user 65534 with neither.
  ASSERT_EQ(::chmod(scratch.file("data").c_str(), 0666), 0);
  const std::string self = host::process::executable_path();
  const std::string child = "cd '" + scratch.path() + "' && " + ChildVariable + "=%s setpriv --reuid=65534 " +
                            "--regid=65534 --clear-groups '" + self + "' --gtest_filter=DosChild.%s >child.txt 2>&1";
  // 0 when the child ran its test and it passed.
  const auto run = [&](const char* which, const char* test) {
    std::string command = child;
    command.replace(command.find("%s"), 2, which);
    // The first replacement has used up the first %s, so this search finds the second one, the
    // name of the test.
    command.replace(command.find("%s"), 2, test);
    const int status = vnltest::Shell(command);
    // The exit status alone is not enough, since a skipped test also ends with 0. The OK line is
    // printed only for a test that ran and passed.
    return status != 0 || scratch.read("child.txt").find("[       OK ]") == std::string::npos ? 1 : 0;
  };
  EXPECT_EQ(run("unlocked", "HoldsByTheLockAlone"), 0) << scratch.read("child.txt");
  const int holder = ::open(scratch.file("data").c_str(), O_RDONLY);
  // Taken in the parent and kept while the child runs. The child opens the file for itself, so
  // this lock stands against it.
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  EXPECT_EQ(run("locked", "MeetsAnotherProcesssLock"), 0) << scratch.read("child.txt");
  ::close(holder);
}

TEST_F(DosFiles, StillAsOpenedSeesAnotherWritersSizeAndDate) {
  scratch.write("data", "0123456789");
  ASSERT_TRUE(pc::dos::open_file(file, "data", OpenMode::ReadWrite));
  EXPECT_TRUE(pc::dos::still_as_opened(file));
  const int other = ::open(scratch.file("data").c_str(), O_WRONLY | O_APPEND);
  // The size goes from 10 to 11 through another descriptor, and that is enough for the handle to
  // count the file as changed.
  ASSERT_EQ(::write(other, "x", 1), 1);
  EXPECT_FALSE(pc::dos::still_as_opened(file));
  pc::dos::close_file(file);

  // Opening again takes the 11-byte file as the new starting point, so the second half tests the
  // date alone: futimens changes the modification time and leaves the size.
  ASSERT_TRUE(pc::dos::open_file(file, "data", OpenMode::ReadWrite));
  const timespec times[2] = {{0, UTIME_OMIT}, {1234567890, 123}};
  ASSERT_EQ(::futimens(other, times), 0);
  EXPECT_FALSE(pc::dos::still_as_opened(file));
  ::close(other);
  EXPECT_EQ(pc::dos::io_result(), error::None);
}

// True only in a child started for this very purpose. An ordinary run has no such variable and
// skips the tests below; the null check comes first because a string cannot be made from a null
// pointer.
bool child_run(const char* which) {
  const char* asked = std::getenv(ChildVariable);
  return asked != nullptr && std::string(asked) == which;
}

// Runs under the 4096-byte limit. The second write is cut short after 1096 bytes and the third
// cannot place a single byte; both count as DiskWriteError, and the close afterwards adds no
// failure.
TEST(DosChild, WritesPastAFileSizeLimit) {
  if (!child_run("full")) GTEST_SKIP() << "runs in a child under prlimit";
  File file;
  ASSERT_TRUE(pc::dos::create_file(file, "big"));
  const std::string block(3000, 'z');
  pc::dos::write_exact(file, block.data(), 3000);
  EXPECT_EQ(pc::dos::io_result(), error::None);
  pc::dos::write_exact(file, block.data(), 3000);  // 1096 bytes fit, then the limit
  EXPECT_EQ(pc::dos::io_result(), error::DiskWriteError);
  pc::dos::write_exact(file, block.data(), 10);  // nothing fits at all
  EXPECT_EQ(pc::dos::io_result(), error::DiskWriteError);
  pc::dos::close_file(file);
  EXPECT_EQ(pc::dos::io_result(), error::None);
}

TEST(DosChild, RunsOutOfHandles) {
  if (!child_run("handles")) GTEST_SKIP() << "runs in a child under prlimit";
  File files[128];
  // Stays None if all 128 opens succeed, so the last check fails when the limit of 48 was not in
  // force.
  uint16_t last = error::None;
  for (File& file : files) {
    if (!pc::dos::open_file(file, "f", OpenMode::Read)) {
      // Read at once, before the closes below can put a later failure in its place.
      last = pc::dos::io_result();
      break;
    }
  }
  // Give the handles back first: the sanitizers' own checks need descriptors too.
  for (File& file : files) {
    if (file.is_open()) pc::dos::close_file(file);
  }
  EXPECT_EQ(last, error::TooManyOpenFiles);
}

TEST(DosChild, HoldsByTheLockAlone) {
  if (!child_run("unlocked")) GTEST_SKIP() << "runs in a child as another user";
  File file;
  ASSERT_TRUE(pc::dos::open_exclusive(file, "data"));
  EXPECT_EQ(pc::dos::io_result(), error::None);
  // This user does not own the file and gets no lease, yet the open succeeds: the lock alone holds
  // the file.
  EXPECT_FALSE(file.leased);
  // Held by the lock: another lock cannot be taken meanwhile.
  const int other = ::open("data", O_WRONLY | O_APPEND);
  EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
  // But a writer that takes no lock can write, and the file is then no longer as opened.
  EXPECT_TRUE(pc::dos::still_as_opened(file));
  // flock binds only those who ask for the lock, so the write goes through. The size grows from 10
  // to 11, which still_as_opened() then notices.
  EXPECT_EQ(::write(other, "x", 1), 1);
  EXPECT_FALSE(pc::dos::still_as_opened(file));
  ::close(other);
  pc::dos::close_file(file);
}

TEST(DosChild, MeetsAnotherProcesssLock) {
  if (!child_run("locked")) GTEST_SKIP() << "runs in a child as another user";
  File file;
  EXPECT_FALSE(pc::dos::open_exclusive(file, "data"));
  // A lock held by someone else has a code of its own, apart from the SharingViolation given when
  // the file is merely open elsewhere.
  EXPECT_EQ(pc::dos::io_result(), error::LockViolation);
  EXPECT_FALSE(file.is_open());
}

TEST(DosChild, MeetsAReadOnlyMedium) {
  if (!child_run("rofs")) GTEST_SKIP() << "runs in a child on a read-only mount";
  File file;
  // The name finds data.zip with case ignored. The code is WriteProtected and not AccessDenied:
  // the medium refuses the write, not the file's mode.
  EXPECT_FALSE(pc::dos::open_file(file, "DATA.ZIP", OpenMode::ReadWrite));
  EXPECT_EQ(pc::dos::io_result(), error::WriteProtected);
  EXPECT_FALSE(pc::dos::create_file(file, "NEW.LOG"));
  EXPECT_EQ(pc::dos::io_result(), error::WriteProtected);
  // Held for reading, as an archive that may need nothing is, it fails as the write would.
  EXPECT_FALSE(pc::dos::open_exclusive(file, "DATA.ZIP"));
  EXPECT_EQ(pc::dos::io_result(), error::WriteProtected);
  ASSERT_TRUE(pc::dos::open_file(file, "DATA.ZIP", OpenMode::Read));  // reading still works
  char bytes[4];
  // The shell's echo wrote "kept" and a newline, 5 bytes. Four are read, so the newline stays out
  // of the comparison.
  pc::dos::read_exact(file, bytes, 4);
  pc::dos::close_file(file);
  EXPECT_EQ(pc::dos::io_result(), error::None);
  EXPECT_EQ(std::string(bytes, 4), "kept");
}

}  // namespace
