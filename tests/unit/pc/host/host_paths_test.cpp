// DOS names on the host: drive letters, both separators, case-blind lookup per component.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ostream>
#include <string>

#include "case_names.h"
#include "pc/dos_files.h"
#include "pc/dos_system.h"
#include "pc/host/host_paths.h"
#include "test_machine.h"

namespace {

// Gives each test a small tree with mixed case. The three spellings of readme are separate files,
// so the tests need a host file system that tells case apart.
class DosPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    vnltest::PowerOn();
    ::mkdir(scratch.file("Archives").c_str(), 0755);
    ::mkdir(scratch.file("Archives/Old").c_str(), 0755);
    scratch.write("Archives/Old/Set.ZIP", "x");
    scratch.write("Archives/readme", "x");
    scratch.write("Archives/README", "x");
    scratch.write("Archives/ReadMe", "x");
  }
  // The drive variable belongs to the whole process; left set, it would redirect D: in later
  // tests.
  void TearDown() override { ::unsetenv("VNL_DRIVE_D"); }

  vnltest::ScratchDir scratch;
};

struct LookupCase {
  const char* name;
  const char* host;  // relative to the scratch directory
};

// Cases are named by the DOS name (the default prints the pointers).
void PrintTo(const LookupCase& c, std::ostream* out) { *out << vnltest::Quoted(c.name); }

// Joins the fixture's directory tree with the table of cases, so each case gets a fresh tree.
class DosLookup : public DosPaths, public ::testing::WithParamInterface<LookupCase> {};

TEST_P(DosLookup, ResolvesCaseBlindPerComponent) {
  EXPECT_EQ(pc::dos::host_path(GetParam().name), GetParam().host) << GetParam().name;
}

// For "Readme" no spelling is exact. README comes before ReadMe because 'E' (0x45) is below 'e'
// (0x65), and before readme because 'R' is below 'r'. Once a component is not found, as with
// MISSING, it and what follows stay as written.
INSTANTIATE_TEST_SUITE_P(
    Cases, DosLookup,
    ::testing::Values(LookupCase{"Archives/Old/Set.ZIP", "Archives/Old/Set.ZIP"},    // as written
                      LookupCase{"ARCHIVES\\OLD\\SET.ZIP", "Archives/Old/Set.ZIP"},  // every component
                      LookupCase{"archives\\old\\set.zip", "Archives/Old/Set.ZIP"},
                      LookupCase{"Archives\\readme", "Archives/readme"},  // exact wins
                      LookupCase{"Archives\\README", "Archives/README"},
                      LookupCase{"ARCHIVES\\Readme", "Archives/README"},             // first in byte order
                      LookupCase{"archives\\Old\\New.Log", "Archives/Old/New.Log"},  // new name as written
                      LookupCase{"ARCHIVES\\MISSING\\Set.zip", "Archives/MISSING/Set.zip"},
                      LookupCase{".\\ARCHIVES\\..\\ARCHIVES\\OLD", "./Archives/../Archives/Old"},
                      LookupCase{"Archives//Old\\\\Set.ZIP", "Archives/Old/Set.ZIP"}));

TEST_F(DosPaths, OpenAndCreateGoThroughTheLookup) {
  pc::dos::File file;
  ASSERT_TRUE(pc::dos::open_file(file, "ARCHIVES\\OLD\\SET.ZIP", pc::dos::OpenMode::ReadWrite));
  pc::dos::close_file(file);
  // The directories are found whatever their case, while the new file keeps the case it was given,
  // as the stat below confirms.
  ASSERT_TRUE(pc::dos::create_file(file, "ARCHIVES\\OLD\\Vnl.Log"));
  pc::dos::close_file(file);
  EXPECT_EQ(pc::dos::io_result(), 0);
  struct stat facts {};
  EXPECT_EQ(::stat(scratch.file("Archives/Old/Vnl.Log").c_str(), &facts), 0);
}

TEST_F(DosPaths, DrivesMapToTheirVariableOrTheRoot) {
  // Without a variable for it, drive D: is the host's root, and so is a name with a leading
  // separator and no drive.
  EXPECT_EQ(pc::dos::host_path("D:\\ETC\\PASSWD"), "/etc/passwd");
  EXPECT_EQ(pc::dos::host_path("\\etc\\passwd"), "/etc/passwd");
  ASSERT_EQ(::setenv("VNL_DRIVE_D", scratch.file("Archives").c_str(), 1), 0);
  EXPECT_EQ(pc::dos::host_path("D:\\OLD\\SET.ZIP"), scratch.file("Archives/Old/Set.ZIP"));
  // The drive letter may be lower case, and a name without a separator after the colon still
  // starts at the drive's directory.
  EXPECT_EQ(pc::dos::host_path("d:old/set.zip"), scratch.file("Archives/Old/Set.ZIP"));
  uint8_t attributes;
  EXPECT_EQ(pc::dos::get_attributes("D:\\Old", attributes), 0);
  EXPECT_EQ(attributes, pc::dos::attribute::Directory);
}

TEST_F(DosPaths, LongPathsAreNotCut) {
  // The same path twice, once as the host has it and once in capitals with backslashes. The twelve
  // components add 350 characters, more than the 255 a single length byte can count.
  std::string deep = scratch.path();
  std::string dos_name = scratch.path();
  for (int i = 0; i < 12; ++i) {
    deep += "/directory-with-a-long-name-" + std::to_string(i);
    dos_name += "\\DIRECTORY-WITH-A-LONG-NAME-" + std::to_string(i);
    ASSERT_EQ(::mkdir(deep.c_str(), 0755), 0);
  }
  EXPECT_EQ(pc::dos::host_path(dos_name), deep);
  pc::dos::File file;
  ASSERT_TRUE(pc::dos::create_file(file, dos_name + "\\FILE.TXT"));
  pc::dos::close_file(file);
  EXPECT_EQ(pc::dos::io_result(), 0);
}

TEST_F(DosPaths, ExpandPathGivesTheFullHostPath) {
  // Expected paths start from the current directory as the host reports it, since expand_path
  // makes relative names absolute.
  const std::string here = host::paths::current_directory();
  EXPECT_EQ(pc::dos::expand_path("VNL.CFG"), here + "/VNL.CFG");
  EXPECT_EQ(pc::dos::expand_path(".\\ARCHIVES\\.\\OLD\\SET.ZIP"), here + "/Archives/Old/Set.ZIP");
  EXPECT_EQ(pc::dos::expand_path("archives\\..\\x"), here + "/x");
  // Each ".." takes away the component before it: archives goes, then old, which leaves Archives
  // and the new name X.
  EXPECT_EQ(pc::dos::expand_path("./archives/../archives/old/../X"), here + "/Archives/X");
  // A ".." at the root has nothing to take away and is dropped.
  EXPECT_EQ(pc::dos::expand_path("/../etc/x"), "/etc/x");
  EXPECT_EQ(pc::dos::expand_path("C:\\ETC\\PASSWD"), "/etc/passwd");
  EXPECT_EQ(pc::dos::expand_path("/etc//passwd"), "/etc/passwd");
  EXPECT_EQ(pc::dos::expand_path("\\"), "/");
  ASSERT_EQ(::setenv("VNL_DRIVE_D", scratch.file("Archives").c_str(), 1), 0);
  EXPECT_EQ(pc::dos::expand_path("D:OLD"), scratch.file("Archives/Old"));
}

}  // namespace
