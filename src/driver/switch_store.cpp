// The switch store: a copy of the command tail, lengthened by a "/CmdLine" file, in which
// switches are found case-blind with "-" standing for "/".
#include "driver/switch_store.h"

#include <algorithm>

#include "pc/dos_files.h"
#include "pc/dos_system.h"
#include "pc/runtime.h"
#include "pc/text_files.h"

namespace vnl {

PString CommandLineText;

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

// The program's switches of one letter, without their "/", upper case.
const PString SwitchLetters[] = {"C", "O", "L", "S", "?", "H"};

struct Span {
  size_t start = 0, end = 0;  // 0-based, end exclusive; empty for none
};

// Where the first parameter stands in the text when it is the file mask. Here a path holds
// "/" between its directories, so "zips/s/*.zip" must not switch strip mode on.
Span MaskSpan(const PString& text) {
  const size_t start = text.find_first_not_of(' ');
  if (start == PString::npos) return {};
  size_t end;
  PString parameter;
  if (text[start] == DoubleQuote) {  // a parameter holding a blank comes quoted
    end = text.find(DoubleQuote, start + 1);
    end = end == PString::npos ? text.size() : end + 1;
    parameter = text.substr(start + 1, end - start - 2);
  } else {
    end = std::min(text.find(' ', start), text.size());
    parameter = text.substr(start, end - start);
  }
  if (IsSwitchParameter(parameter)) return {};
  return {start, end};
}

}  // namespace

bool IsSwitchParameter(const PString& parameter) {
  PString text = parameter;
  if (!text.empty() && (text.front() == DoubleQuote || text.front() == Apostrophe)) text.erase(0, 1);
  if (!text.empty() && (text.back() == DoubleQuote || text.back() == Apostrophe)) text.pop_back();
  if (text.empty() || text[0] == '-') return true;
  if (text[0] != '/') return false;
  // Without a further directory before a switch's value it reads as switches, as on DOS.
  const PString name = text.substr(0, text.find_first_of("=:"));
  if (name.find_first_of("/\\", 1) == PString::npos) return true;
  // "/S/C" glues switches together; "/srv/zips/*.zip" is an absolute path.
  const PString word = UpperCaseStr(text.substr(1, text.find_first_of("/-\\", 1) - 1));
  return std::find(std::begin(SwitchLetters), std::end(SwitchLetters), word) != std::end(SwitchLetters);
}

void StartSwitchStore() {
  CommandLineText = CutTo(pc::dos::command_tail(), MaxCommandLine);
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
  const Span mask = MaskSpan(work);
  std::fill(work.begin() + static_cast<std::ptrdiff_t>(mask.start), work.begin() + static_cast<std::ptrdiff_t>(mask.end),
            ' ');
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
