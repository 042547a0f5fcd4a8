// The switch store: a copy of the command line's switches, lengthened by a "/CmdLine" file,
// in which switches are found case-blind with "-" standing for "/"; and the masks.
#include "driver/switch_store.h"

#include <algorithm>

#include "pc/dos_files.h"
#include "pc/dos_system.h"
#include "pc/runtime.h"
#include "pc/text_files.h"
#include "run/run_records.h"

namespace vnl {

PString CommandLineText;
std::vector<PString> CommandLineMasks;

namespace {

constexpr size_t MaxCommandLine = 255;  // CommandLineText is a PString of 255 characters
constexpr size_t MaxFileLine = 255;     // characters kept of one "/CmdLine" file line

constexpr char DoubleQuote = '"';
constexpr char Apostrophe = '\'';

// What may follow a switch name for the switch to count as given.
bool EndsSwitch(char next) {
  constexpr PString::value_type Enders[] = {' ', DoubleQuote, Apostrophe, '-', '/', ':', '='};
  return std::find(std::begin(Enders), std::end(Enders), next) != std::end(Enders);
}

// What ends an unquoted value, and what stands where no value is.
bool EndsValue(char next) { return next == ' ' || next == '-' || next == '/'; }

constexpr char EndOfSwitches[] = "--";

// An argument holding a blank comes quoted, as DOS's command tail would hold it.
PString AsTailWord(const PString& argument) {
  if (argument.find(' ') == PString::npos) return argument;
  return DoubleQuote + argument + DoubleQuote;
}

// The host-level options: whole arguments before a lone "--", taken out of the switch text
// and the masks, so "-n" never reads as a switch N and "--dry-run" never as unknown.
struct HostOptionName {
  const char* Name;
  bool HostOptions::*Flag;
};
constexpr HostOptionName HostOptionNames[] = {
    {"--dry-run", &HostOptions::DryRun}, {"-n", &HostOptions::DryRun}, {"--fail", &HostOptions::FailExit},
    {"--sync", &HostOptions::SyncEach},  {"--undo", &HostOptions::Undo},
};

bool TakeHostOption(const PString& argument) {
  for (const HostOptionName& option : HostOptionNames) {
    if (argument != option.Name) continue;
    Options.*option.Flag = true;
    return true;
  }
  return false;
}

bool IsHostOption(const PString& argument) {
  return std::any_of(std::begin(HostOptionNames), std::end(HostOptionNames),
                     [&](const HostOptionName& option) { return argument == option.Name; });
}

}  // namespace

bool IsSwitchParameter(const PString& parameter) {
  if (parameter.empty()) return false;
  if (parameter[0] == '-') return true;
  if (parameter[0] != '/') return false;
  const PString name = parameter.substr(0, parameter.find_first_of("=:"));
  return name.find_first_of("/\\", 1) == PString::npos;
}

PString LongOption() {
  for (int i = 1; i <= pc::dos::param_count(); ++i) {
    const PString argument = pc::dos::param_str(i);
    if (argument == EndOfSwitches) break;
    if (IsHostOption(argument)) continue;
    if (argument.size() > 2 && argument.compare(0, 2, EndOfSwitches) == 0) return argument;
  }
  return PString();
}

void StartSwitchStore() {
  CommandLineText.clear();
  CommandLineMasks.clear();
  Options = HostOptions{};
  bool switchesEnded = false;
  for (int i = 1; i <= pc::dos::param_count(); ++i) {
    const PString argument = pc::dos::param_str(i);
    if (!switchesEnded && argument == EndOfSwitches) {
      switchesEnded = true;
    } else if (!switchesEnded && TakeHostOption(argument)) {
      continue;
    } else if (!switchesEnded && IsSwitchParameter(argument)) {
      CommandLineText = CutTo(CommandLineText + " " + AsTailWord(argument), MaxCommandLine);
    } else if (!argument.empty()) {  // DOS's command tail never held an empty parameter
      CommandLineMasks.push_back(argument);
    }
  }
  const PString fileName = SwitchValue("/CmdLine");
  if (!fileName.empty()) LoadCommandLineFile(fileName);
}

void LoadCommandLineFile(const PString& fileName) {
  pc::runtime::TextFile file;
  if (!pc::runtime::reset_settings_text(file, fileName)) {
    pc::dos::io_result();  // a file that cannot be opened, or a stranger's, adds nothing
    return;
  }
  // The error report is not installed yet: a read error ends the program plainly.
  for (;;) {
    const bool atEnd = pc::runtime::text_eof(file);  // looking ahead reads too
    if (const uint16_t code = pc::dos::io_result(); code != 0) pc::runtime::run_error(code);
    if (atEnd) break;
    const PString line = pc::runtime::read_line(file, MaxFileLine);
    if (const uint16_t code = pc::dos::io_result(); code != 0) pc::runtime::run_error(code);
    CommandLineText = CutTo(CommandLineText + " " + line, MaxCommandLine);
  }
  pc::runtime::close_text(file);
  pc::dos::io_result();
}

size_t FindSwitch(const PString& name, bool wantValue) {
  if (CommandLineText.empty() || name.empty()) return 0;
  PString work = CommandLineText;
  std::replace(work.begin(), work.end(), '-', '/');
  work = UpperCaseStr(work);
  const PString wanted = UpperCaseStr(name);

  size_t found = 0;  // 1-based position of the latest occurrence, 0 for none
  for (;;) {
    const size_t previous = found;
    const size_t at = work.find(wanted, previous);
    if (at == PString::npos) return previous;
    found = at + 1;
    const size_t last = at + wanted.size();  // 1-based position of the name's last character
    if (last == work.size()) return found;
    const char next = work[last];
    if (!wantValue && (next == ' ' || next == '/')) return found;
    if (wantValue && (next == ':' || next == '=')) return found;
  }
}

bool SwitchPresent(const PString& name) {
  const size_t position = FindSwitch(name, false);
  if (position == 0) return false;
  const size_t after = position - 1 + name.size();  // 0-based index of the character after
  if (after >= CommandLineText.size()) return true;
  return EndsSwitch(CommandLineText[after]);
}

PString SwitchValue(const PString& name) {
  const size_t position = FindSwitch(name, true);
  if (position == 0) return PString();
  return ValueAfter(position + name.size());
}

PString ValueAfter(size_t position) {
  const PString& text = CommandLineText;
  if (position == 0 || position > text.size()) return PString();
  size_t i = position - 1;
  if (EndsValue(text[i])) return PString();
  if (text[i] == ':' || text[i] == '=') ++i;

  PString value;
  bool quoted = false;
  for (; i < text.size(); ++i) {
    const char character = text[i];
    if (character == DoubleQuote || character == Apostrophe) {
      quoted = !quoted;
    } else {
      value += character;
    }
    if (i + 1 < text.size() && !quoted && EndsValue(text[i + 1])) break;
  }
  return value;
}

}  // namespace vnl
