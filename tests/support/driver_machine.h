// Test support for the run driver: a machine with the program's screen started, the run
// records back at their start, the command line as a user types it, and cells read back.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "driver/progress_marker.h"
#include "driver/results_panel.h"
#include "run/run_records.h"
#include "driver/run_sequence.h"
#include "driver/switch_store.h"
#include "pc/dos_system.h"
#include "pc/memory.h"
#include "screen/console.h"
#include "screen/screen_geometry.h"
#include "screen/screen_writing.h"
#include "test_machine.h"

namespace drivertest {

inline void ResetRunRecords() {
  vnl::Settings = vnl::RunSettings{};
  vnl::Counters = vnl::RunCounters{};
  vnl::Comment = vnl::CommentBuffer{};
  vnl::Dates = vnl::ArchiveDates{};
  vnl::Options = vnl::HostOptions{};
  vnl::Panel = vnl::ResultsPanel{};
  for (vnl::MarkColour& colour : vnl::MarkColours) colour = vnl::MarkColour{};
  delete vnl::Progress;
  vnl::Progress = nullptr;
  vnl::CommandLineText.clear();
  vnl::CurrentArchiveName.clear();
  vnl::CurrentArchiveMask.clear();
}

// The process's arguments after the program's name.
inline void SetCommandLine(const std::vector<std::string>& arguments) {
  static std::vector<std::string> storage;
  static std::vector<char*> argv;
  storage.assign(1, "vnl");
  storage.insert(storage.end(), arguments.begin(), arguments.end());
  argv.clear();
  for (std::string& argument : storage) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pc::dos::set_command_line(static_cast<int>(storage.size()), argv.data());
}

// A date mode as the settings name it, for test case names.
inline const char* DateModeName(vnl::DateMode mode) {
  switch (mode) {
    case vnl::DateMode::Latest: return "Latest";
    case vnl::DateMode::Original: return "Original";
    case vnl::DateMode::Current: return "Current";
  }
  return "?";
}

// The machine as RunProgram finds it: every start-up step of the screen done.
inline void StartScreenMachine(uint8_t rows = 25) {
  vnltest::PowerOn(pc::host_profile(rows));
  ResetRunRecords();
  vnl::InitTextUtilities();
  vnl::ConsoleBaseStartup();
  vnl::StartScreenGeometry();
  vnl::SaveVideoState();
  vnl::ConsoleTakeover();
  vnl::StartScreenWriting();
}

// The colours of the seven segments of a result line, as a run sets them.
constexpr uint8_t RunMarkColours[7][2] = {{15, 0}, {10, 0}, {12, 0}, {15, 0}, {7, 0}, {14, 0}, {15, 0}};

inline void SetRunMarkColours() {
  for (uint8_t entry = 0; entry < 7; ++entry)
    vnl::SetMarkColour(entry, RunMarkColours[entry][0], RunMarkColours[entry][1]);
}

constexpr uint16_t VideoSegment = 0xB800;
constexpr uint8_t ScreenColumns = 80;

inline uint16_t CellOffset(int column, int row) {
  return static_cast<uint16_t>(((row - 1) * ScreenColumns + (column - 1)) * 2);
}
inline uint8_t CharAt(int column, int row) { return pc::memory::read_byte(VideoSegment, CellOffset(column, row)); }
inline uint8_t AttrAt(int column, int row) {
  return pc::memory::read_byte(VideoSegment, static_cast<uint16_t>(CellOffset(column, row) + 1));
}

// Characters of a row, as code page 437 bytes.
inline std::string RowText(int row, int column = 1, int count = ScreenColumns) {
  std::string text;
  for (int c = column; c < column + count; ++c) text += static_cast<char>(CharAt(c, row));
  return text;
}

// A row's text without its trailing blanks.
inline std::string RowTrimmed(int row) {
  std::string text = RowText(row);
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// True when every cell of the run has the attribute.
inline bool AttrsAre(int column, int row, int count, uint8_t attribute) {
  for (int c = column; c < column + count; ++c)
    if (AttrAt(c, row) != attribute) return false;
  return true;
}

}  // namespace drivertest
