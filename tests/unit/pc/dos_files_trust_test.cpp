// DOS file services along a path a stranger may have touched: links on the way, case-blind
// look-ups with a stranger's candidate, held directories, hard links, files made for VNL.
#include "pc/dos_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ostream>
#include <string>

#include "pc/dos_search.h"
#include "pc/text_files.h"
#include "test_machine.h"

namespace {

using pc::dos::File;
using pc::dos::OpenMode;
namespace error = pc::dos::error;

// Plants links, files and hard links owned by another user beside root's own, then opens,
// searches, appends to and creates files through the DOS services, checking both the bytes reached
// and the pending error code. The fixture builds a scratch directory holding a private directory
// with one known file, and the relative DOS names resolve there. An error stays pending until
// io_result is called, so the tests drain it between steps. Giving things away needs root; without
// it the tests are skipped.
constexpr uid_t Stranger = 65534;

class TrustedPath : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping here leaves the test body unrun, but gtest still calls TearDown, which therefore
    // has to cope with a file that was never opened.
    if (::geteuid() != 0) GTEST_SKIP() << "giving files and links to another user needs root";
    vnltest::PowerOn();
    // Drops an error left pending by earlier work, so that a test's first io_result reports its
    // own calls.
    pc::dos::io_result();
    ::mkdir(scratch.file("root").c_str(), 0700);
    scratch.write("root/data", "root's own");
  }
  void TearDown() override {
    if (file.is_open()) pc::dos::close_file(file);
    pc::dos::io_result();
  }

  // lchown changes the owner of the link itself, where chown would follow it and give away the
  // target. The target is stored as written, so a relative one is resolved from the directory the
  // link stands in. A failed ASSERT leaves this helper only, and the calling test goes on.
  void link(const std::string& target, const std::string& name, uid_t owner) const {
    ASSERT_EQ(::symlink(target.c_str(), scratch.file(name).c_str()), 0) << name;
    ASSERT_EQ(::lchown(scratch.file(name).c_str(), owner, owner), 0) << name;
  }

  // What the file a name opens for reading holds; empty when it cannot be opened.
  std::string read(const std::string& name) {
    // A refused open leaves its error pending for the caller to read with io_result.
    if (!pc::dos::open_file(file, name, OpenMode::Read)) return {};
    char buffer[64];
    const uint32_t got = pc::dos::read_block(file, buffer, sizeof buffer);
    pc::dos::close_file(file);
    return std::string(buffer, got);
  }

  vnltest::ScratchDir scratch;
  File file;
};

struct WayCase {
  const char* what;
  uid_t link_owner;
  const char* name;  // opened for reading, through the link "via"
  bool followed;
};

void PrintTo(const WayCase& c, std::ostream* out) { *out << c.what; }

class LinksOnTheWay : public TrustedPath, public ::testing::WithParamInterface<WayCase> {};

TEST_P(LinksOnTheWay, AreFollowedOnlyWhenRootOrTheUserOwnsThem) {
  const WayCase& c = GetParam();
  link(scratch.file("root"), "via", c.link_owner);
  // The read comes first because it sets the error checked next. AccessDenied tells a refused link
  // from a name that is simply missing.
  EXPECT_EQ(read(c.name), c.followed ? "root's own" : "") << c.what;
  EXPECT_EQ(pc::dos::io_result(), c.followed ? error::None : error::AccessDenied) << c.what;
}

// In the last case, folding "via\..\x" as text would give "x", which does not exist and would not
// be an access error. Expecting AccessDenied shows that the link is judged before ".." is applied.
INSTANTIATE_TEST_SUITE_P(Cases, LinksOnTheWay,
                         ::testing::Values(WayCase{"root's link as a directory", 0, "via\\data", true},
                                           WayCase{"root's link, case-blind", 0, "VIA\\DATA", true},
                                           WayCase{"a stranger's link as a directory", Stranger, "via\\data", false},
                                           WayCase{"a stranger's link, case-blind", Stranger, "VIA/DATA", false},
                                           WayCase{"a stranger's link, then up again", Stranger, "via\\..\\x",
                                                   false}));

TEST_F(TrustedPath, ALinkToAStrangersLinkIsNotFollowedOnItsWay) {
  link(scratch.file("root"), "theirs", Stranger);
  // Root's link passes the owner check, but it leads to the stranger's link, so each link of a
  // chain has to be judged and not just the one that was named.
  link("theirs", "mine", 0);
  EXPECT_EQ(read("mine\\data"), "");
  EXPECT_EQ(read("mine"), "");
  // Clears the error of the two reads above, so the check below sees what "file-link" alone
  // caused.
  pc::dos::io_result();
  link(scratch.file("root/data"), "file-link", Stranger);
  EXPECT_EQ(read("file-link"), "") << "a stranger's link as the last component";
  EXPECT_EQ(pc::dos::io_result(), error::AccessDenied);
}

TEST_F(TrustedPath, AStrangersExactCaseLinkLosesToRootsDirectory) {
  ::mkdir(scratch.file("incoming").c_str(), 0755);
  scratch.write("incoming/data", "the upload");
  // The link matches the requested spelling exactly, which would normally win; the directory
  // matches only case-blind. Ownership has to outweigh spelling here.
  link(scratch.file("root"), "INCOMING", Stranger);
  EXPECT_EQ(read("INCOMING\\data"), "the upload");
  pc::dos::SearchRec search;
  ASSERT_EQ(pc::dos::find_first("INCOMING\\*.*", pc::dos::attribute::Archive, search), 0);
  EXPECT_EQ(search.entry.name, "data");
}

TEST_F(TrustedPath, AStrangersSettingsFileNeverShadowsATrustedOne) {
  scratch.write("comment.txt", "root's comment");
  scratch.write("COMMENT.TXT", "the stranger's");
  ASSERT_EQ(::chown(scratch.file("COMMENT.TXT").c_str(), Stranger, Stranger), 0);
  // The three spellings are the stranger's exact name, root's exact name and neither.
  // "COMMENT.TXT" also sorts first in byte order, so neither an exact match nor the first match
  // may decide.
  for (const char* name : {"COMMENT.TXT", "comment.txt", "Comment.Txt"}) {
    ASSERT_TRUE(pc::dos::open_settings_file(file, name)) << name;
    char buffer[32];
    const uint32_t got = pc::dos::read_block(file, buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, got), "root's comment") << name;
    pc::dos::close_file(file);
  }
}

// Once a search has held its directory, a name swapped on the way leads nowhere else.
TEST_F(TrustedPath, AHeldDirectoryStaysTheOneFoundFirst) {
  ::mkdir(scratch.file("up").c_str(), 0777);
  scratch.write("up/A.ZIP", "the upload");
  pc::dos::SearchRec search;
  // The search has to come before the rename, as it is what ties "up" to the directory that exists
  // now.
  ASSERT_EQ(pc::dos::find_first("up\\*.ZIP", pc::dos::attribute::Archive, search), 0);
  ASSERT_EQ(std::rename(scratch.file("up").c_str(), scratch.file("aside").c_str()), 0);
  ::mkdir(scratch.file("up").c_str(), 0777);
  scratch.write("up/A.ZIP", "swapped in");
  // The same text now names a new directory on disk, yet the open has to reach the file the search
  // saw, which the contents below prove.
  ASSERT_TRUE(pc::dos::open_exclusive(file, "up\\A.ZIP"));
  char buffer[32];
  const uint32_t got = pc::dos::read_block(file, buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer, got), "the upload");
  pc::dos::close_file(file);
  // The held directory was renamed, so its present path ends in "aside", although the caller still
  // says "up".
  EXPECT_EQ(pc::dos::expand_path("up\\A.ZIP"), scratch.file("aside/A.ZIP")) << "the log names where it is";
}

struct LinkCase {
  const char* what;
  uid_t owner;
  mode_t directory_mode;
  bool second_name;
  bool written;
};

void PrintTo(const LinkCase& c, std::ostream* out) { *out << c.what; }

class HardLinks : public TrustedPath, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(HardLinks, AreWrittenOnlyWhereNoStrangerCouldHaveMadeThem) {
  const LinkCase& c = GetParam();
  ::mkdir(scratch.file("d").c_str(), c.directory_mode);
  // mkdir's mode is cut by the umask: with 022, both 0777 and 0775 would become 0755 and the cases
  // would lose their difference. chmod sets the exact bits.
  ASSERT_EQ(::chmod(scratch.file("d").c_str(), c.directory_mode), 0);
  // Thirteen bytes with a 1Ah, the DOS end-of-file mark, after the seventh. An append that cut the
  // file at the mark would lose the last six, which the final check would notice.
  scratch.write("d/A.ZIP", "archive\x1A tail");
  ASSERT_EQ(::chown(scratch.file("d/A.ZIP").c_str(), c.owner, c.owner), 0);
  if (c.second_name) {
    // The second name raises the file's link count to two.
    ASSERT_EQ(::link(scratch.file("d/A.ZIP").c_str(), scratch.file("root/other").c_str()), 0);
  }
  EXPECT_EQ(pc::dos::open_exclusive(file, "d\\A.ZIP"), c.written) << c.what;
  if (file.is_open()) pc::dos::close_file(file);
  // Read before append_text, so that the code belongs to open_exclusive alone.
  EXPECT_EQ(pc::dos::io_result(), c.written ? error::None : error::SharedHardLink) << c.what;
  pc::runtime::TextFile text;
  EXPECT_EQ(pc::runtime::append_text(text, "d\\A.ZIP"), c.written) << c.what;
  if (c.written) {
    pc::runtime::write_text_line(text, "more");
    pc::runtime::close_text(text);
  }
  pc::dos::io_result();
  const std::string kept = scratch.read("d/A.ZIP");
  if (c.second_name) {
    EXPECT_EQ(kept.substr(0, 13), "archive\x1A tail") << "a file with another name is never cut";
  }
}

// A single name is accepted even in a directory open to all. With a second name, the file must be
// root's and its directory closed to group and others: 01777 and 0775 carry write bits for them,
// 0755 does not. The sticky bit of 01777 changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, HardLinks,
    ::testing::Values(LinkCase{"one name", 0, 0777, false, true},
                      LinkCase{"root's, another name, a directory anybody may write", 0, 01777, true, false},
                      LinkCase{"root's, another name, a directory its group may write", 0, 0775, true, false},
                      LinkCase{"root's, another name, root's own directory", 0, 0755, true, true},
                      LinkCase{"a stranger's, another name, root's own directory", Stranger, 0755, true, false}));

TEST_F(TrustedPath, FilesMadeForTheRunAreTheirOwnersAloneWhateverTheUmask) {
  // With no umask to hide behind, 0644 has to come from the create call itself.
  const mode_t kept = ::umask(0);
  File made;
  EXPECT_TRUE(pc::dos::create_new_file(made, "VNL.LOG"));
  pc::dos::close_file(made);
  ::umask(kept);
  struct stat facts {};
  ASSERT_EQ(::stat(scratch.file("VNL.LOG").c_str(), &facts), 0);
  EXPECT_EQ(facts.st_mode & 07777, 0644u);
  if (vnltest::Shell("command -v setfacl > /dev/null") != 0) GTEST_SKIP() << "setfacl (package acl) is not installed";
  ::mkdir(scratch.file("shared").c_str(), 0755);
  // New files inherit a directory's default ACL, and the umask is not applied where there is one.
  // The named group entry would thus reach the log unless the create call removes it.
  ASSERT_EQ(vnltest::Shell("setfacl -d -m group:nogroup:rwx,other::rw '" + scratch.file("shared") + "'"), 0);
  EXPECT_TRUE(pc::dos::create_new_file(made, "shared\\VNL.LOG"));
  pc::dos::close_file(made);
  ASSERT_EQ(::stat(scratch.file("shared/VNL.LOG").c_str(), &facts), 0);
  EXPECT_EQ(facts.st_mode & 07777, 0644u);
  // Counts ACL lines with a name between the colons: "group:nogroup:rw-" would count, "group::r--"
  // does not. grep prints 0 when nothing matches.
  EXPECT_EQ(vnltest::ShellOutput("getfacl -cp '" + scratch.file("shared/VNL.LOG") + "' | grep -c '^[a-z]*:[^:]'"),
            "0\n")
      << "no named entry is left";
}

}  // namespace
