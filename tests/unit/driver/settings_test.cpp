// Settings: the configuration reader, the date switches over it, strip mode, the file mask,
// the count of matching archives and the search for the configuration file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <utility>
#include <unistd.h>

#include "archive/archive_journal.h"
#include "case_names.h"
#include "driver/run_sequence.h"
#include "driver/settings.h"
#include "driver_machine.h"
#include "pc/dos_files.h"

namespace {

using drivertest::AttrAt;
using drivertest::RowText;
using drivertest::RowTrimmed;
using vnl::DateMode;
using vnl::Settings;

// Base for the tests that need files and a screen. Names written through dir are found again by
// bare name ("T.CFG" by "/CFG=T.CFG"), so the scratch directory serves as the current directory.
// googletest builds a new fixture for each test and each parameter, so files of one case do not
// reach the next.
class SettingsTest : public testing::Test {
 protected:
  // A derived fixture with its own SetUp has to call this one, as PathSearch does, or it runs
  // without the screen machine.
  void SetUp() override { drivertest::StartScreenMachine(); }
  vnltest::ScratchDir dir;
};

// One configuration text and the settings expected after reading it. The texts are held as plain
// pointers, so a computed one has to live in a string that outlasts the tests, as LongLine and
// SkippedTail do.
struct ConfigCase {
  const char* file;
  const char* commentFile;  // expected CommentFilePath
  bool strip;
  DateMode mode;
};

// Cases are named by their configuration file (the default prints the bytes).
void PrintTo(const ConfigCase& c, std::ostream* out) { *out << vnltest::Quoted(c.file); }

class ConfigReader : public SettingsTest, public testing::WithParamInterface<ConfigCase> {};

// Current rather than Latest, because an unknown ZIPDATE value yields Latest: with
// "ZIPDATE=latest" the mode must move from Current to Latest, which shows that the fallback is
// assigned and not left over.
constexpr DateMode Before = DateMode::Current;  // the mode the reader finds, so a change shows

// Calls the reader alone, without LoadSettings, so the values seeded beforehand are what a line
// without a known key must leave in place.
TEST_P(ConfigReader, AppliesTheKnownKeys) {
  dir.write("T.CFG", GetParam().file);
  // Set directly, without the switch store, in the form the store produces: a blank before each
  // switch.
  vnl::CommandLineText = " /CFG=T.CFG";
  // An expected path of "C:\LOGO" in the cases means that the reader left this value alone.
  Settings.CommentFilePath = "C:\\LOGO";
  Settings.DateMode = Before;
  vnl::ReadConfigFile();
  EXPECT_EQ(Settings.CommentFilePath, GetParam().commentFile);
  EXPECT_EQ(Settings.StripMode, GetParam().strip);
  EXPECT_EQ(Settings.DateMode, GetParam().mode);
  // Reading must leave no pending I/O error for a later check to trip over.
  EXPECT_EQ(pc::dos::io_result(), 0);
}

// The key starts at character 76, so a line cut after 79 characters keeps just "ZIPD" of it and
// matches nothing.
const std::string LongLine = std::string(75, 'x') + "ZIPDATE=ORI";
// The rest of an overlong line must be dropped up to its line end. The second line is then read
// from its own start and sets Original.
const std::string SkippedTail = std::string(100, 'x') + "\nZIPDATE=ORI\n";

// A key is found anywhere in the line, but its value is taken from a fixed column: character 13
// for COMMENTFILE=, character 9 for ZIPDATE=. Two leading blanks thus give "E=X", and "XX
// ZIPDATE=ORI" gives "TE=". Three characters decide the date, so ORIGINAL counts as ORI, while "
// CU" and an empty value fall to Latest. A later line replaces an earlier one, except that strip
// mode once set stays set. Ctrl-Z (\x1a) ends the text.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigReader,
    testing::Values(ConfigCase{"COMMENTFILE=C:\\ADS\\LOGO.TXT\r\n", "C:\\ADS\\LOGO.TXT", false, Before},
                    ConfigCase{"commentfile=c:\\ads\\logo.txt   \n", "C:\\ADS\\LOGO.TXT", false, Before},
                    ConfigCase{"COMMENTFILE=STRIP\r\n", "STRIP", true, Before},
                    ConfigCase{"CommentFile = Strip\r\n", "C:\\LOGO", false, Before},  // "COMMENTFILE =" is no key
                    ConfigCase{"  COMMENTFILE=X\r\n", "E=X", false, Before},           // value from character 13
                    ConfigCase{"COMMENTFILE=LOGO ; the shop's advert\r\n", "LOGO", false, Before},
                    ConfigCase{"; COMMENTFILE=X\r\n", "C:\\LOGO", false, Before},
                    ConfigCase{"ZIPDATE=CUR\r\n", "C:\\LOGO", false, DateMode::Current},
                    ConfigCase{"ZIPDATE=ORIGINAL\r\n", "C:\\LOGO", false, DateMode::Original},
                    ConfigCase{"ZIPDATE=ORI;comment\r\n", "C:\\LOGO", false, DateMode::Original},
                    ConfigCase{"zipdate=ori\n", "C:\\LOGO", false, DateMode::Original},
                    ConfigCase{"ZIPDATE=latest\r\n", "C:\\LOGO", false, DateMode::Latest},
                    ConfigCase{"ZIPDATE=\r\n", "C:\\LOGO", false, DateMode::Latest},
                    ConfigCase{"XX ZIPDATE=ORI\r\n", "C:\\LOGO", false, DateMode::Latest},  // value "TE="
                    ConfigCase{"ZIPDATE= CU\r\n", "C:\\LOGO", false, DateMode::Latest},
                    ConfigCase{"ZIPDATE=ORI\r\nZIPDATE=CUR\r\nZIPDATE=XYZ\r\n", "C:\\LOGO", false, DateMode::Latest},
                    ConfigCase{"COMMENTFILE=STRIP\r\nCOMMENTFILE=A.TXT\r\n", "A.TXT", true, Before},  // strip stays
                    ConfigCase{"ZIPDATE=ORI\r\n\x1aZIPDATE=CUR\r\n", "C:\\LOGO", false, DateMode::Original},
                    ConfigCase{"something else\r\n\r\n", "C:\\LOGO", false, Before},
                    ConfigCase{LongLine.c_str(), "C:\\LOGO", false, Before},  // the key lies past character 79
                    ConfigCase{SkippedTail.c_str(), "C:\\LOGO", false, DateMode::Original}));

// The undo journal's limit, in MiB: a number, held to the largest; anything else leaves it.
TEST_F(SettingsTest, JournalSizeTakesWholeMebibytes) {
  constexpr uint64_t MiB = 1024 * 1024;
  // No row expects 7 MiB as a parsed result, so finding it afterwards means that the line was
  // ignored.
  constexpr uint64_t Unchanged = 7 * MiB;
  // The 23-digit number does not fit 64 bits and must end at the largest limit instead of wrapping
  // round. Leading zeros do no harm, a sign or a unit makes the value no number, and of two lines
  // the later one stands.
  const std::pair<const char*, uint64_t> cases[] = {
      {"JOURNALSIZE=1\r\n", MiB},
      {"journalsize=16 ; a comment\r\n", 16 * MiB},
      {"JOURNALSIZE=0\r\n", 0},
      {"JOURNALSIZE=1024\r\n", 1024 * MiB},
      {"JOURNALSIZE=1025\r\n", vnl::LargestJournalLimit},
      {"JOURNALSIZE=99999999999999999999999\r\n", vnl::LargestJournalLimit},
      {"JOURNALSIZE=0000000000000064\r\n", 64 * MiB},
      {"JOURNALSIZE=\r\n", Unchanged},
      {"JOURNALSIZE=-5\r\n", Unchanged},
      {"JOURNALSIZE=64MB\r\n", Unchanged},
      {"JOURNALSIZE=1\r\nJOURNALSIZE=2\r\n", 2 * MiB},
  };
  for (const auto& [file, limit] : cases) {
    SCOPED_TRACE(vnltest::Quoted(file));
    dir.write("T.CFG", file);
    vnl::CommandLineText = " /CFG=T.CFG";
    // Reset for each row, since the limit is a global: otherwise "JOURNALSIZE=" would find the 64
    // MiB of the row before it.
    vnl::JournalLimit = Unchanged;
    vnl::ReadConfigFile();
    EXPECT_EQ(vnl::JournalLimit, limit);
  }
  // The global outlives the fixture, so the default is put back for later tests. EXPECT failures
  // do not leave the function, so this line is still reached after one.
  vnl::JournalLimit = vnl::DefaultJournalLimit;
}

TEST_F(SettingsTest, ReadsVnlCfgFromTheCurrentDirectoryWithoutCfgSwitch) {
  // Lower case here and capitals in other tests: the default file is found under both spellings.
  dir.write("vnl.cfg", "ZIPDATE=ORI\r\n");
  vnl::CommandLineText = " *.ZIP";
  vnl::ReadConfigFile();
  EXPECT_EQ(Settings.DateMode, DateMode::Original);
}

TEST_F(SettingsTest, ANamedConfigurationThatIsMissingMeansNone) {
  dir.write("VNL.CFG", "ZIPDATE=ORI\r\n");
  vnl::CommandLineText = " /CFG=OTHER.CFG";
  vnl::ReadConfigFile();
  // Original would mean that VNL.CFG had been read as a substitute for the named file.
  EXPECT_EQ(Settings.DateMode, DateMode::Latest);
  // The failed open must not leave its error pending.
  EXPECT_EQ(pc::dos::io_result(), 0);
}

// Switches and an optional configuration, with the policy and the status text they must lead to.
struct DateSwitchCase {
  std::vector<std::string> arguments;
  const char* config;  // nullptr: no configuration file
  DateMode mode;
  const char* statusText;
};

void PrintTo(const DateSwitchCase& c, std::ostream* out) {
  *out << "vnl";
  for (const std::string& argument : c.arguments) *out << ' ' << vnltest::Quoted(argument);
  if (c.config != nullptr) *out << " with " << vnltest::Quoted(c.config);
}

class DateSwitches : public SettingsTest, public testing::WithParamInterface<DateSwitchCase> {};

TEST_P(DateSwitches, LaterTestsWinAndTheStatusRowShowsThePolicy) {
  // LoadSettings ends the run when no archive matches the mask, so one has to exist even though
  // this test is about dates.
  dir.write("A.ZIP", "");
  std::vector<std::string> arguments = GetParam().arguments;
  if (GetParam().config != nullptr) {
    dir.write("T.CFG", GetParam().config);
    arguments.push_back("/CFG=T.CFG");
  }
  // The order matters: the store turns the arguments into the switch text, and LoadSettings then
  // searches that text.
  drivertest::SetCommandLine(arguments);
  vnl::StartSwitchStore();
  vnl::LoadSettings();
  EXPECT_EQ(Settings.DateMode, GetParam().mode);
  const std::string text = GetParam().statusText;
  // The text ends in column 80. "Date = Latest" has 13 characters, so it starts at 80 - 13 + 1 =
  // 68.
  const int column = 80 - static_cast<int>(text.size()) + 1;
  // RowText takes the row first, while AttrAt below takes the column first.
  EXPECT_EQ(RowText(25, column, static_cast<int>(text.size())), text);
  // 0x70 is black on light grey; the first and last cells of the text are checked.
  EXPECT_EQ(AttrAt(column, 25), 0x70);
  EXPECT_EQ(AttrAt(80, 25), 0x70);
}

// The order of the arguments does not decide: /O beats /C although it stands before it, and /L
// beats both. A switch also overrides the ZIPDATE of the configuration.
INSTANTIATE_TEST_SUITE_P(
    Cases, DateSwitches,
    testing::Values(DateSwitchCase{{}, nullptr, DateMode::Latest, "Date = Latest"},
                    DateSwitchCase{{"/C"}, nullptr, DateMode::Current, "Date = Current"},
                    DateSwitchCase{{"-o"}, nullptr, DateMode::Original, "Date = Original"},
                    DateSwitchCase{{"/O", "/C"}, nullptr, DateMode::Original, "Date = Original"},
                    DateSwitchCase{{"/L", "/O", "/C"}, nullptr, DateMode::Latest, "Date = Latest"},
                    DateSwitchCase{{}, "ZIPDATE=CUR\r\n", DateMode::Current, "Date = Current"},
                    DateSwitchCase{{"/O"}, "ZIPDATE=CUR\r\n", DateMode::Original, "Date = Original"},
                    DateSwitchCase{{"/L"}, "ZIPDATE=ORI\r\n", DateMode::Latest, "Date = Latest"}));

TEST_F(SettingsTest, StripSwitchShowsTheBlinkingNoteOverTheBar) {
  dir.write("A.ZIP", "");
  drivertest::SetCommandLine({"-s"});
  vnl::StartSwitchStore();
  vnl::LoadSettings();
  EXPECT_TRUE(Settings.StripMode);
  EXPECT_EQ(RowText(3, 32, 16), "Stripping . . . ");
  // 0xDC is the blink bit 0x80, magenta background (5) and light red foreground (12), over columns
  // 32 to 47, the trailing blank included.
  EXPECT_TRUE(drivertest::AttrsAre(32, 3, 16, 0xDC));
}

// The value is upper-cased, but the file is looked up as the settings spell it first: of
// two files whose names differ in case only, the one written.
TEST_F(SettingsTest, TheCommentFileIsFoundByItsOwnSpellingFirst) {
  dir.write("A.ZIP", "");
  // Both names can exist side by side only where the file system tells case apart; the contents
  // then show which file was opened.
  dir.write("comment.txt", "as written");
  dir.write("COMMENT.TXT", "upper-cased");
  dir.write("VNL.CFG", "COMMENTFILE=comment.txt\r\n");
  drivertest::SetCommandLine({});
  vnl::StartSwitchStore();
  vnl::LoadSettings();
  // The setting holds the capitals, yet LoadComment must still reach the lower-case file, so the
  // spelling from the configuration has to survive beside it.
  EXPECT_EQ(Settings.CommentFilePath, "COMMENT.TXT");
  vnl::LoadComment();
  // The comment is bytes with a length, so the text is built from both and relies on no
  // terminating zero.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(vnl::Comment.Data), vnl::Comment.Length), "as written");
}

TEST_F(SettingsTest, StripFromTheConfigurationShowsNoNote) {
  dir.write("A.ZIP", "");
  dir.write("VNL.CFG", "COMMENTFILE=STRIP\r\n");
  drivertest::SetCommandLine({});
  vnl::StartSwitchStore();
  vnl::LoadSettings();
  EXPECT_TRUE(Settings.StripMode);
  // STRIP is stored as the path as well as setting the mode.
  EXPECT_EQ(Settings.CommentFilePath, "STRIP");
  EXPECT_EQ(RowText(3, 32, 16).find("Stripping"), std::string::npos);
}

TEST_F(SettingsTest, StartsFromTheDefaults) {
  dir.write("A.ZIP", "");
  drivertest::SetCommandLine({});
  vnl::StartSwitchStore();
  // Counters and strip mode start out wrong on purpose, so the checks below prove that
  // LoadSettings resets them.
  vnl::Counters = vnl::RunCounters{7, 3};
  Settings.StripMode = true;
  vnl::LoadSettings();
  EXPECT_FALSE(Settings.StripMode);
  EXPECT_EQ(Settings.CommentFilePath, "C:\\LOGO");
  EXPECT_EQ(Settings.FileMask, "*.ZIP");
  EXPECT_EQ(vnl::Counters.FilesProcessed, 0);
  EXPECT_EQ(vnl::Counters.ErrorsDetected, 0);
  EXPECT_EQ(vnl::Panel.Capacity, 19);
  // One line more than Capacity.
  EXPECT_EQ(vnl::Panel.Lines.size(), 20u);
  EXPECT_FALSE(Settings.HomeDir.empty());
  // The directory ends in a separator, so a file name can be appended to it directly.
  EXPECT_TRUE(Settings.HomeDir.back() == '/' || Settings.HomeDir.back() == '\\');
  // Entries 0 to 6 are compared with the shared table; entry 7 is checked by itself after the
  // loop, for its foreground.
  for (int entry = 0; entry < 7; ++entry) {
    EXPECT_EQ(vnl::MarkColours[entry].Foreground, drivertest::RunMarkColours[entry][0]) << entry;
    EXPECT_EQ(vnl::MarkColours[entry].Background, drivertest::RunMarkColours[entry][1]) << entry;
  }
  EXPECT_EQ(vnl::MarkColours[7].Foreground, 7);
}

struct MaskCase {
  const char* parameter;
  const char* mask;
};

void PrintTo(const MaskCase& c, std::ostream* out) { *out << vnltest::Quoted(c.parameter); }

// Needs no scratch directory, because the mask is worked out from the text of the parameter.
class FileMask : public testing::TestWithParam<MaskCase> {};

TEST_P(FileMask, ComesFromTheFirstMask) {
  vnltest::PowerOn();
  vnl::InitTextUtilities();
  EXPECT_EQ(vnl::FileMaskFor(GetParam().parameter), GetParam().mask);
}

// ".ZIP" is added when the name has no dot, so "ARC." stays as it is, and an empty parameter
// becomes "*.ZIP". Capitals follow code page 437, where \x81 is u umlaut and \x9A its capital.
INSTANTIATE_TEST_SUITE_P(Cases, FileMask,
                         testing::Values(MaskCase{"", "*.ZIP"}, MaskCase{"-S", "-S.ZIP"},  // after "--"
                                         MaskCase{"foo", "FOO.ZIP"}, MaskCase{"A.B", "A.B"}, MaskCase{"ARC.", "ARC."},
                                         MaskCase{"C:\\ZIPS\\X", "C:\\ZIPS\\X.ZIP"}, MaskCase{"a*", "A*.ZIP"},
                                         MaskCase{"sub/b?", "SUB/B?.ZIP"},
                                         // an absolute path of this host is a mask, not a switch
                                         MaskCase{"/srv/zips/*", "/SRV/ZIPS/*.ZIP"},
                                         MaskCase{"/srv-data/z", "/SRV-DATA/Z.ZIP"}, MaskCase{"/S/C", "/S/C.ZIP"},
                                         MaskCase{"m\x81ller", "M\x9ALLER.ZIP"}));

TEST_F(SettingsTest, AMaskAfterTheSwitchesCounts) {
  drivertest::SetCommandLine({"/S", "*.ARC"});
  vnl::StartSwitchStore();
  // The files may come after StartSwitchStore, as the counting happens in LoadSettings. Of the
  // two, B.ARC alone fits the mask, hence a total of 1.
  dir.write("A.ZIP", "");
  dir.write("B.ARC", "");
  vnl::LoadSettings();
  EXPECT_EQ(Settings.FileMask, "*.ARC");
  EXPECT_EQ(Settings.TotalText, "1");
}

TEST_F(SettingsTest, MasksAreSearchedAsWrittenAndShownInUpperCase) {
  for (const char* name : {"foo.zip", "FOO.ZIP", "caf\xC3\xA9.zip", "cafe.zip"}) dir.write(name, "");
  drivertest::SetCommandLine({"foo", "caf\xC3\xA9.zip"});
  vnl::StartSwitchStore();
  vnl::LoadSettings();
  EXPECT_EQ(Settings.FileMask, "FOO.ZIP");
  // The added extension is in capitals while the typed part keeps its case. The two UTF-8 bytes C3
  // A9 become the single byte 82, e acute in code page 437.
  EXPECT_EQ(Settings.FileMasks, (std::vector<std::string>{"foo.ZIP", "caf\x82.zip"}));
  EXPECT_EQ(Settings.TotalText, "2");
}

// Several masks: each file once, counted over all of them; nothing at all is the stop.
struct SeveralCase {
  std::vector<std::string> masks;
  // The expected count as text, or "stop" when the run must end because nothing matched.
  const char* total;
};

void PrintTo(const SeveralCase& c, std::ostream* out) {
  *out << "vnl";
  for (const std::string& mask : c.masks) *out << ' ' << vnltest::Quoted(mask);
}

class SeveralMasks : public SettingsTest, public testing::WithParamInterface<SeveralCase> {};

TEST_P(SeveralMasks, CountEveryFileOnce) {
  std::filesystem::create_directory(dir.file("sub"));
  for (const char* name : {"a.zip", "B.ZIP", "c.zip", "sub/d.zip", "notes.txt"}) dir.write(name, "");
  // Makes sub/d.zip reachable by a second path, so counting by path text alone would count it
  // twice.
  std::filesystem::create_directory_symlink(dir.file("sub"), dir.file("link"));
  drivertest::SetCommandLine(GetParam().masks);
  vnl::StartSwitchStore();
  // Both outcomes are checked: a run that goes on must show the count, which "stop" cannot equal,
  // and a run that ends must have been expected to.
  try {
    vnl::LoadSettings();
    EXPECT_EQ(Settings.TotalText, GetParam().total);
  } catch (const vnltest::ProcessEnded& ended) {
    EXPECT_EQ(ended.code, 1);
    EXPECT_STREQ(GetParam().total, "stop");
  }
}

// Overlapping masks, "./" and "../" detours and the link all lead back to one file, counted once.
// A mask without a match is harmless while another finds something: "missing.zip" with "c.zip"
// gives 1. The last row adds notes.txt to the three archives, giving 4.
INSTANTIATE_TEST_SUITE_P(
    Cases, SeveralMasks,
    testing::Values(SeveralCase{{"a.zip", "b.zip", "c.zip"}, "3"}, SeveralCase{{"*.zip", "a.zip"}, "3"},
                    SeveralCase{{"a.zip", "*.zip", "A.ZIP"}, "3"}, SeveralCase{{"a*", "*.zip", "?.zip"}, "3"},
                    SeveralCase{{"missing.zip", "c.zip"}, "1"}, SeveralCase{{"x.zip", "y*.zip"}, "stop"},
                    SeveralCase{{"./a.zip", "a.zip", "sub/../a.zip"}, "1"},
                    SeveralCase{{"sub/*.zip", "link/d.zip", "LINK/*"}, "1"},
                    SeveralCase{{"*.txt", "notes.txt", "*.zip"}, "4"}));

TEST_F(SettingsTest, CountsTheMatchingArchivesAndStepsTheMarkerForEach) {
  // Three of these count: a.zip, B.ZIP and c.Zip. The text file, the dot file and the directory
  // D.ZIP do not.
  for (const char* name : {"a.zip", "B.ZIP", "c.Zip", "notes.txt", ".hidden.zip"}) dir.write(name, "");
  std::filesystem::create_directory(dir.file("D.ZIP"));
  // Has to exist before LoadSettings, which steps it once for each archive. From column 30, three
  // steps put the mark in column 33 of row 3.
  vnl::Progress = new vnl::ProgressMarker(30, 3, 20, 2, 5, 12, '\xFE', '\xFE');
  drivertest::SetCommandLine({});
  vnl::StartSwitchStore();
  vnl::LoadSettings();
  EXPECT_EQ(Settings.TotalText, "3");
  EXPECT_EQ(vnl::Progress->Position, 3);
  EXPECT_EQ(drivertest::CharAt(33, 3), 0xFE);
  EXPECT_EQ(AttrAt(33, 3), 0x5C);  // the marker, light red on magenta
}

TEST_F(SettingsTest, NoMatchingArchiveIsAFatalStop) {
  dir.write("a.txt", "");
  // "a*" becomes "A*.ZIP", so a.txt does not match and the list is empty.
  drivertest::SetCommandLine({"a*"});
  vnl::StartSwitchStore();
  try {
    // The end of the process arrives as a ProcessEnded exception, so the test can go on and read
    // the message from the screen.
    vnl::LoadSettings();
    FAIL() << "the run went on without archives";
  } catch (const vnltest::ProcessEnded& ended) {
    EXPECT_EQ(ended.code, 1);
  }
  EXPECT_EQ(RowTrimmed(6), "Nothing to do.  Don't see any A*.ZIP files!");
}

TEST_F(SettingsTest, FileExistsOnlyForFiles) {
  dir.write("plain.txt", "x");
  std::filesystem::create_directory(dir.file("sub"));
  EXPECT_TRUE(vnl::FileExists("plain.txt"));
  EXPECT_TRUE(vnl::FileExists("PLAIN.TXT"));
  // A directory exists under this name but is no file.
  EXPECT_FALSE(vnl::FileExists("sub"));
  EXPECT_FALSE(vnl::FileExists("missing.txt"));
  EXPECT_FALSE(vnl::FileExists(""));
}

// A search along PATH sees the environment of this process; restore it afterwards.
class PathSearch : public SettingsTest {
 protected:
  void SetUp() override {
    SettingsTest::SetUp();
    const char* path = std::getenv("PATH");
    // Copied, because a later setenv may invalidate the pointer from getenv; the null check is
    // needed because a string cannot be built from a null pointer.
    savedPath_ = path != nullptr ? path : "";
    // The process number keeps the name distinct between test processes running at once, since the
    // probe is also written to the program's own directory, which they may share.
    probe_ = "VNLPROBE" + std::to_string(getpid()) + ".CFG";
    programDir_ = std::filesystem::path(pc::dos::program_path()).parent_path();
    for (const char* sub : {"a", "b", "c"}) std::filesystem::create_directory(dir.file(sub));
  }
  void TearDown() override {
    setenv("PATH", savedPath_.c_str(), 1);
    // With an error code, remove does not throw, whatever goes wrong. Tests that wrote no probe
    // there pass through here too.
    std::error_code ignored;
    std::filesystem::remove(programDir_ / probe_, ignored);
  }
  // Folds the result and the path into one text for comparison. The seed "unchanged" would show if
  // FindOnPath left the path alone; after a failed search the path holds the bare name.
  std::string Found() {
    vnl::PString path = "unchanged";
    const bool found = vnl::FindOnPath(probe_, path);
    return found ? path : "not found: " + path;
  }
  std::string savedPath_, probe_;
  std::filesystem::path programDir_;
};

TEST_F(PathSearch, LooksInTheCurrentDirectoryThenTheProgramsThenAlongPath) {
  // PATH has an empty entry between a and b and another at its end.
  setenv("PATH", (dir.file("a") + "::" + dir.file("b") + ":" + dir.file("c") + ":").c_str(), 1);
  EXPECT_EQ(Found(), "not found: " + probe_);

  // The probe is added to the places in reverse order of search, so each new copy must win over
  // those already there. A hit along PATH is joined with a backslash, one in the program's
  // directory with "/", and one in the current directory is the bare name.
  dir.write("c/" + probe_, "");
  EXPECT_EQ(Found(), dir.file("c") + "\\" + probe_);
  dir.write("b/" + probe_, "");
  EXPECT_EQ(Found(), dir.file("b") + "\\" + probe_);  // an empty entry is skipped, not the end

  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the next search.
  std::ofstream(programDir_ / probe_).put('\n');  // the program's directory lies outside the scratch
  EXPECT_EQ(Found(), programDir_.string() + "/" + probe_);

  dir.write(probe_, "");
  EXPECT_EQ(Found(), probe_);
}

TEST_F(PathSearch, EmptyNameIsNeverFound) {
  vnl::PString path = "unchanged";
  EXPECT_FALSE(vnl::FindOnPath("", path));
  // Unlike a failed search for a real name, an empty name leaves the caller's path as it was.
  EXPECT_EQ(path, "unchanged");
}

}  // namespace
