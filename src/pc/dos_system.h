// DOS system services: version, date and time, country information, Ctrl-Break checking,
// the command line, the environment and the program's own path.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace pc::dos {

struct Version {
  uint8_t major;
  uint8_t minor;
};
Version get_version();  // 30h

struct Date {
  uint16_t year;
  uint8_t month, day, day_of_week;  // 0 = Sunday
};
Date get_date();  // 2Ah

struct Time {
  uint8_t hour, minute, second, hundredths;
};
Time get_time();  // 2Ch

// 38h: country information. The case map is a far routine; null when DOS offers none.
using CaseMapRoutine = uint8_t (*)(uint8_t character);
struct CountryInfo {
  CaseMapRoutine case_map = nullptr;
};
bool get_country_info(CountryInfo& info);  // false: DOS reports failure (carry set)

uint8_t get_break_checking();            // 3300h
void set_break_checking(uint8_t state);  // 3301h

// The command tail: a blank followed by the arguments joined by single blanks, an argument
// holding a blank wrapped in double quotes.
std::string command_tail();
int param_count();
std::string param_str(int index);  // 1-based; 0 is the program's path

// The program's own full path (DOS 3.0 and later).
std::string program_path();

// An environment variable's value, empty when unset.
std::string get_env(std::string_view name);

// Arguments, environment values, paths and the names in directories come from the host in
// code page 437. A host character that code page 437 lacks, and a byte that is no UTF-8,
// stands in a name as a sequence of several bytes: the length of the character at a
// position, and the name as the screen shows it, '?' for each such character.
size_t name_character_length(std::string_view name, size_t position);
std::string name_on_screen(std::string_view name);

// Directory of the program's files (log), ending in a separator: VNL_HOME, else for root
// /var/log/vnl/, else the executable's directory when the user owns it and may write
// there, else $XDG_STATE_HOME/vnl/ (default ~/.local/state/vnl/); empty (no home, so no
// log) when no home directory is known. Nothing is created here.
std::string program_home();
// The user's state directory for VNL, $XDG_STATE_HOME/vnl/ or ~/.local/state/vnl/.
std::string state_home();
// The user's configuration directory for VNL, where the user keeps its settings file:
// $XDG_CONFIG_HOME/vnl/, or $HOME/.config/vnl/ when that is unset or not an absolute path;
// empty when HOME is unset too.
std::string config_home();
// Before a file is first written into home: the state directory is created (with its
// parents, mode 0700) when missing, root's /var/log/vnl/ (mode 0750) too; when it cannot
// be, the home is empty and nothing is written. Any other home is given back as it is.
std::string prepare_program_home(const std::string& home);

// Called once by the host at start with the process's arguments.
void set_command_line(int argc, char** argv);

// The upper-casing through which names are compared case-blind (the program installs its
// own, so that upper-cased masks and settings find lower-case names); ASCII until then.
using UpperCaseRoutine = char (*)(char character);
void set_name_upper_case(UpperCaseRoutine routine);
char name_upper_case(char character);

// INT 23h: the DOS Ctrl-C exit, ending the program with exit code 255.
[[noreturn]] void ctrl_c_exit();

// INT 2Ah functions 80h and 81h: a critical section, such as an archive's tail being
// written, which a run told to end (the host's SIGTERM or SIGHUP) is not ended inside.
void begin_critical_section();
void end_critical_section();
// Power-on: no critical section under way.
void power_on_dos();

// The run told to end, where no console output came to act on its Ctrl-Break in time: DOS's
// own break, "^C" and a line end at the cursor and the Ctrl-C exit. Returns without doing
// anything inside a critical section, or once the program is already ending.
void end_for_stop();

}  // namespace pc::dos
