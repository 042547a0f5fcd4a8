// DOS system services: version, date and time, country information, break checking, the
// command line, the environment, the program's path and home.
#include "pc/dos_system.h"

#include <cstdlib>
#include <vector>

#include "pc/bios_video.h"
#include "pc/host/clock.h"
#include "pc/host/host_paths.h"
#include "pc/host/host_text.h"
#include "pc/host/private_files.h"
#include "pc/host/process.h"
#include "pc/interrupts.h"
#include "pc/machine.h"
#include "pc/runtime.h"

namespace pc::dos {
namespace {

constexpr uint8_t CaseMapFirst = 0x80;  // the DOS case map covers 80h..A5h
constexpr uint8_t CaseMapLast = 0xA5;
constexpr uint16_t CtrlCExitCode = 255;
constexpr char SystemLogHome[] = "/var/log/vnl/";  // root's log, where the host keeps logs

std::vector<std::string> arguments;  // argv[1..], as the host gave them
uint8_t break_checking = 0;          // BREAK=OFF, as DOS starts
unsigned critical_sections = 0;      // begun and not yet ended
constexpr char BreakEcho[] = "^C\r\n";  // what DOS writes where it acts on a break
UpperCaseRoutine name_upper = nullptr;

// The far case-map routine DOS hands out: the profile's table for 80h..A5h.
uint8_t profile_case_map(uint8_t character) {
  const auto& table = current_profile().case_map;
  if (!table || character < CaseMapFirst || character > CaseMapLast) return character;
  return (*table)[character - CaseMapFirst];
}

// The host's own value of an environment variable, in its own text.
std::string host_env(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  return value == nullptr ? std::string() : std::string(value);
}

std::string with_separator(std::string directory) {
  if (directory.empty() || directory.back() != '/') directory += '/';
  return directory;
}

std::string directory_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

Version get_version() {
  cpu::service_point();
  return Version{current_profile().dos_major, current_profile().dos_minor};
}

Date get_date() {
  cpu::service_point();
  const host::clock::LocalTime now = host::clock::local_now();
  return Date{now.year, now.month, now.day, now.day_of_week};
}

Time get_time() {
  cpu::service_point();
  const host::clock::LocalTime now = host::clock::local_now();
  return Time{now.hour, now.minute, now.second, now.hundredths};
}

bool get_country_info(CountryInfo& info) {
  cpu::service_point();
  if (!current_profile().country_info) return false;
  info.case_map = current_profile().case_map ? profile_case_map : nullptr;
  return true;
}

uint8_t get_break_checking() {
  cpu::service_point();
  return break_checking;
}

void set_break_checking(uint8_t state) {
  cpu::service_point();
  break_checking = state != 0 ? 1 : 0;
}

void set_command_line(int argc, char** argv) {
  arguments.clear();
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
}

std::string command_tail() {
  cpu::service_point();
  std::string tail;
  for (const std::string& host_argument : arguments) {
    const std::string argument = host::text::to_dos(host_argument);
    tail += ' ';
    if (argument.find(' ') != std::string::npos) {
      tail += '"' + argument + '"';
    } else {
      tail += argument;
    }
  }
  return tail;
}

int param_count() { return static_cast<int>(arguments.size()); }

std::string param_str(int index) {
  if (index == 0) return program_path();
  if (index < 0 || index > param_count()) return {};
  return host::text::to_dos(arguments[static_cast<size_t>(index - 1)]);
}

std::string program_path() {
  cpu::service_point();
  return host::text::to_dos(host::process::executable_path());
}

std::string get_env(std::string_view name) {
  cpu::service_point();
  return host::text::to_dos(host_env(name));
}

size_t name_character_length(std::string_view name, size_t position) {
  return host::text::character_length(name, position);
}

std::string name_on_screen(std::string_view name) {
  // A name without a sequence, the usual one, is every character as it stands.
  if (name.find(host::text::SequenceLead) == std::string_view::npos) return std::string(name);
  std::string shown;
  shown.reserve(name.size());
  for (size_t position = 0; position < name.size(); position += host::text::character_length(name, position))
    shown += host::text::undrawable_at(name, position) ? '?' : name[position];
  return shown;
}

std::string state_home() {
  std::string state = host_env("XDG_STATE_HOME");
  // A relative XDG_STATE_HOME is invalid and is ignored, as the XDG rules say.
  if (state.empty() || state.front() != '/') {
    const std::string home = host::paths::user_home();
    if (home.empty()) return {};
    state = with_separator(home) + ".local/state";
  }
  return host::text::to_dos(with_separator(state) + "vnl/");
}

std::string config_home() {
  cpu::service_point();
  std::string base = host::text::to_dos(host_env("XDG_CONFIG_HOME"));
  // A relative XDG_CONFIG_HOME is invalid and is ignored, as the XDG rules say.
  if (base.empty() || base.front() != '/') {
    const std::string home = host::text::to_dos(host_env("HOME"));
    if (home.empty()) return {};
    base = home + "/.config";
  }
  return base + "/vnl/";
}

std::string program_home() {
  const std::string chosen = host_env("VNL_HOME");
  if (!chosen.empty()) return host::text::to_dos(with_separator(chosen));
  // Root's log lives where the host's logs live, never in root's home.
  if (host::files::running_as_root()) return SystemLogHome;
  // Root's program lives in a system directory (/usr/bin), never a place for its files.
  const std::string beside_program = directory_of(host::process::executable_path());
  if (!beside_program.empty() && host::paths::own_writable_directory(beside_program))
    return host::text::to_dos(beside_program);
  return state_home();
}

std::string prepare_program_home(const std::string& home) {
  if (home == SystemLogHome) return host::paths::make_log_directory(home) ? home : std::string();
  if (home.empty() || home != state_home()) return home;
  return host::paths::make_directories(host::text::to_host(home)) ? home : std::string();
}

void set_name_upper_case(UpperCaseRoutine routine) { name_upper = routine; }

char name_upper_case(char character) {
  if (name_upper != nullptr) return name_upper(character);
  return (character >= 'a' && character <= 'z') ? static_cast<char>(character - 'a' + 'A') : character;
}

void ctrl_c_exit() { runtime::halt(CtrlCExitCode); }

void begin_critical_section() {
  cpu::service_point();
  ++critical_sections;
}

void end_critical_section() {
  if (critical_sections > 0) --critical_sections;
  cpu::service_point();
}

void power_on_dos() { critical_sections = 0; }

void end_for_stop() {
  if (critical_sections > 0 || runtime::is_ending()) return;
  for (const char character : std::string_view(BreakEcho)) bios::video::teletype(static_cast<uint8_t>(character));
  ctrl_c_exit();
}

}  // namespace pc::dos
