// The report at the program's end: the file appended to in the current directory, the frame
// on a cleared screen, the exit chain's order and the exit code, on a powered-on machine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "failure/error_report.h"
#include "failure/error_texts.h"
#include "pc/bios_video.h"
#include "pc/dos_system.h"
#include "pc/memory.h"
#include "pc/runtime.h"
#include "screen/console.h"
#include "screen/screen_geometry.h"
#include "screen/screen_writing.h"
#include "driver/run_sequence.h"
#include "test_machine.h"

namespace vnl {
namespace {

// Ends a powered-on machine through halt, with error numbers and with ordinary codes, then checks
// what is left behind: the report file, the cells in video memory, the cursor and the run-time
// support's globals. StartMachine puts an older exit procedure in place before StartUp, so Older
// shows what the exit chain hands on once the report is done. halt surfaces here as a thrown
// ProcessEnded, which End turns into an exit code. StartMachine powers on afresh and resets Older,
// so one test can run several program ends in a row.
constexpr char ReportFile[] = "PELLIMOR.ERR";
// The frame's top and bottom border, 60 columns wide; the row checks add 20 blanks to fill the
// 80-column line.
const std::string Shades(60, '\xB1');

// What the exit procedure older than the report (the run timer's place) saw.
struct OlderProcedureView {
  // Stays false if the chain stops before it reaches the older procedure.
  bool ran = false;
  uint16_t exitCode = 0;
  // A null location here means that the error has been reported already.
  pc::runtime::CodeLocation location;
};
// Global because an exit procedure takes no arguments and returns nothing, so it has no other
// place to leave its findings.
OlderProcedureView Older;

void OlderExitProcedure() {
  Older.ran = true;
  Older.exitCode = pc::runtime::exit_code;
  Older.location = pc::runtime::error_location;
}

// The shape 0B0C set here differs from the 0C0D that the monochrome test expects at the end, so a
// cursor left as at power-on cannot pass.
pc::MachineProfile MonochromeProfile() {
  pc::MachineProfile profile;
  profile.initial_mode = 7;
  profile.row_byte = 0;
  profile.display_combination_code = -1;  // an MDA's BIOS knows neither call
  profile.ega_display = -1;
  profile.vga_state_call = false;
  profile.vga_memory_control_call = false;
  profile.equipment_word = 0x0030;
  profile.cursor_shape = 0x0B0C;
  return profile;
}

// "h:mm:ss a.m." as the report's 12-hour clock writes it: hours 1 to 12, a blank before
// a one-digit hour after noon.
bool IsReportTime(const std::string& text) {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  // ":00:00 a.m." is 11 characters, so "1:00:00 a.m." leaves an hour of 1. For a shorter text the
  // unsigned subtraction wraps to a huge value, and the next line turns it away before it is used.
  const size_t hourLength = text.size() - std::string(":00:00 a.m.").size();
  if (text.size() < 12 || hourLength > 2) return false;
  const std::string suffix = text.substr(text.size() - 5);
  const std::string hour = text.substr(0, hourLength);
  const bool evening = suffix == " p.m.";
  if (!evening && suffix != " a.m.") return false;
  // atoi skips the leading blank, so " 3" counts as 3.
  const int hourValue = std::atoi(hour.c_str());
  if (hourValue < 1 || hourValue > 12) return false;
  // A one-digit hour takes two characters after noon (" 3:04:05 p.m.") and one before it ("9:05:03
  // a.m.").
  if (hourValue < 10 && hour.size() != (evening ? 2u : 1u)) return false;
  // Six characters, ":mm:ss": colons at 0 and 3, the tens at 1 and 4, which must be below 6 so
  // that 59 is the highest value.
  const std::string minutesAndSeconds = text.substr(hourLength, 6);
  return minutesAndSeconds[0] == ':' && minutesAndSeconds[3] == ':' && digit(minutesAndSeconds[1]) &&
         digit(minutesAndSeconds[2]) && digit(minutesAndSeconds[4]) && digit(minutesAndSeconds[5]) &&
         minutesAndSeconds[1] < '6' && minutesAndSeconds[4] < '6';
}

// A framed line: both sides, the text from column 12, 60 columns in all.
std::string FrameRow(const std::string& text) {
  // The text may have at most 44 characters, or the unsigned blank count wraps. "FATAL ERROR:
  // Division by zero" has 29, so 15 blanks follow it: 5 + 6 + 29 + 15 + 5 = 60.
  const std::string side = "\xB1\xB1\xB1\xB1\xB1";
  return side + "      " + text + std::string(55 - 11 - text.size(), ' ') + side;
}

class ReportAtExit : public ::testing::Test {
 protected:
  // The machine started as the program starts it, with an older exit procedure in place.
  void StartMachine(const pc::MachineProfile& profile = pc::host_profile(25)) {
    vnltest::PowerOn(profile);
    Older = {};
    // Must come before StartUp: the procedure has to be older than the report's, so that it runs
    // later and sees the globals as the report leaves them.
    pc::runtime::exit_proc = OlderExitProcedure;
    StartUp();
  }

  // Whatever the run showed: every cell written, the cursor hidden and moved.
  void ScribbleOnScreen() {
    // Fills 80 columns of each row, so a cell that the report fails to clear shows up as an X.
    for (uint8_t row = 1; row <= Geometry.Rows; ++row) PutText(1, row, 14, 1, PString(80, 'X'));
    HideCursor();
    PlaceCursor(40, 12);
  }

  // Ends the program with a runtime error at a fixed location; gives the exit code.
  int EndWithError(uint16_t number, pc::runtime::CodeLocation location = {0x0000, 0x1A2F}) {
    // halt takes only the number, so the location has to be in the global beforehand. The
    // ordinary-end test calls End without setting one and gets no report, even for code 255.
    pc::runtime::error_location = location;
    return End(number);
  }

  int End(uint16_t code) {
    try {
      pc::runtime::halt(code);
    } catch (const vnltest::ProcessEnded& ended) {
      return ended.code;
    }
    // Reached only if halt comes back; -1 matches none of the codes expected here.
    ADD_FAILURE() << "halt returned";
    return -1;
  }

  // Takes rows from 1 and reads the even bytes, which hold the characters; the attributes between
  // them are skipped. A row is 160 bytes, so row 3 starts at offset 320.
  static std::string ScreenRow(uint8_t row, uint16_t segment = 0xB800) {
    std::string text;
    for (uint16_t column = 0; column < 80; ++column)
      text += static_cast<char>(pc::memory::read_byte(segment, static_cast<uint16_t>((row - 1) * 160 + column * 2)));
    return text;
  }

  // For an all-blank text the search gives npos, and npos + 1 wraps to 0, which yields the empty
  // string.
  static std::string Trimmed(const std::string& text) { return text.substr(0, text.find_last_not_of(' ') + 1); }

  // Text after the last CR LF is not returned as a line; the check at the end reports it instead.
  static std::vector<std::string> FileLines(const std::string& bytes) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2)
      lines.push_back(bytes.substr(start, end - start));
    EXPECT_EQ(start, bytes.size()) << "every line ends in CR LF";
    return lines;
  }

  static std::string ProgramName() { return std::filesystem::path(pc::dos::program_path()).filename().string(); }

  vnltest::ScratchDir dir;
};

TEST_F(ReportAtExit, AppendsTheNineLinesAndFramesTheErrorOnACleanScreen) {
  StartMachine();
  ScribbleOnScreen();
  // The date comes from the clock, as the report's own does. The time cannot be known beforehand,
  // so only its form is checked.
  const PString dateBefore = ReportDateText();

  EXPECT_EQ(EndWithError(204), 204);

  const std::vector<std::string> lines = FileLines(dir.read(ReportFile));
  ASSERT_EQ(lines.size(), 9u);
  // Date and time are left empty because they affect only the third line, which is checked piece
  // by piece.
  std::vector<std::string> expected = ReportLines(ProgramName(), "", "", 204, {0x0000, 0x1A2F});
  EXPECT_EQ(lines[0], expected[0]);
  EXPECT_EQ(lines[1], ProgramName() + " encountered an error on");
  const std::string datePart = dateBefore + " at ";
  const std::string tail = "  Please report the following:";
  // rfind from position 0 asks whether the line starts with the date.
  ASSERT_EQ(lines[2].rfind(datePart, 0), 0u) << lines[2];
  // Stops the test before the subtraction below could wrap on a short line.
  ASSERT_GT(lines[2].size(), datePart.size() + tail.size());
  EXPECT_EQ(lines[2].substr(lines[2].size() - tail.size()), tail);
  EXPECT_TRUE(IsReportTime(lines[2].substr(datePart.size(), lines[2].size() - datePart.size() - tail.size())))
      << lines[2];
  for (size_t i = 3; i < 9; ++i) EXPECT_EQ(lines[i], expected[i]) << "line " << i + 1;

  EXPECT_EQ(Trimmed(ScreenRow(1)), "");
  EXPECT_EQ(ScreenRow(2), Shades + std::string(20, ' '));
  EXPECT_EQ(Trimmed(ScreenRow(3)), FrameRow("Runtime error 204 at location 0000:1A2F"));
  EXPECT_EQ(Trimmed(ScreenRow(4)), FrameRow("FATAL ERROR: Invalid pointer operation"));
  EXPECT_EQ(ScreenRow(5), Shades + std::string(20, ' '));
  for (uint8_t row = 6; row <= 25; ++row) EXPECT_EQ(Trimmed(ScreenRow(row)), "") << "row " << int{row};

  // The BIOS counts rows from 0, so row 5 is the sixth line, just under the frame's last row, 5
  // when counted from 1.
  const pc::bios::video::CursorState cursor = pc::bios::video::get_cursor(0);
  EXPECT_EQ(cursor.row, 5) << "below the frame";
  EXPECT_EQ(cursor.column, 0);
  EXPECT_EQ(pc::memory::read_word(pc::bda::Segment, pc::bda::CursorShape), 0x0607) << "the normal cursor";
}

TEST_F(ReportAtExit, HandsTheOlderProceduresTheErrorNumberAndNoLocation) {
  StartMachine();
  EXPECT_EQ(EndWithError(162, {0x0002, 0x0010}), 162);
  EXPECT_TRUE(Older.ran);
  EXPECT_EQ(Older.exitCode, 162);
  EXPECT_TRUE(Older.location.is_null()) << "reported: the run-time support prints no line of its own";
  // A line printed by the support would show up below the frame, where the cursor was left.
  for (uint8_t row = 6; row <= 25; ++row) EXPECT_EQ(Trimmed(ScreenRow(row)), "") << "row " << int{row};
}

TEST_F(ReportAtExit, FramesInTheStartUpModeWhateverModeTheRunLeft) {
  StartMachine();
  // The 60-column frame does not fit here, so the report has to set the start-up mode again before
  // it draws.
  SetVideoMode(1);  // 40 columns
  EXPECT_EQ(EndWithError(200), 200);
  const pc::bios::video::ModeState mode = pc::bios::video::get_mode();
  EXPECT_EQ(mode.mode, 3);
  EXPECT_EQ(mode.columns, 80);
  EXPECT_EQ(ScreenRow(2), Shades + std::string(20, ' '));
  EXPECT_EQ(Trimmed(ScreenRow(4)), FrameRow("FATAL ERROR: Division by zero"));
}

TEST_F(ReportAtExit, OnAMonochromeScreenFramesInItsMemoryWithItsNormalCursor) {
  StartMachine(MonochromeProfile());
  ScribbleOnScreen();
  EXPECT_EQ(EndWithError(204), 204);
  EXPECT_EQ(ScreenRow(2, 0xB000), Shades + std::string(20, ' '));
  EXPECT_EQ(Trimmed(ScreenRow(6, 0xB000)), "");
  EXPECT_EQ(pc::memory::read_word(pc::bda::Segment, pc::bda::CursorShape), 0x0C0D);
}

TEST_F(ReportAtExit, ALongErrorTextRunsOverTheFramesRightSide) {
  StartMachine();
  EXPECT_EQ(EndWithError(155), 155);
  // Spelled out because FrameRow cannot take this text: 11 columns and 50 characters make 61, one
  // past the frame, and cover the right side fully.
  const std::string text = "\xB1\xB1\xB1\xB1\xB1      CRITICAL ERROR: Bad drive request structure length";
  ASSERT_EQ(text.size(), 61u);
  EXPECT_EQ(ScreenRow(4), text + std::string(19, ' '));
}

TEST_F(ReportAtExit, ASecondFailureAppendsASecondReport) {
  // An earlier line shows that the report is added at the end and does not replace the file.
  dir.write(ReportFile, "kept from before\r\n");
  StartMachine();
  EXPECT_EQ(EndWithError(100, {0x0000, 0x0100}), 100);
  StartMachine();
  EXPECT_EQ(EndWithError(2, {0x0000, 0x0200}), 2);

  const std::vector<std::string> lines = FileLines(dir.read(ReportFile));
  // One old line and two reports of nine: the first fills indexes 1 to 9, the second 10 to 18, so
  // their error lines are at 1 + 5 and 10 + 5.
  ASSERT_EQ(lines.size(), 19u);
  EXPECT_EQ(lines[0], "kept from before");
  EXPECT_EQ(lines[1], "") << "each report begins with an empty line";
  EXPECT_EQ(lines[6], "           Runtime error 100 at location 0000:0100");
  EXPECT_EQ(lines[7], "           " + RuntimeErrorText(100));
  EXPECT_EQ(lines[10], "");
  EXPECT_EQ(lines[15], "           Runtime error   2 at location 0000:0200");
  EXPECT_EQ(lines[16], "           DOS ERROR: File not found");
}

TEST_F(ReportAtExit, AnOrdinaryEndLeavesNoTrace) {
  for (const uint16_t code : {0, 1, 255}) {
    SCOPED_TRACE(code);
    StartMachine();
    ScribbleOnScreen();
    EXPECT_EQ(End(code), code);
    EXPECT_FALSE(std::filesystem::exists(dir.file(ReportFile)));
    EXPECT_EQ(ScreenRow(1), std::string(80, 'X')) << "the screen is left as the run left it";
    EXPECT_TRUE(Older.ran);
  }
  // With the file already present, an ordinary end must not append to it either.
  dir.write(ReportFile, "untouched\r\n");
  StartMachine();
  EXPECT_EQ(End(0), 0);
  EXPECT_EQ(dir.read(ReportFile), "untouched\r\n");
}

TEST_F(ReportAtExit, AReportFileThatCannotBeOpenedIsSkippedAndTheFrameStillShown) {
  // A directory by the name, and a read-only file: neither is created over nor written.
  std::filesystem::create_directory(dir.file(ReportFile));
  StartMachine();
  EXPECT_EQ(EndWithError(204), 204);
  EXPECT_TRUE(std::filesystem::is_directory(dir.file(ReportFile)));
  EXPECT_EQ(ScreenRow(2), Shades + std::string(20, ' '));
  EXPECT_TRUE(Older.ran);
  EXPECT_TRUE(Older.location.is_null());

  // The directory has to go before a plain file can take its name.
  std::filesystem::remove(dir.file(ReportFile));
  dir.write(ReportFile, "read-only\r\n");
  vnltest::Shell("chmod u-w '" + dir.file(ReportFile) + "'");
  StartMachine();
  EXPECT_EQ(EndWithError(204), 204);
  EXPECT_EQ(dir.read(ReportFile), "read-only\r\n");
  EXPECT_EQ(ScreenRow(2), Shades + std::string(20, ' '));
}

TEST_F(ReportAtExit, AReportFileThatCannotBeCreatedEndsWithTheSupportsOwnLine) {
  // The current directory is removed under the program: nothing can be created in it.
  const std::string gone = dir.file("gone");
  std::filesystem::create_directory(gone);
  std::filesystem::current_path(gone);
  std::filesystem::remove(gone);
  StartMachine();
  ScribbleOnScreen();

  const int code = EndWithError(204);

  // The failure to create the file becomes the new run-time error and replaces 204.
  EXPECT_NE(code, 204);
  EXPECT_GT(code, 0);
  EXPECT_TRUE(Older.ran) << "the older exit procedures still run";
  EXPECT_EQ(Older.exitCode, code);
  EXPECT_FALSE(Older.location.is_null());
  char line[64];
  // Built from what the older procedure saw, since the test fixes neither the new number nor its
  // location.
  std::snprintf(line, sizeof line, "Runtime error %03d at %04X:%04X.", code, Older.location.segment,
                Older.location.offset);
  EXPECT_EQ(Trimmed(ScreenRow(1)), line) << "on the cleared screen, in place of the frame";
  EXPECT_EQ(Trimmed(ScreenRow(2)), "");
  EXPECT_EQ(Trimmed(ScreenRow(3)), "");
}

}  // namespace
}  // namespace vnl
