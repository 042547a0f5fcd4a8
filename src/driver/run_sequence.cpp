// The run sequence: start-up order, the run, loading the comment, the batch and the fatal
// stops.
#include "driver/run_sequence.h"

#include <string>
#include <string_view>

#include "archive/archive_comment.h"
#include "archive/archive_journal.h"
#include "archive/zip_records.h"
#include "driver/archive_masks.h"
#include "driver/error_words.h"
#include "driver/progress_marker.h"
#include "driver/results_panel.h"
#include "driver/run_screens.h"
#include "driver/run_timer.h"
#include "driver/screen_layout.h"
#include "driver/settings.h"
#include "driver/switch_store.h"
#include "driver/undo_run.h"
#include "driver/usage_text.h"
#include "failure/error_report.h"
#include "pc/dos_files.h"
#include "pc/dos_search.h"
#include "pc/runtime.h"
#include "run/run_calls.h"
#include "screen/console.h"
#include "screen/screen_geometry.h"
#include "screen/screen_writing.h"
#include "screen/text_colours.h"

namespace vnl {

PString CurrentArchiveName;
PString CurrentArchiveMask;
PString CommentFileNamedBy;

namespace {

constexpr uint8_t EscapeKey = 27;
constexpr char HelpOption[] = "--help";
constexpr char VersionOption[] = "--version";
constexpr char VersionLine[] = "vnl 1.0\n";
constexpr uint16_t AnsweredExitCode = 0;  // --help and --version, as GNU tools end
constexpr uint16_t UnknownOptionExitCode = 1;
constexpr uint16_t FailedArchivesExitCode = 2;  // --fail: no other way out gives it
// A fatal stop's message stands one row below the banner, the cursor a row below that.
constexpr uint8_t FatalMessageRow = layout::PanelTop + 1;
constexpr uint8_t FatalCursorRow = FatalMessageRow + 2;
// The longest comment behind which libarchive still finds the end record: it searches the
// last 16 KiB of a file, never its first byte.
constexpr uint16_t LibarchiveLongestComment = 16 * 1024 - EndRecordSize - 1;

PString NoArchivesMessage(const PString& mask) {
  const PString shown = ControlsAsUnknown(NameOnScreen(mask));
  if (mask.rfind("*.", 0) == 0) return "Nothing to do.  Don't see any ." + JustExtension(shown) + " files!";
  if (mask.find('*') != PString::npos) return "Nothing to do.  Don't see any " + shown + " files!";
  return "Nothing to do.  Don't see " + shown + "!";
}

PString FatalMessage(FatalKind kind) {
  switch (kind) {
    case FatalKind::NoArchives: return NoArchivesMessage(Settings.FileMask);
    case FatalKind::CommentUnreadable:
      return "Unable to read ZIP Comment File " + ControlsAsUnknown(NameOnScreen(Settings.CommentFilePath)) + "!";
    case FatalKind::NothingToUndo: return "Nothing to undo.  No run over this directory is kept!";
    case FatalKind::DateNotSet: break;
  }
  return "Unable to set ZIP Date/Time!";
}

}  // namespace

void ShowProgressText() {
  // Built in one buffer, since it is written for every archive. The lead text changes only
  // with the mode, so it is kept from one archive to the next.
  static PString text;
  static int shownLead = -1;
  static constexpr std::string_view Leads[] = {"Commenting File ", "Stripping File ", "Restoring File "};
  const int lead = Options.Undo ? 2 : Settings.StripMode ? 1 : 0;
  if (lead == shownLead) {
    text.resize(Leads[lead].size());
  } else {
    text.assign(Leads[lead]);
    shownLead = lead;
  }
  text += CountToStr(Counters.FilesProcessed);
  text += " of ";
  text += Settings.TotalText;
  PutTextCentred(Geometry.Rows, colour::Blue, colour::LightGrey, text);
}

bool EscapePressed() {
  if (!KeyWaiting()) return false;
  return (ReadBiosKey() & 0xFF) == EscapeKey;
}

PString ArchivePathFor(const PString& fileMask, const PString& foundName) {
  const size_t kept = DirectoryPartLength(fileMask);
  if (kept == 0) return foundName;
  PString path;
  path.reserve(kept + foundName.size());
  path.append(fileMask, 0, kept).append(foundName);
  return path;
}

void StartUp() {
  InstallRunCalls(StepProgress, FatalError);
  InitTextUtilities();
  StartRunTimer();
  StartSwitchStore();
  ConsoleBaseStartup();
  StartScreenGeometry();
  SaveVideoState();
  InstallErrorReport();
  if (Options.DryRun) WriteNoReportFile();
  ConsoleTakeover();
  StartScreenWriting();
}

void RunProgram() {
  ClearScreen();
  SavedCursorShape = ReadCursorShape();
  HideCursor();
  DrawBanner();
  if (!LongOption().empty()) ShowHelp(UnknownOptionExitCode);  // its lines went out at start
  if (SwitchPresent("/?") || SwitchPresent("/H")) ShowHelp();
  LoadSettings();
  RunStartTicks = ReadTicks();
  if (Options.Undo) {
    RunUndoBatch();
  } else {
    if (!Settings.StripMode) LoadComment();
    RunBatch();
  }
  SyncWrittenFiles();
  CloseRunJournals();  // what the run journaled is on the disk before it says Done!
  ShowRunTime();
  ShowSummary();
  pc::runtime::halt(Options.FailExit && Counters.ErrorsDetected > 0 ? FailedArchivesExitCode : 0);
}

void LoadComment() {
  // What is stamped into every archive is trusted as settings are: a file a stranger could
  // have written, or put in the way through a link, is one that cannot be read. Looked up
  // by the spelling the settings gave it, before the upper-cased one.
  pc::dos::File file;
  const bool spelled = UpperCaseStr(Settings.CommentFileSpelling) == Settings.CommentFilePath;
  const PString& name = spelled ? Settings.CommentFileSpelling : Settings.CommentFilePath;
  if (!pc::dos::open_settings_file(file, name)) CommentUnreadable(name, ErrorWords(pc::dos::io_result()));
  const int64_t size = pc::dos::file_size(file);
  if (const uint16_t code = pc::dos::io_result(); code != 0) CommentUnreadable(name, ErrorWords(code));
  if (size > LargestComment) CommentUnreadable(name, "larger than 65,535 bytes");
  Comment.Length = static_cast<uint16_t>(size & 0xFFFF);
  Comment.Data = static_cast<uint8_t*>(pc::runtime::get_mem(Comment.Length));
  const uint32_t got = pc::dos::read_block(file, Comment.Data, Comment.Length);
  pc::dos::close_file(file);
  pc::dos::io_result();
  // A file that gives less than its size (under /sys, or cut while we read) would stamp
  // bytes never read, or a comment cut anywhere, into every archive.
  if (got != Comment.Length) CommentUnreadable(name, "it gave fewer bytes than its size");
  if (HoldsEndSignature(Comment.Data, Comment.Length)) CommentUnreadable(name, "it holds a ZIP end-record signature");
  // The format allows the longer comment, and it is stamped; but libarchive's seekable
  // reader looks for the end record only in an archive's last 16 KiB, and whoever reads the
  // archives with it should hear of that once.
  if (Comment.Length > LibarchiveLongestComment)
    pc::runtime::write_error_line("the comment is longer than " + std::to_string(LibarchiveLongestComment) +
                                  " bytes: libarchive's seekable reader will not find the stamped archives' "
                                  "directory");
}

void CommentUnreadable(const PString& name, const char* reason) {
  // Where it looked, why that name, and why not: the DOS name on screen says none of it.
  pc::runtime::write_error_line(ControlsAsUnknown(pc::dos::expand_path(name)) +
                                ": comment file (" + CommentFileNamedBy + "): " + reason);
  FatalError(FatalKind::CommentUnreadable);
}

// The date an archive had before the rewrite: the rewrite takes it from its open; only for
// an archive it could not open is the directory asked.
void TakeDirectoryDate(pc::dos::SearchRec& search) {
  if (Dates.DirectoryDateTaken) return;
  Dates.DirectoryDate = pc::dos::look_at_match(search) == 0 ? search.entry.time : 0;
}

void RunBatch() {
  ArchiveWalk walk;
  if (!FirstArchive(walk)) FatalError(FatalKind::NoArchives);
  // The mask and its directory part change only from one mask's matches to the next's.
  size_t maskTaken = walk.Mask + 1;
  size_t maskDirectory = 0;
  do {
    const pc::dos::DirectoryEntry& entry = walk.Search.entry;
    ShowProgressText();
    Dates.DirectoryDate = entry.time;
    Dates.DirectoryDateTaken = false;
    CurrentArchiveName = entry.name;
    if (walk.Mask != maskTaken) {
      maskTaken = walk.Mask;
      CurrentArchiveMask = WalkMask(walk);
      maskDirectory = DirectoryPartLength(CurrentArchiveMask);
    }
    // A mask without a directory part (the usual "*.ZIP") names the match itself.
    PString joined;
    const PString& path = maskDirectory == 0 ? entry.name : (joined = ArchivePathFor(CurrentArchiveMask, entry.name));
    ArchiveFailure = FailureReason::None;
    const int16_t result = RewriteArchiveComment(path);
    TakeDirectoryDate(walk.Search);
    AddResult(result == 0 ? Outcome::Commented : Outcome::Failed);
    if (EscapePressed()) break;
  } while (NextArchive(walk));
}

void SyncWrittenFiles() {
  // Done! means on the device: one sync for each file system the batch changed files on.
  pc::dos::disk_reset();
  if (pc::dos::io_result() != pc::dos::error::None)
    pc::runtime::write_error_line("vnl: the changes may not have reached the disk: input or output error");
}

void AnswerLongOption() {
  const PString option = LongOption();
  if (option.empty()) return;
  if (option == VersionOption || option == HelpOption) {
    pc::runtime::write_output(option == VersionOption ? VersionLine : UsageText);
    pc::runtime::halt(AnsweredExitCode);
  }
  // Said whatever the screen is: the help screen alone tells cron nothing.
  pc::runtime::write_notice_line("vnl: unrecognized option '" + ControlsAsUnknown(NameOnScreen(option)) + "'");
  pc::runtime::write_notice_line("Try 'vnl --help' for more information.");
}

void FatalError(FatalKind kind) {
  const PString message = FatalMessage(kind);
  pc::runtime::write_error_line(message);
  KeepPanelLines();
  ClearBlock(1, layout::PanelTop, Geometry.Columns, Geometry.Rows, colour::White, colour::Black);
  PutText(1, FatalMessageRow, colour::LightRed, colour::DarkGrey, message);
  SetCursorShape(SavedCursorShape);
  PlaceCursor(1, FatalCursorRow);
  pc::runtime::write_line("\x07");
  pc::runtime::halt(FatalExitCode);
}

}  // namespace vnl
