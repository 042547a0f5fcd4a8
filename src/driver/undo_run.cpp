// The undo run: each mask's directory's journal read, the newest run not yet put back
// chosen, each of its archives put back where it still ends as the run left it.
#include "driver/undo_run.h"

#include <string_view>
#include <vector>

#include "archive/archive_journal.h"
#include "archive/archive_undo.h"
#include "driver/progress_marker.h"
#include "driver/results_panel.h"
#include "driver/run_sequence.h"
#include "driver/screen_layout.h"
#include "pc/runtime.h"
#include "run/run_records.h"
#include "screen/screen_geometry.h"
#include "screen/screen_writing.h"

namespace vnl {
namespace {

constexpr uint8_t EscapeKey = 27;
constexpr uint8_t UndoNoteForeground = colour::Blinking | colour::LightRed;
constexpr char UndoNote[] = "Undoing . . . ";
constexpr char UndoPolicy[] = "Date = Restored";  // as wide as the widest date policy text
constexpr char ProgressLead[] = "Restoring File ";

// One directory's run to put back.
struct UndoWork {
  DirectoryJournal Journal;
  JournalRun Run;
  std::vector<const JournalEntry*> Entries;
};

bool Withdrawn(const JournalContents& contents, const JournalEntry& entry) {
  for (const JournalEntry& mark : contents.Withdrawn)
    if (mark.Run == entry.Run && mark.Device == entry.Device && mark.Inode == entry.Inode) return true;
  return false;
}

bool Undone(const JournalContents& contents, uint64_t run) {
  for (const uint64_t number : contents.Undone)
    if (number == run) return true;
  return false;
}

// The newest run of the journal not yet put back that changed an archive; false if none.
bool ChooseRun(UndoWork& work) {
  const JournalContents& contents = work.Journal.Contents;
  for (auto run = contents.Runs.rbegin(); run != contents.Runs.rend(); ++run) {
    if (Undone(contents, run->Number)) continue;
    work.Entries.clear();
    for (const JournalEntry& entry : contents.Entries)
      if (entry.Run == run->Number && !Withdrawn(contents, entry)) work.Entries.push_back(&entry);
    if (work.Entries.empty()) continue;
    work.Run = *run;
    return true;
  }
  return false;
}

// Each mask's directory once, in the order of the masks.
std::vector<PString> DirectoryParts() {
  std::vector<PString> parts;
  for (const PString& mask : Settings.FileMasks) {
    const PString part = DirectoryPartOf(mask);
    bool seen = false;
    for (const PString& known : parts) seen = seen || known == part;
    if (!seen) parts.push_back(part);
  }
  return parts;
}

std::vector<UndoWork> FindWork() {
  std::vector<UndoWork> found;
  for (const PString& part : DirectoryParts()) {
    UndoWork work;
    PString problem;
    if (!ReadDirectoryJournal(part, work.Journal, problem)) {
      if (!problem.empty())
        pc::runtime::write_error_line(ControlsAsUnknown(work.Journal.StateDirectory + work.Journal.FileName) + ": " +
                                      problem);
      continue;
    }
    if (ChooseRun(work)) found.push_back(std::move(work));
  }
  return found;
}

void ShowUndoText(ArchiveCount done) {
  PString text = ProgressLead;
  text += CountToStr(done);
  text += " of ";
  text += Settings.TotalText;
  PutTextCentred(Geometry.Rows, colour::Blue, colour::LightGrey, text);
}

void ShowUndoPolicy() {
  const uint8_t column = static_cast<uint8_t>(Geometry.Columns - std::string_view(UndoPolicy).size() + 1);
  PutText(column, Geometry.Rows, colour::Black, colour::LightGrey, UndoPolicy);
}

bool EscapePressed() { return KeyWaiting() && (ReadBiosKey() & 0xFF) == EscapeKey; }

// One archive put back, or left alone and named on standard error with the reason.
void PutBackOne(const UndoWork& work, const JournalEntry& entry) {
  ShowUndoText(Counters.FilesProcessed);
  CurrentArchiveName = entry.Name;
  CurrentArchiveMask = work.Journal.DirectoryPart;
  Dates.DirectoryDate = 0;
  Dates.DirectoryDateTaken = false;
  const PString path = work.Journal.DirectoryPart + entry.Name;
  const int16_t result = PutBackArchiveEnd(path, entry, work.Run);
  if (result != 0)
    pc::runtime::write_error_line(ControlsAsUnknown(path) + ": " + FailureReasonText(ArchiveFailure));
  AddResult(result == 0 ? Outcome::Restored : Outcome::Failed);
}

}  // namespace

void RunUndoBatch() {
  PutTextCentred(layout::BarRow, UndoNoteForeground, layout::BannerBackground, UndoNote);
  Settings.DateMode = DateMode::Original;  // the lines of archives left alone say their date stays
  ShowUndoPolicy();
  std::vector<UndoWork> work = FindWork();
  ArchiveCount total = 0;
  for (const UndoWork& run : work) total += run.Entries.size();
  if (total == 0) FatalError(FatalKind::NothingToUndo);
  Settings.TotalText = CountInField(total, MaxTotalDigits);
  bool stopped = false;
  for (const UndoWork& run : work) {
    for (const JournalEntry* entry : run.Entries) {
      PutBackOne(run, *entry);
      if ((stopped = EscapePressed())) break;
    }
    // Put back as far as it went: the next undo goes to the run before it. An undo stopped
    // half-way leaves the run to the next one, which finds the archives already back.
    if (!stopped && !Options.DryRun && !MarkDirectoryJournal(run.Journal, JournalKind::Undone, run.Run.Number))
      pc::runtime::write_error_line(ControlsAsUnknown(run.Journal.StateDirectory + run.Journal.FileName) +
                                    ": the undo could not be noted in the journal");
    if (stopped) break;
  }
}

}  // namespace vnl
