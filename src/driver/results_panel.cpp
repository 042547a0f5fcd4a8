// The results panel: one colour-marked line per archive, scrolling once full, the closing
// error summary, and the error log VNL.LOG in the program's home.
#include "driver/results_panel.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "archive/date_time_text.h"
#include "driver/error_words.h"
#include "driver/run_sequence.h"
#include "driver/screen_layout.h"
#include "pc/bios_video.h"
#include "pc/dos_files.h"
#include "pc/dos_system.h"
#include "pc/runtime.h"
#include "pc/text_files.h"
#include "run/run_records.h"
#include "screen/console.h"
#include "screen/screen_geometry.h"
#include "screen/screen_writing.h"

namespace vnl {

ResultsPanel Panel;
MarkColour MarkColours[8];
PString LogWrittenTo;

namespace {

constexpr char Marker = '^';  // switches to the next colour entry
using layout::PanelTop;
constexpr size_t MaxPanelLine = 100;    // a slot is a PString of 100 characters
constexpr size_t MaxLinePart = 79;      // the line behind the name, cut as it grows
constexpr uint8_t NameField = 13;       // the name filled with "-" to this width
constexpr size_t MaxShownName = 12;     // longer names show 11 characters and "~"
constexpr uint8_t SummaryIndent = 15;   // blanks in front of the error count
constexpr uint8_t LastColourEntry = 7;  // further markers keep this entry's colours
constexpr char LogFileName[] = "VNL.LOG";
constexpr char DryRunNote[] = "  Dry run: nothing was changed.";  // a dry run writes no log to point to

constexpr char CommentedHead[] = ">^ Commented! ^^------------> ^";
constexpr char FailedHead[] = ">^^ Error Commenting! ^-----> ^";
constexpr char DateLink[] = "^ => ^";

// The name as the line shows it, written into the line's own room.
void AssignShownName(PString& line, const PString& archiveName) {
  line = NameOnScreen(archiveName);
  ShowControlsAsUnknown(line);
  if (line.size() <= MaxShownName) return;
  line.resize(MaxShownName - 1);
  line += '~';
}

void AppendAfterText(PString& line) {
  switch (Settings.DateMode) {
    case DateMode::Latest: AppendDosDateTimeText(line, Dates.LatestMember); return;
    case DateMode::Original: line += "Ok!"; return;
    case DateMode::Current: break;
  }
  line += FormatToday("mm/dd/yy  ") + FormatNow("hh:mm te");
}

// Columns each slot's line covers on screen, as ShownWidth measured it.
std::vector<size_t> SlotWidths;

// Lines in a row, up to the newest, as wide as each other: a scroll moves the rows up as a
// block only when the lines that move up are, and every line is measured once, when added.
struct WidthRun {
  size_t Width = 0;
  size_t Length = 0;
};
WidthRun NewestRun;  // ending at the newest line
WidthRun RunBefore;  // ending at the line before it

size_t ShownWidth(const PString& line);

size_t SlotCount() { return size_t{Panel.Capacity} + 1; }

// The slot shown on a panel row, 0 the top one: the slots form a ring from Panel.First.
size_t SlotOnRow(size_t shown) { return (Panel.First + shown) % Panel.Lines.size(); }

// The slot for a new line: the next free one, or, after scrolling up by one, the one whose
// line scrolled out (its text's room is used again).
size_t NextSlot() {
  if (Panel.Lines.size() != SlotCount()) Panel.Lines.resize(SlotCount());
  if (SlotWidths.size() != SlotCount()) SlotWidths.resize(SlotCount());
  if (Counters.FilesProcessed <= Panel.Capacity) return SlotOnRow(Counters.FilesProcessed);
  Panel.First = SlotOnRow(1);
  return SlotOnRow(Panel.Capacity);
}

// A slot given a new line is measured anew.
void Measure(size_t slot) {
  const size_t width = ShownWidth(Panel.Lines[slot]);
  SlotWidths[slot] = width;
  RunBefore = NewestRun;
  NewestRun = NewestRun.Length > 0 && NewestRun.Width == width ? WidthRun{width, NewestRun.Length + 1}
                                                               : WidthRun{width, 1};
}

bool PanelFull() { return Counters.FilesProcessed > Panel.Capacity; }

void UseMarkColour(uint8_t entry) {
  SetForeground(MarkColours[entry].Foreground);
  SetBackground(MarkColours[entry].Background);
}

void WriteSegment(std::string_view piece) {
  if (!piece.empty()) pc::runtime::write_output(piece);
}

// Columns a line covers on screen: the markers are not written.
size_t ShownWidth(const PString& line) {
  // The markers are found with memchr: every line added is measured.
  size_t markers = 0;
  const char* const end = line.data() + line.size();
  for (const char* at = line.data(); (at = static_cast<const char*>(std::memchr(at, Marker, end - at))) != nullptr;
       ++at)
    ++markers;
  return line.size() - markers;
}

void DrawRow(size_t shown) {
  WriteMarked(1, static_cast<uint8_t>(PanelTop + shown), Marker, Panel.Lines[SlotOnRow(shown)]);
}

// After a scroll every row shows the line of the slot below it. When the lines that moved
// up are all as wide as each other and the new one covers them, moving those columns up
// one row gives exactly the picture of a full redraw, for the cost of one row.
void ShowScrolledPanel() {
  const size_t width = SlotWidths[SlotOnRow(0)];
  const bool movedUpAlike = Panel.Capacity == 0 || RunBefore.Length >= Panel.Capacity;
  const bool sameWidths = width > 0 && width <= Geometry.Columns && NewestRun.Width >= width && movedUpAlike;
  if (!sameWidths) {
    RedrawPanel();
    return;
  }
  pc::bios::video::scroll_up(1, ComposeAttribute(MarkColours[0].Foreground, MarkColours[0].Background), PanelTop - 1, 0,
                             static_cast<uint8_t>(PanelTop - 1 + Panel.Capacity), static_cast<uint8_t>(width - 1));
  DrawRow(Panel.Capacity);
}

// Only what changed is drawn: the new line, or the scroll and the new bottom line. A
// Ctrl-Break waiting to be acted on is met where the full redraw meets it: at its first
// console write, the top row's first segment, so the new line is never shown.
void ShowAddedLine(bool scrolled) {
  if (scrolled) pc::bios::video::keep_scrolled_row(PanelTop - 1, PanelTop - 1);
  if (BreakWaiting()) {
    RedrawPanel();
  } else if (scrolled) {
    ShowScrolledPanel();
  } else {
    DrawRow(Counters.FilesProcessed);
  }
}

// The text behind the name: what ResultLine gives, built into the line's own room.
void BuildResultLine(PString& line, Outcome outcome, const PString& archiveName) {
  AssignShownName(line, archiveName);
  if (line.size() < NameField) line.append(NameField - line.size(), '-');
  const size_t partStart = line.size();
  const auto cutPart = [&line, partStart] {
    if (line.size() - partStart > MaxLinePart) line.resize(partStart + MaxLinePart);
  };
  line += outcome == Outcome::Commented ? CommentedHead : FailedHead;
  AppendDosDateTimeText(line, Dates.DirectoryDate);
  line += DateLink;
  cutPart();
  AppendAfterText(line);
  cutPart();
  if (line.size() > MaxPanelLine) line.resize(MaxPanelLine);
}

// Created only where no name stands, and once more added to when another run created it
// in between: a link in the log's place is a log that cannot be opened. Gives 0, or the
// failure of the create (the one that says why, a missing log being no failure).
uint16_t OpenLog(pc::runtime::TextFile& log, const PString& path) {
  if (pc::runtime::append_text(log, path)) return 0;
  pc::dos::io_result();
  if (pc::runtime::create_new_text(log, path)) return 0;
  const uint16_t created = pc::dos::io_result();
  if (pc::runtime::append_text(log, path)) return 0;
  pc::dos::io_result();
  return created;
}

// The attributes UseMarkColour sets, entry by entry: worked out again only when the mark
// colours are no longer those they were worked out from.
std::span<const uint8_t> MarkAttributes() {
  static MarkColour workedOutFrom[std::size(MarkColours)];
  static std::array<uint8_t, std::size(MarkColours)> attributes;
  static bool workedOut = false;
  if (!workedOut || std::memcmp(workedOutFrom, MarkColours, sizeof MarkColours) != 0) {
    for (size_t entry = 0; entry < attributes.size(); ++entry)
      attributes[entry] = ColourAttribute(MarkColours[entry].Foreground, MarkColours[entry].Background);
    std::memcpy(workedOutFrom, MarkColours, sizeof MarkColours);
    workedOut = true;
  }
  return attributes;
}

}  // namespace

void SetPanelCapacity(uint8_t capacity) {
  Panel.Capacity = capacity;
  Panel.First = 0;
  Panel.Lines.assign(SlotCount(), PString());
  SlotWidths.assign(SlotCount(), 0);
  NewestRun = WidthRun{};
  RunBefore = WidthRun{};
}

PString ResultLine(Outcome outcome, const PString& archiveName) {
  PString line;
  BuildResultLine(line, outcome, archiveName);
  return line;
}

PString SummaryLine() {
  const ArchiveCount errors = Counters.ErrorsDetected;
  PString line =
      PadLeft("", SummaryIndent) + CountToStr(errors) + " " + (errors == 1 ? "error" : "errors") + " detected.";
  if (Options.DryRun) {
    line += DryRunNote;
  } else if (errors > 0 && !LogWrittenTo.empty()) {
    line += CutTo("  See " + ControlsAsUnknown(NameOnScreen(LogWrittenTo)), MaxLinePart);
  }
  return CutTo(line, MaxPanelLine);
}

void AddResult(Outcome outcome) {
  if (outcome == Outcome::Failed) {
    ++Counters.ErrorsDetected;
    LogFailure(CurrentArchiveName);
  }
  const bool scrolls = PanelFull();
  const size_t slot = NextSlot();
  BuildResultLine(Panel.Lines[slot], outcome, CurrentArchiveName);
  Measure(slot);
  ShowAddedLine(scrolls);
  ++Counters.FilesProcessed;
}

void AddSummaryLine() {
  const bool scrolls = PanelFull();
  const size_t slot = NextSlot();
  // A scrolled-in summary wipes the whole row.
  Panel.Lines[slot] = scrolls ? PadRight(SummaryLine(), StandardColumns) : SummaryLine();
  Measure(slot);
  ShowAddedLine(scrolls);
}

void KeepPanelLines() {
  const size_t shown = std::min<size_t>(Counters.FilesProcessed, size_t{Panel.Capacity} + 1);
  for (size_t slot = 0; slot < shown; ++slot)
    pc::bios::video::keep_scrolled_row(static_cast<uint8_t>(PanelTop - 1 + slot), PanelTop - 1);
}

void RedrawPanel() {
  for (size_t shown = 0; shown < Panel.Lines.size() && shown <= Panel.Capacity; ++shown) DrawRow(shown);
}

void WriteMarked(uint8_t column, uint8_t row, char marker, const PString& text) {
  // A line whose cells fit in their row is written in one pass. It leaves the same
  // picture, cursor and CRT controller as the general path below.
  if (WriteMarkedKeepingCursor(column, row, text, marker, MarkAttributes())) return;
  const uint8_t keptAttribute = Console.CurrentAttribute;
  const uint8_t keptColumn = CursorColumn();
  const uint8_t keptRow = CursorRow();

  UseMarkColour(0);
  MoveTo(column, row);
  std::string_view rest = text;
  uint8_t entry = 1;
  for (size_t at = rest.find(marker); at != std::string_view::npos; at = rest.find(marker)) {
    WriteSegment(rest.substr(0, at));
    rest.remove_prefix(at + 1);
    UseMarkColour(entry);
    if (entry < LastColourEntry) ++entry;
  }
  WriteSegment(rest);

  Console.CurrentAttribute = keptAttribute;
  MoveTo(keptColumn, keptRow);
}

void SetMarkColour(uint8_t entry, uint8_t foreground, uint8_t background) {
  if (entry > LastColourEntry) return;
  MarkColours[entry] = MarkColour{foreground, background};
}

PString LogLine(const PString& archiveName) {
  return FormatToday("mm/dd/yy ") + FormatNow("hh:mmt") + " - error commenting " +
         ControlsAsUnknown(pc::dos::expand_path(ArchivePathFor(CurrentArchiveMask, archiveName)));
}

// Whoever runs it unattended hears which archive failed and why, as "PATH: REASON".
PString ErrorLine(const PString& archiveName) {
  return ControlsAsUnknown(pc::dos::expand_path(ArchivePathFor(CurrentArchiveMask, archiveName))) + ": " +
         FailureReasonText(ArchiveFailure);
}

void LogFailure(const PString& archiveName) {
  const PString line = LogLine(archiveName);
  pc::runtime::write_error_line(ErrorLine(archiveName));
  if (Options.DryRun) return;  // a dry run writes no log
  const PString home = pc::dos::prepare_program_home(Settings.HomeDir);
  if (home.empty()) {
    LogUnwritable(Settings.HomeDir.empty() ? PString(LogFileName) : Settings.HomeDir + LogFileName,
                  Settings.HomeDir.empty() ? "no home directory to keep it in (set VNL_HOME)"
                                           : "its directory cannot be made");
    return;
  }
  const PString path = home + LogFileName;
  pc::runtime::TextFile log;
  if (const uint16_t code = OpenLog(log, path); code != 0) {
    LogUnwritable(path, ErrorWords(code));  // the panel still shows the failure
    return;
  }
  pc::runtime::write_text_line(log, line);
  // Failures are few: each line is on the device before the run goes on, so a crash
  // leaves whole lines only.
  pc::runtime::commit_text(log);
  pc::runtime::close_text(log);
  if (const uint16_t code = pc::dos::io_result(); code != 0) {
    LogUnwritable(path, ErrorWords(code));  // the line is lost, nothing more
    return;
  }
  LogWrittenTo = path;  // the summary names only a file it wrote
}

void LogUnwritable(const PString& path, const char* reason) {
  // Said once a run: a full disk would otherwise say it for every failed archive.
  static bool said = false;
  if (said) return;
  said = true;
  const PString shown = path.find_first_of("/\\:") == PString::npos ? path : pc::dos::expand_path(path);
  pc::runtime::write_error_line(ControlsAsUnknown(shown) + ": the log cannot be written: " + reason);
}

}  // namespace vnl
