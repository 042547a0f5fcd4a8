// The switch store: what counts as a switch, what its value is, and the "/CmdLine" file.
#include <gtest/gtest.h>

#include <ostream>

#include "case_names.h"
#include "driver_machine.h"
#include "pc/dos_files.h"
#include "pc/runtime.h"
#include "run/run_records.h"

namespace {

using vnl::CommandLineText;

struct PresenceCase {
  const char* line;
  const char* name;
  bool present;
};

// Cases are named by the switch and the command line (the default prints the pointers).
void PrintTo(const PresenceCase& c, std::ostream* out) { *out << c.name << " in " << vnltest::Quoted(c.line); }

class SwitchPresence : public testing::TestWithParam<PresenceCase> {};

TEST_P(SwitchPresence, DecidesWhatCountsAsTheSwitch) {
  CommandLineText = GetParam().line;
  EXPECT_EQ(vnl::SwitchPresent(GetParam().name), GetParam().present) << '"' << GetParam().line << '"';
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SwitchPresence,
    testing::Values(PresenceCase{" /S", "/S", true}, PresenceCase{" -s", "/S", true}, PresenceCase{" /S:", "/S", true},
                    PresenceCase{" /S=1", "/S", true}, PresenceCase{" /SX", "/S", false},
                    PresenceCase{" /SX /S", "/S", true}, PresenceCase{" /S /C", "/S", true},
                    PresenceCase{" /S/C", "/C", true}, PresenceCase{" /S/C", "/S", true},
                    PresenceCase{" /S-C", "/S", true}, PresenceCase{" \"/S\"", "/S", true},
                    PresenceCase{" '/S'", "/S", true}, PresenceCase{" /CFG=X", "/C", false},
                    PresenceCase{" /CFG=X", "/CFG", true}, PresenceCase{" x.zip", "/S", false},
                    PresenceCase{"", "/S", false}, PresenceCase{" /?", "/?", true}, PresenceCase{" -h", "/H", true},
                    PresenceCase{" /HELP", "/H", false}, PresenceCase{" /cmdline=a", "/CmdLine", true},
                    PresenceCase{" --help", "/H", false}, PresenceCase{" --version", "/O", false}));

struct ValueCase {
  const char* line;
  const char* name;
  const char* value;
};

void PrintTo(const ValueCase& c, std::ostream* out) { *out << c.name << " in " << vnltest::Quoted(c.line); }

class SwitchValues : public testing::TestWithParam<ValueCase> {};

TEST_P(SwitchValues, TakesTheValueAfterTheName) {
  CommandLineText = GetParam().line;
  EXPECT_EQ(vnl::SwitchValue(GetParam().name), GetParam().value) << '"' << GetParam().line << '"';
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SwitchValues,
    testing::Values(ValueCase{" /CFG=A.CFG", "/CFG", "A.CFG"}, ValueCase{" /CFG:A.CFG", "/CFG", "A.CFG"},
                    ValueCase{" /cfg=a.cfg /S", "/CFG", "a.cfg"},  // case kept in the value
                    ValueCase{" /CFG A.CFG", "/CFG", ""},          // a blank ends the switch
                    ValueCase{" /CFGA.CFG", "/CFG", "A.CFG"},      // the last occurrence stands
                    ValueCase{" /CFG=", "/CFG", ""}, ValueCase{" /CFG", "/CFG", ""},
                    ValueCase{" /CFG=A.CFG/S", "/CFG", "A.CFG"}, ValueCase{" /CFG=C:\\MY-DIR\\A.CFG", "/CFG", "C:\\MY"},
                    ValueCase{" /CFG=\"C:\\MY-DIR\\A.CFG\"", "/CFG", "C:\\MY-DIR\\A.CFG"},
                    ValueCase{" \"/CFG=my dir/a.cfg\"", "/CFG", "my"},  // quotes round the switch
                    ValueCase{" \"/CFG=\"my dir\\a.cfg\"\"", "/CFG", "my dir\\a.cfg"},
                    ValueCase{" /CFG='a b-c.cfg'", "/CFG", "a b-c.cfg"},
                    ValueCase{" /CFG=A.CFG /CFG=B.CFG", "/CFG", "A.CFG"},  // the first that qualifies
                    ValueCase{" /CFGX /CFGY", "/CFG", "Y"}, ValueCase{" -cfg=x", "/CFG", "x"},
                    ValueCase{" /S", "/CFG", ""}, ValueCase{"", "/CFG", ""}));

TEST(FindSwitch, GivesPositionsFromOneAndTheLastOccurrenceWhenNoneQualifies) {
  CommandLineText = " /S /CFG=X";
  EXPECT_EQ(vnl::FindSwitch("/S", false), 2u);
  EXPECT_EQ(vnl::FindSwitch("/CFG", true), 5u);
  EXPECT_EQ(vnl::FindSwitch("/CFG", false), 5u);  // not followed by a blank: last occurrence
  EXPECT_EQ(vnl::FindSwitch("/X", false), 0u);
  CommandLineText.clear();
  EXPECT_EQ(vnl::FindSwitch("/S", false), 0u);
}

TEST(ValueAfter, IsEmptyBeyondTheTextOrAtABlankDashOrSlash) {
  CommandLineText = "=A B-C/D";
  EXPECT_EQ(vnl::ValueAfter(1), "A");
  EXPECT_EQ(vnl::ValueAfter(3), "");
  EXPECT_EQ(vnl::ValueAfter(4), "B");
  EXPECT_EQ(vnl::ValueAfter(5), "");
  EXPECT_EQ(vnl::ValueAfter(7), "");
  EXPECT_EQ(vnl::ValueAfter(8), "D");
  EXPECT_EQ(vnl::ValueAfter(9), "");
  EXPECT_EQ(vnl::ValueAfter(0), "");
}

class SwitchStoreStart : public testing::Test {
 protected:
  void SetUp() override { drivertest::StartScreenMachine(); }
  vnltest::ScratchDir dir;
};

// Every argument is a switch or a mask; only the switches make the text that is searched.
struct ArgumentsCase {
  std::vector<std::string> arguments;
  const char* switches;
  std::vector<std::string> masks;
};

// The arguments name the case in test listings (the default would print the bytes of the
// vectors, heap addresses included, so the names would change from build to build).
void PrintTo(const ArgumentsCase& c, std::ostream* out) {
  *out << "vnl";
  for (const std::string& argument : c.arguments) *out << " '" << argument << "'";
}

class SwitchesAndMasks : public SwitchStoreStart, public testing::WithParamInterface<ArgumentsCase> {};

TEST_P(SwitchesAndMasks, AreToldApartByTheirFirstCharacters) {
  drivertest::SetCommandLine(GetParam().arguments);
  vnl::StartSwitchStore();
  EXPECT_EQ(CommandLineText, GetParam().switches);
  EXPECT_EQ(vnl::CommandLineMasks, GetParam().masks);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SwitchesAndMasks,
    testing::Values(
        ArgumentsCase{{}, "", {}},
        ArgumentsCase{{"*.zip", "/S", "/CFG=my file.cfg"}, " /S \"/CFG=my file.cfg\"", {"*.zip"}},
        ArgumentsCase{{"/S", "*.ARC"}, " /S", {"*.ARC"}},  // a mask after the switches counts
        ArgumentsCase{{"a.zip", "-o", "b.zip", "/c"}, " -o /c", {"a.zip", "b.zip"}},
        // absolute paths of this host: "/" again before any ":" or "="
        ArgumentsCase{{"/srv/s/x.zip", "/s/zips/*.zip", "/S/C"}, "", {"/srv/s/x.zip", "/s/zips/*.zip", "/S/C"}},
        ArgumentsCase{{"/cfg=/etc/vnl.cfg", "/x\\y", "/a:b/c"}, " /cfg=/etc/vnl.cfg /a:b/c", {"/x\\y"}},
        ArgumentsCase{{"old-s.zip", "-", "--help"}, " - --help", {"old-s.zip"}},
        // "--" ends the switches; empty arguments name nothing, as on DOS
        ArgumentsCase{{"/L", "--", "-S.zip", "/O", "--"}, " /L", {"-S.zip", "/O", "--"}},
        ArgumentsCase{{"", "x.zip", ""}, "", {"x.zip"}},
        // host-level options are whole arguments, neither switch text nor masks, before "--" only
        ArgumentsCase{{"-n", "/S", "--dry-run", "--fail", "--sync", "--undo", "-no"}, " /S -no", {}},
        ArgumentsCase{{"--", "-n", "--fail"}, "", {"-n", "--fail"}}));

struct HostOptionsCase {
  std::vector<std::string> arguments;
  bool dryRun, failExit, syncEach, undo;
};

class HostOptionsTaken : public SwitchStoreStart, public testing::WithParamInterface<HostOptionsCase> {};

TEST_P(HostOptionsTaken, OnlyAsWholeArgumentsBeforeTheEndOfSwitches) {
  drivertest::SetCommandLine(GetParam().arguments);
  vnl::StartSwitchStore();
  EXPECT_EQ(vnl::Options.DryRun, GetParam().dryRun);
  EXPECT_EQ(vnl::Options.FailExit, GetParam().failExit);
  EXPECT_EQ(vnl::Options.SyncEach, GetParam().syncEach);
  EXPECT_EQ(vnl::Options.Undo, GetParam().undo);
  EXPECT_EQ(vnl::LongOption(), "");  // none of them is an unknown long option
}

INSTANTIATE_TEST_SUITE_P(Cases, HostOptionsTaken,
                         testing::Values(HostOptionsCase{{"-n"}, true, false, false, false},
                                         HostOptionsCase{{"x.zip", "--dry-run", "--fail"}, true, true, false, false},
                                         HostOptionsCase{{"--sync", "--undo"}, false, false, true, true},
                                         HostOptionsCase{{"-N", "-dry-run"}, false, false, false, false},
                                         HostOptionsCase{{"--", "--fail"}, false, false, false, false}));

TEST_F(SwitchStoreStart, TheFirstLongOptionBeforeTheEndOfSwitches) {
  drivertest::SetCommandLine({"a.zip", "/S", "--frobnicate", "--help"});
  EXPECT_EQ(vnl::LongOption(), "--frobnicate");
  drivertest::SetCommandLine({"--", "--help"});
  EXPECT_EQ(vnl::LongOption(), "");
  drivertest::SetCommandLine({"-h", "--", "x"});
  EXPECT_EQ(vnl::LongOption(), "");
}

TEST_F(SwitchStoreStart, AppendsTheLinesOfTheCmdLineFile) {
  dir.write("ARGS.TXT", "/S\r\n/CFG=X.CFG\n-o\x1a/L\r\n");
  drivertest::SetCommandLine({"*.zip", "/cmdline=args.txt"});
  vnl::StartSwitchStore();
  EXPECT_EQ(CommandLineText, " /cmdline=args.txt /S /CFG=X.CFG -o");
  EXPECT_TRUE(vnl::SwitchPresent("/S"));
  EXPECT_TRUE(vnl::SwitchPresent("/O"));
  EXPECT_FALSE(vnl::SwitchPresent("/L"));  // behind the Ctrl-Z
  EXPECT_EQ(vnl::SwitchValue("/CFG"), "X.CFG");
}

TEST_F(SwitchStoreStart, IgnoresACmdLineFileThatCannotBeOpened) {
  drivertest::SetCommandLine({"/CmdLine=MISSING.TXT"});
  vnl::StartSwitchStore();
  EXPECT_EQ(CommandLineText, " /CmdLine=MISSING.TXT");
  EXPECT_EQ(pc::dos::io_result(), 0);
}

TEST_F(SwitchStoreStart, CutsTheTextTo255Characters) {
  dir.write("ARGS.TXT", std::string(300, 'a') + "\n/S\n");
  drivertest::SetCommandLine({"/CmdLine=ARGS.TXT"});
  vnl::StartSwitchStore();
  EXPECT_EQ(CommandLineText.size(), 255u);
  EXPECT_EQ(CommandLineText.substr(0, 22), " /CmdLine=ARGS.TXT aaa");
  EXPECT_FALSE(vnl::SwitchPresent("/S"));  // no room was left for it
}

TEST_F(SwitchStoreStart, EndsWithARuntimeErrorWhenTheCmdLineFileCannotBeRead) {
  // Reading a process's memory at offset 0 fails with an I/O error.
  drivertest::SetCommandLine({"/CmdLine=\"/proc/self/mem\""});  // quoted: "/" ends a value
  try {
    vnl::StartSwitchStore();
    FAIL() << "the read error was not noticed";
  } catch (const vnltest::ProcessEnded& ended) {
    EXPECT_EQ(ended.code, pc::dos::error::HardwareFailure);
    EXPECT_FALSE(pc::runtime::error_location.is_null());
  }
}

}  // namespace
