// Fuzzing the configuration reader and the switch store. The input holds three texts: the
// command line, a "/CmdLine" file (CMD.TXT) and the configuration file (VNL.CFG), each of the
// first two behind its 16-bit little-endian length. The switch store starts and the settings
// load as at the program's start; then every switch is asked for and every value read.
// Whatever the texts, the run ends only as specified (no archive: exit code 1; a "/CmdLine"
// file that cannot be read: its runtime error) and the settings keep their limits.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "run/run_records.h"
#include "driver/settings.h"
#include "driver/switch_store.h"
#include "driver_machine.h"
#include "fuzz_machine.h"

namespace {

constexpr size_t LargestInput = 64 * 1024;
constexpr size_t LengthFieldSize = 2;
constexpr size_t LargestCommandLine = 255;
constexpr int HaltNoArchives = 1;  // FatalError's exit code

const char* const SwitchNames[] = {"/C", "/O", "/L", "/S", "/?", "/H", "/CFG", "/CmdLine"};

// Takes a text behind its length; the length is held to what is left.
std::string TakeText(const uint8_t*& data, size_t& size) {
  if (size < LengthFieldSize) {
    data += size;
    size = 0;
    return {};
  }
  size_t length = data[0] | (size_t{data[1]} << 8);
  data += LengthFieldSize;
  size -= LengthFieldSize;
  length = std::min(length, size);
  std::string text(reinterpret_cast<const char*>(data), length);
  data += length;
  size -= length;
  return text;
}

// The arguments a shell would hand over for the text: split at blanks, and at bytes 0,
// which no argument can hold.
std::vector<std::string> Arguments(const std::string& line) {
  std::vector<std::string> arguments;
  std::string argument;
  for (const char c : line + ' ') {
    if (c == ' ' || c == '\0') {
      if (!argument.empty()) arguments.push_back(argument);
      argument.clear();
    } else {
      argument += c;
    }
  }
  return arguments;
}

void CheckSwitchStore() {
  const std::string& text = vnl::CommandLineText;
  vnlfuzz::Require(text.size() <= LargestCommandLine, "the command line text outgrew 255 characters");
  for (const char* name : SwitchNames) {
    for (const bool wantValue : {false, true})
      vnlfuzz::Require(vnl::FindSwitch(name, wantValue) <= text.size(),
                       std::string("a position past the text for ") + name);
    vnl::SwitchPresent(name);
    vnlfuzz::Require(vnl::SwitchValue(name).size() <= text.size(),
                     std::string("a value longer than the text for ") + name);
  }
  for (size_t position = 0; position <= text.size() + 1; ++position)
    vnlfuzz::Require(vnl::ValueAfter(position).size() <= text.size(), "a value longer than the text");
}

void CheckSettings() {
  const vnl::RunSettings& settings = vnl::Settings;
  vnlfuzz::Require(settings.CommentFilePath.size() <= vnl::MaxPathText, "a comment file path over 79 characters");
  vnlfuzz::Require(settings.DateMode == vnl::DateMode::Latest || settings.DateMode == vnl::DateMode::Original ||
                       settings.DateMode == vnl::DateMode::Current,
                   "a date mode that is none");
  vnlfuzz::Require(!vnl::SwitchPresent("/S") || settings.StripMode, "/S given, but no strip mode");
  vnlfuzz::Require(settings.CommentFilePath != "STRIP" || settings.StripMode, "COMMENTFILE=STRIP, but no strip mode");
  vnlfuzz::Require(!settings.FileMask.empty(), "no file mask");
  vnlfuzz::Require(settings.TotalText.size() <= 5 || settings.TotalText == "99999+",
                   "a total of more than 5 digits that is not 99999+");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vnlfuzz::StartFuzzMachine();
  const vnlfuzz::InScratch inScratch;
  // Archives for the masks to find.
  vnlfuzz::Scratch().write("A.ZIP", std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  vnlfuzz::Scratch().write("b.zip", std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > LargestInput) return -1;
  const vnlfuzz::InScratch inScratch;
  const std::string line = TakeText(data, size);
  vnlfuzz::Scratch().write("CMD.TXT", TakeText(data, size));
  vnlfuzz::Scratch().write("VNL.CFG", std::string(reinterpret_cast<const char*>(data), size));

  drivertest::ResetRunRecords();
  drivertest::SetCommandLine(Arguments(line));
  const std::optional<int> started = vnlfuzz::HaltOf(vnl::StartSwitchStore);
  // Only a "/CmdLine" file that cannot be read ends the start, with its runtime error.
  vnlfuzz::Require(!started || *started > HaltNoArchives, "the switch store's start ended otherwise than by an error");
  if (started) return 0;
  CheckSwitchStore();

  const std::optional<int> loaded = vnlfuzz::HaltOf(vnl::LoadSettings);
  vnlfuzz::Require(!loaded || *loaded == HaltNoArchives,
                   "the settings ended the run otherwise than with no archive: " + std::to_string(loaded.value_or(0)));
  if (!loaded) CheckSettings();
  return 0;
}
