// Private files in a private directory: only this account's own, unlinked, unshared file in
// a directory nobody else may change is opened; a new one is made 0600 whatever the umask.
#include "pc/host/private_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "test_machine.h"

namespace {

using host::files::Error;
using host::files::FileInfo;

// A user other than the one running the tests; giving a file to it takes root.
constexpr uid_t Nobody = 65534;

class PrivateFiles : public ::testing::Test {
 protected:
  // An assertion that fails here keeps the test body from running, so the tests may count on the
  // directory being there.
  void SetUp() override { ASSERT_EQ(host::files::prepare_private_directory(state()), Error::None); }
  std::string state() const { return scratch.file("state"); }
  std::string at(const std::string& name) const { return state() + "/" + name; }
  // Any refusal becomes -1, whatever the error. On success the caller owns the descriptor and must
  // close it. Inside the fixture this name hides the system call, which is why the tests write ::
  // before theirs.
  int open(const std::string& name) {
    FileInfo facts;
    const host::files::Result opened = host::files::open_private(state(), name, facts);
    if (!opened.ok()) return -1;
    return static_cast<int>(opened.value);
  }

  vnltest::ScratchDir scratch;
};

TEST_F(PrivateFiles, ADirectoryMadeIsTheOwnersAlone) {
  struct stat facts {};
  ASSERT_EQ(::stat(state().c_str(), &facts), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(facts.st_mode & 0777, 0700u);
}

TEST_F(PrivateFiles, ANewFileIsMode0600WhateverTheUmask) {
  // With a umask of 0 nothing is taken from the mode asked for, so a file made with 0666 would
  // show as such. The umask belongs to the whole process and is put back before the first
  // assertion that could leave the test.
  const mode_t kept = ::umask(0);
  const host::files::Result made = host::files::create_private(state(), "J");
  ::umask(kept);
  ASSERT_TRUE(made.ok());
  struct stat facts {};
  ASSERT_EQ(::fstat(static_cast<int>(made.value), &facts), 0);
  EXPECT_EQ(facts.st_mode & 0777, 0600u);
  ::close(static_cast<int>(made.value));
  // Made once: a second create of the name is refused, the file left as it is.
  EXPECT_EQ(host::files::create_private(state(), "J").error, Error::AccessDenied);
  // The name still opens after the refused create, so the refusal did not spoil the file.
  const int opened = open("J");
  EXPECT_GE(opened, 0);
  ::close(opened);
}

TEST_F(PrivateFiles, AnythingButTheOwnersOwnFileIsRefused) {
  // One thing planted under a name before it is opened; Plant gets the full path.
  struct Case {
    const char* Label;
    std::function<void(const std::string&)> Plant;
    bool RootOnly;  // making another user's file takes root
  };
  // The symbolic and hard links lead here, and the last check of the test shows that nothing was
  // written through them.
  const std::string target = scratch.file("target");
  scratch.write("target", "another file\n");
  const Case cases[] = {
      {"a symbolic link", [&](const std::string& path) { ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0); },
       false},
      {"a dangling link", [&](const std::string& path) { ASSERT_EQ(::symlink("nowhere", path.c_str()), 0); }, false},
      {"a second hard link", [&](const std::string& path) { ASSERT_EQ(::link(target.c_str(), path.c_str()), 0); },
       false},
      {"a file others may read", [&](const std::string& path) {
         // The scratch directory takes names relative to itself, so the last part of the path is
         // cut off and put behind state/.
         scratch.write("state/" + path.substr(path.rfind('/') + 1), "");
         ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
       }, false},
      {"another user's file", [&](const std::string& path) {
         scratch.write("state/" + path.substr(path.rfind('/') + 1), "");
         // The mode is made right first, so that the owner is the only thing wrong with the file.
         ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
         ASSERT_EQ(::chown(path.c_str(), Nobody, Nobody), 0);
       }, true},
      {"a directory", [&](const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0700), 0); }, false},
  };
  int number = 0;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.Label);
    if (test.RootOnly && ::geteuid() != 0) continue;
    // Planted entries stay in place, so each case needs a name of its own: J0, J1 and so on.
    const std::string name = "J" + std::to_string(number++);
    test.Plant(at(name));
    EXPECT_LT(open(name), 0);
    // Creating must refuse as well. For the dangling link this matters most: an open with O_CREAT
    // but without O_EXCL would follow it and make the file it points to.
    EXPECT_EQ(host::files::create_private(state(), name).error, Error::AccessDenied);
  }
  EXPECT_EQ(scratch.read("target"), "another file\n");
}

// Write permission for the group is enough to refuse the directory, and creating a file checks
// this again for itself. Mode 0755 passes, as it lets others read and search only.
TEST_F(PrivateFiles, ADirectoryOthersMayChangeIsRefused) {
  ASSERT_EQ(::chmod(state().c_str(), 0770), 0);
  EXPECT_EQ(host::files::prepare_private_directory(state()), Error::AccessDenied);
  EXPECT_EQ(host::files::create_private(state(), "J").error, Error::AccessDenied);
  ASSERT_EQ(::chmod(state().c_str(), 0755), 0);  // others may look in, not change it
  EXPECT_EQ(host::files::prepare_private_directory(state()), Error::None);
}

// A link in the directory's place leads only where its owner, the user or root, chose.
TEST_F(PrivateFiles, ADirectoryReachedThroughAStrangersLinkIsRefused) {
  const std::string link = scratch.file("link");
  ASSERT_EQ(::symlink(state().c_str(), link.c_str()), 0);
  EXPECT_EQ(host::files::prepare_private_directory(link), Error::None);
  if (::geteuid() != 0) GTEST_SKIP() << "a link of another user's takes root to make";
  // lchown changes the owner of the link itself; chown would follow it and give away the
  // directory, which would test something else.
  ASSERT_EQ(::lchown(link.c_str(), Nobody, Nobody), 0);
  EXPECT_EQ(host::files::prepare_private_directory(link), Error::AccessDenied);
  EXPECT_EQ(host::files::create_private(link, "J").error, Error::AccessDenied);
}

// Publishing moves a file to a free name. With B taken the call fails and A stays, which the move
// to C then proves; afterwards A is gone and B is still there.
TEST_F(PrivateFiles, APublishedNameIsNeverTakenFromAnother) {
  for (const char* name : {"A", "B"}) {
    const host::files::Result made = host::files::create_private(state(), name);
    ASSERT_TRUE(made.ok());
    ::close(static_cast<int>(made.value));
  }
  EXPECT_EQ(host::files::publish_private(state(), "A", "B"), Error::AccessDenied);
  EXPECT_EQ(host::files::publish_private(state(), "A", "C"), Error::None);
  EXPECT_EQ(::access(at("A").c_str(), F_OK), -1);
  EXPECT_EQ(::access(at("B").c_str(), F_OK), 0);
}

// Both descriptors come from separate opens within one process, so sharers are told apart by
// descriptor, not by process. Closing the second ends its share, and the first can then hold the
// file alone.
TEST_F(PrivateFiles, ASharedFileIsHeldAloneOnlyByItsOnlySharer) {
  const host::files::Result made = host::files::create_private(state(), "J");
  ASSERT_TRUE(made.ok());
  const int first = static_cast<int>(made.value);
  const int second = open("J");
  ASSERT_GE(second, 0);
  EXPECT_TRUE(host::files::share_private(state(), "J", first));
  EXPECT_TRUE(host::files::share_private(state(), "J", second));
  EXPECT_FALSE(host::files::hold_private_alone(first));
  ::close(second);
  EXPECT_TRUE(host::files::hold_private_alone(first));
  // Another file under the name: a run sharing the old one is told to open the name again.
  const host::files::Result other = host::files::create_private(state(), "K");
  ASSERT_TRUE(other.ok());
  // Replacing, unlike publishing, may take a name in use. The first descriptor still refers to the
  // old file while J now names the one made as K, so sharing by that descriptor fails.
  ASSERT_EQ(host::files::replace_private(state(), "K", "J"), Error::None);
  EXPECT_FALSE(host::files::share_private(state(), "J", first));
  ::close(first);
  ::close(static_cast<int>(other.value));
}

}  // namespace
