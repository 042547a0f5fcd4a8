// The run sequence: start-up order, the run, loading the comment, the batch and the fatal
// stops.
#include "driver/run_sequence.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "archive/archive_comment.h"
#include "archive/zip_records.h"
#include "driver/results_panel.h"
#include "driver/run_screens.h"
#include "driver/run_timer.h"
#include "driver/settings.h"
#include "driver/switch_store.h"
#include "failure/error_report.h"
#include "pc/dos_files.h"
#include "pc/dos_search.h"
#include "pc/runtime.h"
#include "screen/console.h"
#include "screen/screen_geometry.h"
#include "screen/screen_writing.h"

namespace vnl {

PString CurrentArchiveName;

namespace {

constexpr uint8_t ArchiveAttribute = pc::dos::attribute::Archive;
constexpr uint8_t EscapeKey = 27;
constexpr uint32_t LargestComment = 0xFFFF;  // the end record's comment length is 16 bits

PString NoArchivesMessage(const PString& mask) {
  const PString shown = HostNameToScreen(mask);
  if (mask.rfind("*.", 0) == 0) return "Nothing to do.  Don't see any ." + JustExtension(shown) + " files!";
  if (mask.find('*') != PString::npos) return "Nothing to do.  Don't see any " + shown + " files!";
  return "Nothing to do.  Don't see " + shown + "!";
}

PString FatalMessage(FatalKind kind) {
  switch (kind) {
    case FatalKind::NoArchives:
      return NoArchivesMessage(Settings.FileMask);
    case FatalKind::CommentUnreadable:
      return "Unable to read ZIP Comment File " + HostNameToScreen(Settings.CommentFilePath) + "!";
    case FatalKind::DateNotSet:
      break;
  }
  return "Unable to set ZIP Date/Time!";
}

// A comment holding the end record's signature would make every reader, and the next run,
// take the comment for the archive's end. The comment length stands in front of the
// comment, so its two bytes and the comment's first ones must not spell it either.
bool HoldsEndSignature(const uint8_t* data, uint16_t length) {
  const uint8_t* end = data + length;
  if (std::search(data, end, EndRecordSignature.begin(), EndRecordSignature.end()) != end) return true;
  std::array<uint8_t, 2 + EndRecordSignature.size() - 1> lead{static_cast<uint8_t>(length & 0xFF),
                                                              static_cast<uint8_t>(length >> 8)};
  const size_t led = 2 + std::min<size_t>(length, lead.size() - 2);
  std::copy(data, data + (led - 2), lead.begin() + 2);
  return std::search(lead.begin(), lead.begin() + led, EndRecordSignature.begin(), EndRecordSignature.end()) !=
         lead.begin() + led;
}

void ShowProgressText() {
  const PString text = PString(Settings.StripMode ? "Stripping File " : "Commenting File ") +
                       LongToStr(Counters.FilesProcessed) + " of " + Settings.TotalText;
  PutTextCentred(Geometry.Rows, 1, 7, text);
}

// One waiting key is taken per archive; ESC ends the batch.
bool EscapePressed() {
  if (!KeyWaiting()) return false;
  return (ReadBiosKey() & 0xFF) == EscapeKey;
}

}  // namespace

PString ArchivePathFor(const PString& fileMask, const PString& foundName) {
  const size_t cut = fileMask.find_last_of("\\/:");
  if (cut == PString::npos) return foundName;
  return fileMask.substr(0, cut + 1) + foundName;
}

void StartUp() {
  InitTextUtilities();
  StartRunTimer();
  StartSwitchStore();
  ConsoleBaseStartup();
  StartScreenGeometry();
  SaveVideoState();
  InstallErrorReport();
  ConsoleTakeover();
  StartScreenWriting();
}

void RunProgram() {
  ClearScreen();
  SavedCursorShape = ReadCursorShape();
  HideCursor();
  DrawBanner();
  if (SwitchPresent("/?") || SwitchPresent("/H")) ShowHelp();
  LoadSettings();
  RunStartTicks = ReadTicks();
  if (!Settings.StripMode) LoadComment();
  RunBatch();
  ShowRunTime();
  ShowSummary();
  pc::runtime::halt(0);
}

void LoadComment() {
  pc::dos::SearchRec search;
  if (pc::dos::find_first(Settings.CommentFilePath, ArchiveAttribute, search) != 0)
    FatalError(FatalKind::CommentUnreadable);
  if (search.entry.size > LargestComment) FatalError(FatalKind::CommentUnreadable);
  Comment.Length = static_cast<uint16_t>(search.entry.size & 0xFFFF);

  pc::dos::File file;
  if (!pc::dos::open_file(file, Settings.CommentFilePath, pc::dos::OpenMode::ReadWrite)) {
    pc::dos::io_result();
    FatalError(FatalKind::CommentUnreadable);
  }
  Comment.Data = static_cast<uint8_t*>(pc::runtime::get_mem(Comment.Length));
  pc::dos::read_block(file, Comment.Data, Comment.Length);
  pc::dos::close_file(file);
  pc::dos::io_result();
  if (HoldsEndSignature(Comment.Data, Comment.Length)) FatalError(FatalKind::CommentUnreadable);
}

void RunBatch() {
  pc::dos::SearchRec search;
  if (pc::dos::find_first(Settings.FileMask, ArchiveAttribute, search) != 0) FatalError(FatalKind::NoArchives);
  do {
    ShowProgressText();
    Dates.DirectoryDate = search.entry.time;
    CurrentArchiveName = search.entry.name;
    const int16_t result = RewriteArchiveComment(ArchivePathFor(Settings.FileMask, search.entry.name));
    AddResult(result == 0 ? Outcome::Commented : Outcome::Failed);
    if (EscapePressed()) break;
  } while (pc::dos::find_next(search) == 0);
}

void FatalError(FatalKind kind) {
  ClearBlock(1, 5, Geometry.Columns, Geometry.Rows, 15, 0);
  PutText(1, 6, 12, 8, FatalMessage(kind));
  SetCursorShape(SavedCursorShape);
  PlaceCursor(1, 8);
  pc::runtime::write_line("\x07");
  pc::runtime::halt(1);
}

}  // namespace vnl
