// The runtime-error report: an exit procedure that, when the program ends in a runtime
// error, appends nine lines to PELLIMOR.ERR and frames the error on a cleared screen.
#include "failure/error_report.h"

#include <string_view>

#include "failure/error_texts.h"
#include "pc/bios_video.h"
#include "pc/dos_date.h"
#include "pc/dos_files.h"
#include "pc/text_files.h"
#include "screen/console.h"

namespace vnl {

namespace {

constexpr std::string_view ReportFileName = "PELLIMOR.ERR";     // bare name: the current directory
constexpr char Shade = '\xB1';                                  // the frame's character, a medium shade
constexpr char Bell = '\x07';                                   // beeps as the message begins
constexpr uint8_t FrameWidth = 60;                              // the framed message's width
constexpr uint8_t ReportRuleWidth = 56;                         // the report's rules of '=' and '-'
constexpr uint8_t NumberColumns = 3;                            // the error number, right-aligned
constexpr std::string_view Indent = "           ";              // 11 blanks before the report's error lines
constexpr std::string_view FrameEdge = "\xB1\xB1\xB1\xB1\xB1";  // 5 shades: the frame's sides
constexpr std::string_view FrameInset = "      ";               // 6 blanks inside the left side
constexpr std::string_view FrameTail = "     ";                 // 5 blanks before the right side

constexpr std::string_view HexDigits = "0123456789ABCDEF";
constexpr char TwoDigitsPicture[] = "@@";  // minutes and seconds, a leading zero kept

// The successor of RuntimeErrorReport in the exit chain.
pc::runtime::ExitProc SavedExitProc = nullptr;
bool ReportFileWritten = true;

// "Runtime error NNN at location SSSS:OOOO", shared by the report, the frame and (with the
// number unpadded) the error line.
PString ErrorAndLocation(uint16_t number, pc::runtime::CodeLocation location, uint8_t numberColumns = NumberColumns) {
  return "Runtime error " + PadLeft(LongToStr(number), numberColumns) + " at location " + HexWord(location.segment) +
         ":" + HexWord(location.offset);
}

// The file name and extension of the program's own path, without drive and directory.
PString ProgramName() {
  const PString path = NameOnScreen(pc::dos::program_path());
  const size_t cut = path.find_last_of("\\/:");
  return cut == PString::npos ? path : path.substr(cut + 1);
}

// Appends the lines; only a report file that is missing and cannot be created ends the
// program, with that failure's own runtime error (the chain is already restored, so the
// older exit procedures still run). The open for appending is the test for the file: one
// that is there but cannot be opened (a symbolic link among them) gets no report. The
// create is exclusive, so a name put there after the test is never followed; one that a
// run beside us created in between is added to.
void AppendReport(const std::vector<PString>& lines) {
  if (!ReportFileWritten) return;
  pc::runtime::TextFile report;
  if (!pc::runtime::append_text(report, ReportFileName)) {
    if (pc::dos::io_result() != pc::dos::error::FileNotFound) return;
    if (!pc::runtime::create_new_text(report, ReportFileName)) {
      const uint16_t code = pc::dos::io_result();
      if (!pc::runtime::append_text(report, ReportFileName)) pc::runtime::run_error(code);
    }
  }
  for (const PString& line : lines) pc::runtime::write_text_line(report, line);
  pc::runtime::close_text(report);
  pc::dos::io_result();  // a report that could not be written is no reason to stop
}

void WriteFramedMessage(uint16_t number, pc::runtime::CodeLocation location) {
  const PString fullRow(FrameWidth, Shade);
  const PString errorText = RuntimeErrorText(static_cast<int16_t>(number));
  pc::runtime::write_line(PString(1, Bell));
  pc::runtime::write_line(fullRow);
  pc::runtime::write_line(PString(FrameEdge) + PString(FrameInset) + ErrorAndLocation(number, location) +
                          PString(FrameTail) + PString(FrameEdge));
  // The right side first, then back to column 1 for the text, which may run over it.
  pc::runtime::write_output(PadLeft(PString(FrameEdge), FrameWidth) + "\r");
  pc::runtime::write_line(PString(FrameEdge) + PString(FrameInset) + errorText);
  pc::runtime::write_line(fullRow);
}

}  // namespace

void WriteNoReportFile() { ReportFileWritten = false; }

PString HexWord(uint16_t value) {
  PString text(4, '0');
  for (int digit = 3; digit >= 0; --digit) {
    text[static_cast<size_t>(digit)] = HexDigits[value & 0x0F];
    value = static_cast<uint16_t>(value >> 4);
  }
  return text;
}

PString ReportDateText(const pc::dos::Date& date) {
  return PString(pc::dos::day_name(date.day_of_week)) + " " + PString(pc::dos::month_name(date.month)) + " " +
         LongToStr(date.day) + ", " + LongToStr(date.year);
}

PString ReportTimeText(const pc::dos::Time& time) {
  PString hour;
  PString suffix;
  if (time.hour >= 12) {
    const uint8_t clockHour = time.hour > 12 ? static_cast<uint8_t>(time.hour - 12) : time.hour;
    hour = PadLeft(LongToStr(clockHour), 2);
    suffix = " p.m.";
  } else {
    hour = time.hour == 0 ? PString("12") : LongToStr(time.hour);
    suffix = " a.m.";
  }
  return hour + ":" + FormatLong(TwoDigitsPicture, time.minute) + ":" + FormatLong(TwoDigitsPicture, time.second) + suffix;
}

PString ReportDateText() { return ReportDateText(pc::dos::get_date()); }
PString ReportTimeText() { return ReportTimeText(pc::dos::get_time()); }

std::vector<PString> ReportLines(const PString& programName, const PString& dateText, const PString& timeText,
                                 uint16_t number, pc::runtime::CodeLocation location) {
  return {
      "",
      programName + " encountered an error on",
      dateText + " at " + timeText + "  Please report the following:",
      PString(ReportRuleWidth, '='),
      "",
      PString(Indent) + ErrorAndLocation(number, location),
      PString(Indent) + RuntimeErrorText(static_cast<int16_t>(number)),
      "",
      PString(ReportRuleWidth, '-'),
  };
}

void InstallErrorReport() {
  SavedExitProc = pc::runtime::exit_proc;
  pc::runtime::exit_proc = RuntimeErrorReport;
}

void RuntimeErrorReport() {
  pc::runtime::exit_proc = SavedExitProc;
  const pc::runtime::CodeLocation location = pc::runtime::error_location;
  if (location.is_null()) return;  // an ordinary end leaves no trace
  const uint16_t number = pc::runtime::exit_code;

  pc::bios::video::keep_screen_text();  // the result lines stay in the text, before the frame
  ClearConsoleWindow();
  RestoreVideoState();
  AppendReport(ReportLines(ProgramName(), ReportDateText(), ReportTimeText(), number, location));
  WriteFramedMessage(number, location);
  pc::runtime::write_error_line(ErrorAndLocation(number, location, 0) + ": " +
                                RuntimeErrorText(static_cast<int16_t>(number)));
  pc::runtime::error_location = {};  // reported: the run-time support adds no line of its own
  SetNormalCursor();
}

}  // namespace vnl
