// DOS system services: command tail, parameters, version, country information, date and
// time, break checking, the program's path and home, Ctrl-C exit.
#include "pc/dos_system.h"

#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "case_names.h"
#include "pc/bios_video.h"
#include "pc/host/process.h"
#include "pc/memory.h"
#include "pc/runtime.h"
#include "test_machine.h"

namespace {

// The words come in by value so that data() gives the writable char* that argv wants. The program
// name always takes the first slot, so an empty list still makes an argc of 1 and a parameter
// count of 0.
void set_arguments(std::vector<std::string> words) {
  std::vector<char*> argv;
  static std::string program = "vnl";
  argv.push_back(program.data());
  for (std::string& word : words) argv.push_back(word.data());
  pc::dos::set_command_line(static_cast<int>(argv.size()), argv.data());
}

// One command line and the tail it must give. The tail opens with a blank as soon as there is an
// argument, and is empty without one.
struct TailCase {
  std::vector<std::string> arguments;
  const char* tail;
};

// Cases are named by their arguments (the default prints the bytes, pointers included).
void PrintTo(const TailCase& c, std::ostream* out) {
  *out << "vnl";
  for (const std::string& argument : c.arguments) *out << ' ' << vnltest::Quoted(argument);
}

class CommandTail : public ::testing::TestWithParam<TailCase> {};

// The quotes go round the whole argument, not just the part with the blank: /CFG=my file.cfg is
// quoted from its slash on. A run of blanks inside an argument keeps its length.
TEST_P(CommandTail, JoinsArgumentsWithBlanksQuotingThoseThatHoldOne) {
  set_arguments(GetParam().arguments);
  EXPECT_EQ(pc::dos::command_tail(), GetParam().tail);
}

INSTANTIATE_TEST_SUITE_P(Cases, CommandTail,
                         ::testing::Values(TailCase{{}, ""}, TailCase{{"*.zip"}, " *.zip"},
                                           TailCase{{"*.zip", "/S", "-c"}, " *.zip /S -c"},
                                           TailCase{{"/CFG=my file.cfg", "/S"}, " \"/CFG=my file.cfg\" /S"},
                                           TailCase{{"two  blanks"}, " \"two  blanks\""}));

TEST(DosParameters, AreTheArgumentsAsGiven) {
  set_arguments({"my archives/*.zip", "/S"});
  EXPECT_EQ(pc::dos::param_count(), 2);
  EXPECT_EQ(pc::dos::param_str(1), "my archives/*.zip");
  EXPECT_EQ(pc::dos::param_str(2), "/S");
  // An index past the last parameter gives an empty string, not an error.
  EXPECT_EQ(pc::dos::param_str(3), "");
  // Parameter 0 is the path of the running executable, not the "vnl" that set_arguments puts in
  // argv[0].
  EXPECT_EQ(pc::dos::param_str(0), host::process::executable_path());
  // A second command line replaces the first whole: parameter 1 must be empty again.
  set_arguments({});
  EXPECT_EQ(pc::dos::param_count(), 0);
  EXPECT_EQ(pc::dos::param_str(1), "");
}

TEST(DosMachine, VersionAndCountryInformationComeFromTheProfile) {
  // The machine takes its settings from the profile at PowerOn, so each change to the profile
  // below needs a new PowerOn before it is checked.
  pc::MachineProfile profile = pc::host_profile(25);
  profile.dos_major = 3;
  profile.dos_minor = 30;
  vnltest::PowerOn(profile);
  EXPECT_EQ(pc::dos::get_version().major, 3);
  EXPECT_EQ(pc::dos::get_version().minor, 30);

  pc::dos::CountryInfo info;
  ASSERT_TRUE(pc::dos::get_country_info(info));
  EXPECT_EQ(info.case_map, nullptr);  // this host offers no case map

  // The 38 entries stand for the bytes 0x80 to 0xA5. Each entry holds a different value, 0x41 plus
  // its index, so a lookup that is off by one shows.
  std::array<uint8_t, 38> table{};
  for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<uint8_t>(0x41 + i);
  profile.case_map = table;
  vnltest::PowerOn(profile);
  ASSERT_TRUE(pc::dos::get_country_info(info));
  ASSERT_NE(info.case_map, nullptr);
  EXPECT_EQ(info.case_map(0x80), 0x41);
  // The last byte of the map: 0xA5 - 0x80 is index 37, the end of the table.
  EXPECT_EQ(info.case_map(0xA5), 0x41 + 37);
  EXPECT_EQ(info.case_map(0x7A), 0x7A);  // outside the map: unchanged

  // With country information switched off the call fails, even though the profile still carries a
  // case map.
  profile.country_info = false;
  vnltest::PowerOn(profile);
  EXPECT_FALSE(pc::dos::get_country_info(info));
}

TEST(DosMachine, DateAndTimeAreTheHostsLocalTime) {
  vnltest::PowerOn();
  const time_t before = time(nullptr);
  const pc::dos::Date date = pc::dos::get_date();
  const pc::dos::Time now = pc::dos::get_time();
  tm local{};
  localtime_r(&before, &local);
  // tm counts years from 1900 and months from 0, so both are shifted. The weekday needs no shift,
  // since both sides count from Sunday as 0.
  EXPECT_EQ(date.year, local.tm_year + 1900);
  EXPECT_EQ(date.month, local.tm_mon + 1);
  EXPECT_EQ(date.day_of_week, local.tm_wday);
  EXPECT_LE(now.hour, 23);
  EXPECT_LE(now.hundredths, 99);
}

TEST(DosMachine, BreakCheckingIsKept) {
  vnltest::PowerOn();
  // Both values are set in turn, so a getter that gave a constant would fail one of the two
  // checks.
  pc::dos::set_break_checking(1);
  EXPECT_EQ(pc::dos::get_break_checking(), 1);
  pc::dos::set_break_checking(0);
  EXPECT_EQ(pc::dos::get_break_checking(), 0);
}

TEST(DosMachine, CtrlCExitEndsWith255) {
  vnltest::PowerOn();
  // The end of the process reaches the test as a ProcessEnded exception. If ctrl_c_exit came back
  // instead, control would run past the handler to FAIL.
  try {
    pc::dos::ctrl_c_exit();
  } catch (const vnltest::ProcessEnded& ended) {
    EXPECT_EQ(ended.code, 255);
    return;
  }
  FAIL() << "ctrl_c_exit returned";
}

// A run told to end is ended by DOS's own break: "^C" and a line end at the cursor, exit
// 255; never inside a critical section (an archive's tail being written), but once it ends.
TEST(DosMachine, EndForStopWaitsForTheCriticalSectionToEnd) {
  vnltest::PowerOn();
  // The arguments are page, row and column. The known start lets the checks below find the text in
  // video memory.
  pc::bios::video::set_cursor_position(0, 3, 10);
  // Critical sections nest. After two begins and one end the section still holds, so the second
  // end_for_stop must return as the first did; only after the second end may a stop take effect.
  pc::dos::begin_critical_section();
  pc::dos::begin_critical_section();
  pc::dos::end_for_stop();
  pc::dos::end_critical_section();
  pc::dos::end_for_stop();
  // The stop's output ends with a line end, so anything written too early would have moved the
  // cursor off row 3.
  EXPECT_EQ(pc::bios::video::get_cursor(0).row, 3) << "nothing written inside the section";
  pc::dos::end_critical_section();
  try {
    pc::dos::end_for_stop();
    FAIL() << "end_for_stop returned outside a critical section";
  } catch (const vnltest::ProcessEnded& ended) {
    EXPECT_EQ(ended.code, 255);
  }
  // Each cell of the 80-column screen takes two bytes, the character first: row 3, column 10 is
  // cell 250, at offset 500.
  EXPECT_EQ(pc::memory::read_byte(0xB800, (3 * 80 + 10) * 2), '^');
  EXPECT_EQ(pc::memory::read_byte(0xB800, (3 * 80 + 11) * 2), 'C');
  const pc::bios::video::CursorState cursor = pc::bios::video::get_cursor(0);
  EXPECT_EQ(cursor.row, 4);
  EXPECT_EQ(cursor.column, 0);
}

TEST(DosMachine, EndForStopDoesNothingOnceTheProgramIsEnding) {
  vnltest::PowerOn();
  // halt(1) runs this procedure on its way out. end_for_stop has to return from it, or its own
  // exit code 255 would take the place of the 1.
  pc::runtime::exit_proc = [] { pc::dos::end_for_stop(); };  // an exit procedure meets a due stop
  try {
    pc::runtime::halt(1);
  } catch (const vnltest::ProcessEnded& ended) {
    EXPECT_EQ(ended.code, 1);
  }
}

TEST(DosMachine, NameUpperCaseIsAsciiUntilTheProgramInstallsItsOwn) {
  EXPECT_EQ(pc::dos::name_upper_case('a'), 'A');
  // '{' follows 'z' directly in ASCII, so this checks the upper edge of the letter range.
  EXPECT_EQ(pc::dos::name_upper_case('{'), '{');
  EXPECT_EQ(pc::dos::name_upper_case('\x84'), '\x84');
  pc::dos::set_name_upper_case([](char c) { return c == '\x84' ? '\x8E' : c; });
  EXPECT_EQ(pc::dos::name_upper_case('\x84'), '\x8E');
  // The installed function is shared by the whole process and would otherwise reach later tests.
  pc::dos::set_name_upper_case(nullptr);
}

TEST(DosMachine, ProgramPathIsTheRunningExecutable) {
  const std::string path = pc::dos::program_path();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.front(), '/');
  EXPECT_NE(path.find("pc_tests"), std::string::npos);
}

// Runs each test with VNL_HOME and XDG_STATE_HOME unset, and puts them and HOME back afterwards.
// HOME is left as it was at the start, so a test that depends on it sets its own.
class ProgramHome : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("VNL_HOME");
    ::unsetenv("XDG_STATE_HOME");
  }
  void TearDown() override {
    restore("VNL_HOME", saved_vnl_home_);
    restore("XDG_STATE_HOME", saved_state_);
    restore("HOME", saved_home_);
  }

  // Copies the value, since a later setenv may invalidate the pointer from getenv. An unset
  // variable gives nullopt, which keeps it apart from one set to an empty string.
  static std::optional<std::string> saved(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::nullopt : std::optional<std::string>(value);
  }
  static void restore(const char* name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }

  // The home as the unprivileged user nobody, who may not write beside the program, once
  // a file is about to be written there.
  std::string home_as_nobody() {
    int channel[2];
    if (::pipe(channel) != 0) return "pipe failed";
    // Giving up root cannot be undone, so a child does it and the test process keeps its rights.
    // The child's memory is its own, so the answer comes back through the pipe.
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(channel[0]);
      std::string result = "setuid failed";
      // The group goes first, because after setuid the process may no longer change it. Without
      // root both fail, and the text "setuid failed" matches no expected path.
      if (::setgid(65534) == 0 && ::setuid(65534) == 0) result = pc::dos::prepare_program_home(pc::dos::program_home());
      const ssize_t written = ::write(channel[1], result.data(), result.size());
      ::_exit(written == static_cast<ssize_t>(result.size()) ? 0 : 1);
    }
    ::close(channel[1]);
    std::string result;
    char chunk[512];
    // Reading ends only when every write end is closed, which is why the parent closes its own
    // copy first.
    ssize_t got;
    while ((got = ::read(channel[0], chunk, sizeof chunk)) > 0) result.append(chunk, static_cast<size_t>(got));
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return result;
  }

  // A place nobody may write in.
  std::string open_directory(const std::string& name) {
    // "Nobody" here is the user account. The umask cuts the mode given to mkdir, so the chmod is
    // what really opens the directory to it.
    const std::string path = scratch.file(name);
    ::mkdir(path.c_str(), 0777);
    ::chmod(path.c_str(), 0777);
    return path;
  }

  vnltest::ScratchDir scratch;
  // Member initializers run before SetUp, so these hold the values from before the variables are
  // unset.
  const std::optional<std::string> saved_vnl_home_ = saved("VNL_HOME");
  const std::optional<std::string> saved_state_ = saved("XDG_STATE_HOME");
  const std::optional<std::string> saved_home_ = saved("HOME");
};

TEST_F(ProgramHome, VnlHomeWinsAndEndsInASeparator) {
  ::setenv("VNL_HOME", "/srv/vnl", 1);
  EXPECT_EQ(pc::dos::program_home(), "/srv/vnl/");
  ::setenv("VNL_HOME", "/srv/vnl/", 1);
  EXPECT_EQ(pc::dos::program_home(), "/srv/vnl/");
}

// Root's log goes where the host keeps logs: never beside the program (root owns and may
// write /usr/bin), never under root's home (no /root/.local made for it).
TEST_F(ProgramHome, RootsLogLivesUnderVarLog) {
  // The rule depends on the effective user, so the test means something only as root.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  const std::string home = open_directory("root-home");
  ::setenv("HOME", home.c_str(), 1);
  EXPECT_EQ(pc::dos::program_home(), "/var/log/vnl/");
  ::setenv("XDG_STATE_HOME", (home + "/state").c_str(), 1);
  EXPECT_EQ(pc::dos::program_home(), "/var/log/vnl/");
  struct stat facts {};
  EXPECT_NE(::stat((home + "/.local").c_str(), &facts), 0);
}

// A home that cannot be made is no home: nothing goes to the current directory instead.
// VNL_HOME is taken as given, never made.
TEST_F(ProgramHome, AStateDirectoryThatCannotBeMadeIsNoHome) {
  // A plain file where a directory is needed makes mkdir fail even for root, whom permissions
  // would not stop.
  const std::string blocker = scratch.file("not-a-directory");
  ASSERT_TRUE(std::ofstream(blocker).good());
  ::setenv("XDG_STATE_HOME", blocker.c_str(), 1);
  EXPECT_EQ(pc::dos::prepare_program_home(blocker + "/vnl/"), "");
  ::setenv("VNL_HOME", (scratch.path() + "/missing").c_str(), 1);
  EXPECT_EQ(pc::dos::prepare_program_home(pc::dos::program_home()), scratch.path() + "/missing/");
  struct stat facts {};
  EXPECT_NE(::stat((scratch.path() + "/missing").c_str(), &facts), 0);
}

TEST_F(ProgramHome, StateDirectoryWhenTheProgramsDirectoryIsNotWritable) {
  // The user nobody must be able to pass through the scratch directory to reach the open one
  // inside it.
  ASSERT_EQ(::chmod(scratch.path().c_str(), 0755), 0);
  const std::string state = open_directory("state");
  ::setenv("XDG_STATE_HOME", state.c_str(), 1);
  EXPECT_EQ(home_as_nobody(), state + "/vnl/");
  struct stat facts {};
  ASSERT_EQ(::stat((state + "/vnl").c_str(), &facts), 0);  // created
  EXPECT_TRUE(S_ISDIR(facts.st_mode));
  // The directory is made for its owner alone; the mask leaves just the permission bits to
  // compare.
  EXPECT_EQ(facts.st_mode & 0777, 0700u);
}

TEST_F(ProgramHome, DefaultStateDirectoryUnderHome) {
  ASSERT_EQ(::chmod(scratch.path().c_str(), 0755), 0);
  const std::string home = open_directory("home");
  ::setenv("HOME", home.c_str(), 1);
  // The new home is empty, so .local, state and vnl all have to be made on the way.
  EXPECT_EQ(home_as_nobody(), home + "/.local/state/vnl/");
  struct stat facts {};
  EXPECT_EQ(::stat((home + "/.local/state/vnl").c_str(), &facts), 0);
}

// The settings file's directory: only an absolute XDG_CONFIG_HOME counts, and without HOME
// there is none: HOME alone, without the account lookup the state directory makes.
TEST_F(ProgramHome, ConfigurationDirectoryByTheXdgRule) {
  // The fixture does not save this variable, so the test does it itself; HOME is put back by
  // TearDown.
  const std::optional<std::string> saved_config = saved("XDG_CONFIG_HOME");
  struct ConfigCase {
    const char* config;  // nullptr: unset
    const char* home;
    const char* expected;
  };
  const ConfigCase cases[] = {
      {"/etc/xdg", "/home/user", "/etc/xdg/vnl/"},
      {nullptr, "/home/user", "/home/user/.config/vnl/"},
      {"", "/home/user", "/home/user/.config/vnl/"},
      {"relative", "/home/user", "/home/user/.config/vnl/"},
      {nullptr, nullptr, ""},
      {"/etc/xdg", nullptr, "/etc/xdg/vnl/"},
  };
  for (const ConfigCase& c : cases) {
    // restore serves as a setter here: nullopt unsets the variable, while "" sets it empty, two
    // cases the table keeps apart.
    restore("XDG_CONFIG_HOME", c.config ? std::optional<std::string>(c.config) : std::nullopt);
    restore("HOME", c.home ? std::optional<std::string>(c.home) : std::nullopt);
    EXPECT_EQ(pc::dos::config_home(), c.expected) << (c.config ? c.config : "(unset)");
  }
  restore("XDG_CONFIG_HOME", saved_config);
}

}  // namespace
