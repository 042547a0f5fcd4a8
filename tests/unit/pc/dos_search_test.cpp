// DOS directory search on real directories: wildcards, order, the attribute mask, errors.
#include "pc/dos_search.h"
#include "pc/host/host_text.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "case_names.h"
#include "pc/dos_file_time.h"
#include "pc/dos_files.h"
#include "pc/dos_system.h"
#include "test_machine.h"

namespace {

namespace error = pc::dos::error;
// Checks wildcard matching on plain strings, then runs searches over real files in a scratch
// directory. The names helper drives find_first and find_next until a code other than None and
// collects what they give, so most tests compare whole lists in order; tests about sizes, times or
// error codes hold a SearchRec themselves. The searches are repeated with cheaper SearchFacts
// settings, which have to select the same files. The upper-casing function is shared by the whole
// process, so a test that installs one puts the default back at its end.
constexpr uint8_t ArchiveMask = pc::dos::attribute::Archive;

struct MatchCase {
  const char* pattern;
  const char* name;
  bool matches;
};

// Cases are named by pattern and name (the default prints the pointers).
void PrintTo(const MatchCase& c, std::ostream* out) {
  *out << vnltest::Quoted(c.pattern) << " against " << vnltest::Quoted(c.name);
}

class WildcardMatch : public ::testing::TestWithParam<MatchCase> {};

// Pattern and name are passed without touching the disk, so these cases pin the matching rules
// apart from any directory.
TEST_P(WildcardMatch, FollowsDosRules) {
  const MatchCase& c = GetParam();
  EXPECT_EQ(pc::dos::wildcard_match(c.pattern, c.name), c.matches) << c.pattern << " vs " << c.name;
}

// A star may take nothing, so "*.ZIP" accepts ".zip", while "?" takes exactly one character:
// "A?C.ZIP" refuses both "ac.zip" and "abbc.zip". A name without a dot counts as having an empty
// extension, so "DATA.*" and "*.*" accept "data" and "README", and "*." accepts "noext" but not
// "has.ext". "*B*.ZIP" needs the first star to stop in the middle of the name.
INSTANTIATE_TEST_SUITE_P(
    Cases, WildcardMatch,
    ::testing::Values(MatchCase{"*.ZIP", "archive.zip", true}, MatchCase{"*.ZIP", "ARCHIVE.ZIP", true},
                      MatchCase{"*.ZIP", "archive.zip.bak", false}, MatchCase{"*.ZIP", "archivezip", false},
                      MatchCase{"*.ZIP", ".zip", true}, MatchCase{"*.*", "README", true},
                      MatchCase{"*.*", "a.b.c", true}, MatchCase{"*", "anything.at.all", true},
                      MatchCase{"A?C.ZIP", "abc.zip", true}, MatchCase{"A?C.ZIP", "ac.zip", false},
                      MatchCase{"A?C.ZIP", "abbc.zip", false}, MatchCase{"*B*.ZIP", "aabaa.zip", true},
                      MatchCase{"DATA.*", "data", true}, MatchCase{"DATA.*", "data.zip", true},
                      MatchCase{"DATA.*", "database", false}, MatchCase{"*.", "noext", true},
                      MatchCase{"*.", "has.ext", false}, MatchCase{"ARC.", "arc", true},
                      MatchCase{"LOGO", "logo", true}, MatchCase{"LOGO", "logos", false}, MatchCase{"**?", "x", true},
                      MatchCase{"?", "", false}, MatchCase{"", "", true}, MatchCase{"*.ZIP", "caf\xc3\xa9.zip", true}));

// The quick "*TEXT" compare gives what the general matcher gives, for names whose end is
// part of a host character's sequence, names too short, and the "NAME." rule.
TEST(WildcardPattern, AgreesWithTheGeneralMatcher) {
  // Maps 82h to 90h as well as the ASCII letters, so patterns ending in a high byte test
  // case-blindness too. It stays installed for the whole process until the reset at the end of the
  // test.
  pc::dos::set_name_upper_case([](char c) -> char {
    if (c == '\x82') return '\x90';  // as code page 437's upper-casing of é
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  });
  const std::string euro = host::text::to_dos("\xe2\x82\xac");  // a sequence: code page 437 lacks it
  std::vector<std::string> patterns = {"*.ZIP", "*.zip",   "*ZIP",      "*",     "*.",     "*A.", "*..",   "*.Z",
                                       "*\x7F", "*AC.ZIP", "*\x82.ZIP", "*\x90", "*.ZIP.", "*.*", "A*.ZIP"};
  // substr(1) starts a pattern's text in the middle of the euro's sequence. A plain comparison of
  // the last bytes could accept such an end where the general matcher does not.
  patterns.insert(patterns.end(), {"*" + euro, "*" + euro + ".ZIP", "*" + euro.substr(1) + ".ZIP"});
  std::vector<std::string> names = {"",      "A.ZIP",     "a.zip",       "archive.Zip",  ".zip",          "zip",
                                    "ZIP",   "a.zip.bak", "ARCHIVE.ZIP", "archive1.ZIP", "LONGNAME.ZIP.", "noext",
                                    "a",     "NA",        "has.ext",     "\x82.zip",     "\x90.ZIP",      "x\x82",
                                    "x\x90", "\x7F",      "a.\x7F",      "..",           "a..",           "\x7FZIP"};
  names.insert(names.end(), {euro + ".zip", euro, "a" + euro, euro + "AC.ZIP", euro.substr(0, 3) + ".zip"});
  for (const std::string& pattern : patterns) {
    // Built once per pattern and then used for all the names, so matching must leave nothing
    // behind that alters the next answer.
    const pc::dos::WildcardPattern wildcards(pattern);
    for (const std::string& name : names) {
      // The general matcher is the reference, so a change of the DOS rules belongs there and in
      // the table above; this test only demands that both agree.
      const bool expected = pc::dos::wildcard_match(pattern, name);
      EXPECT_EQ(wildcards.matches(name), expected) << vnltest::Quoted(pattern) << " against " << vnltest::Quoted(name);
      // The second argument states that the name reads the same in host and DOS text. It may be
      // passed only where that holds, hence the guard.
      if (host::text::same_in_both(name)) {
        EXPECT_EQ(wildcards.matches(name, true), expected)
            << vnltest::Quoted(pattern) << " against plain " << vnltest::Quoted(name);
      }
    }
  }
  pc::dos::set_name_upper_case(nullptr);
}

class DosSearch : public ::testing::Test {
 protected:
  void SetUp() override { vnltest::PowerOn(); }

  // Every name a search gives, in the order it gives them.
  std::vector<std::string> names(const std::string& mask, uint8_t attributes = ArchiveMask,
                                 pc::dos::SearchFacts facts = pc::dos::SearchFacts::All) {
    std::vector<std::string> found;
    pc::dos::SearchRec search;
    // Any code but None ends the loop, so a missing directory and a search without matches both
    // give an empty list. Tests that must tell them apart call find_first directly.
    for (uint16_t code = pc::dos::find_first(mask, attributes, search, facts); code == error::None;
         code = pc::dos::find_next(search)) {
      found.push_back(search.entry.name);
    }
    return found;
  }

  vnltest::ScratchDir scratch;
};

using Names = std::vector<std::string>;

TEST_F(DosSearch, MatchesComeSortedInByteOrderWithNamesInCodePage437) {
  for (const char* name : {"b.zip", "A.ZIP", "c.Zip", "a.zip", "B.zip", "notes.txt", "\xc3\xa9t\xc3\xa9.zip"}) {
    scratch.write(name, "x");
  }
  // Capitals (41h on) come before small letters (61h on), and é, 82h in code page 437, comes after
  // both. The files were written in another order, so the search has to sort.
  EXPECT_EQ(names("*.ZIP"), (Names{"A.ZIP", "B.zip", "a.zip", "b.zip", "c.Zip", "\x82t\x82.zip"}));
  EXPECT_EQ(names("*.*").size(), 7u);
}

TEST_F(DosSearch, MaskArchiveGivesRegularFilesOnly) {
  scratch.write("real.zip", "x");
  scratch.write("locked.zip", "x");
  // The mask asks for Archive alone, yet a read-only file is still listed: its extra attribute
  // does not shut it out.
  ASSERT_EQ(::chmod(scratch.file("locked.zip").c_str(), 0444), 0);
  scratch.write(".hidden.zip", "x");
  ASSERT_EQ(::mkdir(scratch.file("folder.zip").c_str(), 0755), 0);
  // A link is left out even when it leads to a regular file that is itself listed, so the entry's
  // own kind decides and not its target's.
  ASSERT_EQ(::symlink("real.zip", scratch.file("link.zip").c_str()), 0);
  ASSERT_EQ(::symlink("/etc/passwd", scratch.file("outside.zip").c_str()), 0);
  ASSERT_EQ(::mkfifo(scratch.file("pipe.zip").c_str(), 0644), 0);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = scratch.file("socket.zip");
  // sun_path has a fixed size, and the strict comparison leaves room for the closing zero that the
  // cleared address already holds.
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  socket_path.copy(address.sun_path, socket_path.size());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  EXPECT_EQ(names("*.ZIP"), (Names{"locked.zip", "real.zip"}));
  // A name without wildcards is looked up rather than matched against a listing, so the rule on
  // kinds has to hold on that way too.
  EXPECT_EQ(names("PIPE.ZIP"), Names{});
  EXPECT_EQ(names("link.zip"), Names{});
  // The count's search takes the kinds from the directory itself: the same files.
  EXPECT_EQ(names("*.ZIP", ArchiveMask, pc::dos::SearchFacts::NamesOnly), (Names{"locked.zip", "real.zip"}));
  EXPECT_EQ(names("*.*", ArchiveMask, pc::dos::SearchFacts::NamesOnly), names("*.*"));
  // A search that only counts takes them as the directory lists them: the same files.
  Names counted = names("*.*", ArchiveMask, pc::dos::SearchFacts::CountOnly);
  // Counting promises no order, so the names are sorted before the lists are compared.
  std::sort(counted.begin(), counted.end());
  EXPECT_EQ(counted, names("*.*"));
  ::close(listener);
}

// Names a DOS directory cannot hold would be read as another path when joined to the mask's
// directory, or drive the screen: they are never listed, whatever the mask.
TEST_F(DosSearch, NamesNoDosDirectoryHoldsAreNeverListed) {
  // Linux takes a backslash or a colon as an ordinary character, so each of these is created as
  // one file inside the scratch directory, although DOS would read it as a path.
  const Names paths = {"\\tmp\\x\\victim.zip", "C:\\victim.zip", "C:victim.zip", "sub\\..\\..\\up.zip"};
  const Names controls = {"cr\r.zip",    "lf\n.zip",    "bs\b.zip",    "bel\a.zip", "esc\x1b[2J.zip",
                          "soh\x01.zip", "eof\x1a.zip", "del\x7f.zip", "us\x1f.zip"};
  for (const Names& unlisted : {paths, controls}) {
    for (const std::string& name : unlisted) scratch.write(name, "x");
  }
  scratch.write("honest.zip", "x");
  scratch.write("caf\xc3\xa9 \xe2\x99\xaa.zip", "x");  // UTF-8 and blanks are no control characters
  // Two names remain of the fifteen written; é and the note sign are bytes of 80h and above in
  // UTF-8 and must not be taken for controls.
  EXPECT_EQ(names("*.*"), (Names{host::text::to_dos("caf\xc3\xa9 \xe2\x99\xaa.zip"), "honest.zip"}));
  // Named without wildcards, as written or through the case-blind lookup.
  for (const std::string& name : controls) EXPECT_EQ(names(name), Names{}) << name;
  // No file has this exact spelling, so the request can only reach "lf\n.zip" through the
  // case-blind look-up, which has to refuse it as well.
  EXPECT_EQ(names("LF\n.ZIP"), Names{});
}

TEST_F(DosSearch, EntryCarriesSizeAttributesAndEvenSecondTime) {
  scratch.write("data.zip", std::string(1234, 'x'));
  ASSERT_EQ(::chmod(scratch.file("data.zip").c_str(), 0444), 0);
  // This moment has 21 seconds in its minute. DOS keeps seconds halved in five bits, so 20 is
  // stored, as 10.
  const time_t odd_second = 1623767421;
  // The nanoseconds are one short of the next second. Rounding up would give 22 seconds, stored as
  // 11, so the time has to be rounded down. UTIME_OMIT leaves the access time alone.
  const timespec times[2] = {{0, UTIME_OMIT}, {odd_second, 999999999}};
  ASSERT_EQ(::utimensat(AT_FDCWD, scratch.file("data.zip").c_str(), times, 0), 0);

  pc::dos::SearchRec search;
  ASSERT_EQ(pc::dos::find_first("*.zip", ArchiveMask, search), error::None);
  EXPECT_EQ(search.entry.name, "data.zip");
  EXPECT_EQ(search.entry.size, 1234u);
  EXPECT_EQ(search.entry.attributes, pc::dos::attribute::Archive | pc::dos::attribute::ReadOnly);
  EXPECT_EQ(search.entry.time, pc::dos::pack_local_time(odd_second - 1));
  EXPECT_EQ(search.entry.time & 0x1Fu, pc::dos::pack_local_time(odd_second - 1) & 0x1Fu);
  EXPECT_EQ(pc::dos::find_next(search), error::NoMoreFiles);
  // Asked twice, because a finished search has to stay finished and not start again or give the
  // last entry once more.
  EXPECT_EQ(pc::dos::find_next(search), error::NoMoreFiles);
}

// The record's size has 32 bits: a file past 4 GB shows as the largest size it holds, never
// as its size's low bits (4 GB and 40 bytes would pass for 40 bytes).
TEST_F(DosSearch, ASizePast4GBShowsAsTheLargestTheRecordHolds) {
  // The first size, 4294967295, is the largest that fits and is stored as it is. The others do not
  // fit: 6 GB would leave 2147483648 in its low 32 bits, a believable but wrong size.
  for (const int64_t size : {(int64_t{1} << 32) - 1, (int64_t{1} << 32) + 40, int64_t{6} << 30}) {
    scratch.write("huge.txt", "");
    // Extending an empty file this way makes a sparse one, so the test needs no gigabytes of disk.
    ASSERT_EQ(::truncate(scratch.file("huge.txt").c_str(), size), 0);
    pc::dos::SearchRec search;
    ASSERT_EQ(pc::dos::find_first("huge.txt", ArchiveMask, search), error::None);
    EXPECT_EQ(search.entry.size, 0xFFFFFFFFu) << size;
  }
}

TEST_F(DosSearch, DirectoriesAndHiddenNamesWhenTheMaskAsksForThem) {
  scratch.write("file", "x");
  scratch.write(".dot", "x");
  ASSERT_EQ(::mkdir(scratch.file("sub").c_str(), 0755), 0);
  // The mask adds kinds and does not restrict to them: "file" appears although only directories
  // were asked for, while ".dot" stays out. The entries "." and ".." are not given either.
  EXPECT_EQ(names("*", pc::dos::attribute::Directory), (Names{"file", "sub"}));
  EXPECT_EQ(names("*", pc::dos::attribute::Hidden), (Names{".dot", "file"}));
  for (const uint8_t attributes : {pc::dos::attribute::Directory, pc::dos::attribute::Hidden}) {
    EXPECT_EQ(names("*", attributes, pc::dos::SearchFacts::NamesOnly), names("*", attributes));
  }
}

TEST_F(DosSearch, TheMaskDirectorySelectsTheDirectoryWithEitherSeparator) {
  ASSERT_EQ(::mkdir(scratch.file("Zips").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(scratch.file("Zips/inner").c_str(), 0755), 0);
  scratch.write("Zips/inner/one.zip", "x");
  scratch.write("top.zip", "x");
  // Each directory on the way is matched case-blind, not just the last component.
  EXPECT_EQ(names("ZIPS\\INNER\\*.ZIP"), Names{"one.zip"});
  EXPECT_EQ(names("zips/inner/*.zip"), Names{"one.zip"});
  // The scratch path has forward slashes and the mask adds a backslash, so one mask mixes both
  // separators.
  EXPECT_EQ(names(scratch.path() + "\\*.ZIP"), Names{"top.zip"});
  // The entry carries the spelling on disk, not the one that was asked for.
  EXPECT_EQ(names(".\\ZIPS\\INNER\\ONE.ZIP"), Names{"one.zip"});
}

TEST_F(DosSearch, DriveLettersMapThroughTheEnvironment) {
  ASSERT_EQ(::mkdir(scratch.file("drive").c_str(), 0755), 0);
  scratch.write("drive/LOGO", "comment");
  // Points drive C at a directory. The variable belongs to the process, so it is removed at the
  // end, or later tests would inherit the mapping.
  ASSERT_EQ(::setenv("VNL_DRIVE_C", scratch.file("drive").c_str(), 1), 0);
  pc::dos::SearchRec search;
  EXPECT_EQ(pc::dos::find_first("C:\\LOGO", ArchiveMask, search), error::None);
  EXPECT_EQ(search.entry.size, 7u);
  // A small drive letter works too, and without a separator after the colon the search still runs
  // in the mapped directory.
  EXPECT_EQ(names("c:*.*"), Names{"LOGO"});
  ::unsetenv("VNL_DRIVE_C");
}

TEST_F(DosSearch, ErrorsForMissingDirectoryAndNoMatch) {
  scratch.write("a.txt", "x");
  pc::dos::SearchRec search;
  // A bad directory gives PathNotFound with or without wildcards, and so does a regular file used
  // as a directory. Once the directory exists, having no match is NoMoreFiles, even for a plain
  // name.
  EXPECT_EQ(pc::dos::find_first("missing\\*.ZIP", ArchiveMask, search), error::PathNotFound);
  EXPECT_EQ(pc::dos::find_first("missing\\X.ZIP", ArchiveMask, search), error::PathNotFound);
  EXPECT_EQ(pc::dos::find_first("a.txt\\*.ZIP", ArchiveMask, search), error::PathNotFound);
  EXPECT_EQ(pc::dos::find_first("*.ZIP", ArchiveMask, search), error::NoMoreFiles);
  EXPECT_EQ(pc::dos::find_first("X.ZIP", ArchiveMask, search), error::NoMoreFiles);
  // Continuing after a failed find_first has to be harmless and report the end again.
  EXPECT_EQ(pc::dos::find_next(search), error::NoMoreFiles);
}

TEST_F(DosSearch, ANameWithoutWildcardsFindsTheFileAnOpenFinds) {
  scratch.write("logo", "lower case, written last");
  scratch.write("Logo", "mixed");
  pc::dos::SearchRec search;
  ASSERT_EQ(pc::dos::find_first("logo", ArchiveMask, search), error::None);
  EXPECT_EQ(search.entry.name, "logo");  // exact wins
  EXPECT_EQ(pc::dos::find_next(search), error::NoMoreFiles);
  ASSERT_EQ(pc::dos::find_first("LOGO", ArchiveMask, search), error::None);
  // Neither file is spelled "LOGO", so byte order decides: "L" is 4Ch and "l" is 6Ch.
  EXPECT_EQ(search.entry.name, "Logo");  // first case-blind match in byte order
  pc::dos::File file;
  ASSERT_TRUE(pc::dos::open_file(file, "LOGO", pc::dos::OpenMode::Read));
  // The files hold 5 and 24 bytes, so equal sizes show that the open and the search chose the same
  // one.
  EXPECT_EQ(pc::dos::file_size(file), search.entry.size);
  pc::dos::close_file(file);
}

// The program installs its own upper-casing; names are then compared through it.
TEST_F(DosSearch, TheInstalledUpperCasingDecidesCaseBlindness) {
  scratch.write("\xC3\xA4.zip", "x");  // ä, 84h
  // The default upper-casing does not pair 84h with 8Eh, so nothing is found yet; this is the
  // baseline for the checks after the install.
  EXPECT_EQ(names("\x8E.ZIP"), Names{});
  pc::dos::set_name_upper_case([](char c) -> char {
    if (c == '\x84') return '\x8E';
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  });
  // The plain name goes through the case-blind look-up and the next mask through the wildcard
  // matcher, so both have to use the installed function.
  EXPECT_EQ(names("\x8E.ZIP"), Names{"\x84.zip"});
  EXPECT_EQ(names("\x8E*"), Names{"\x84.zip"});
  pc::dos::set_name_upper_case(nullptr);
}

}  // namespace
