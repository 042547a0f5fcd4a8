// The undo run: each mask's directory's journal read, the newest run not yet put back
// chosen, each of its archives put back where it still ends as the run left it.
#include "driver/undo_run.h"

#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "archive/archive_journal.h"
#include "archive/archive_undo.h"
#include "driver/results_panel.h"
#include "driver/run_sequence.h"
#include "driver/screen_layout.h"
#include "driver/settings.h"
#include "pc/runtime.h"
#include "run/archive_count.h"
#include "run/run_records.h"
#include "screen/screen_writing.h"

namespace vnl {
namespace {

constexpr uint8_t UndoNoteForeground = colour::Blinking | colour::LightRed;
constexpr char UndoNote[] = "Undoing . . . ";
constexpr char UndoPolicy[] = "Date = Restored";  // as wide as the widest date policy text

// One directory's run to put back.
struct UndoWork {
  DirectoryJournal Journal;
  JournalRun Run;
  std::vector<size_t> Entries;  // into Journal.Contents.Entries, in the run's order
};

// Which file a record is of, within its run.
struct FileOfRun {
  uint64_t Run, Device, Inode;
  bool operator==(const FileOfRun&) const = default;
};

struct FileOfRunHash {
  size_t operator()(const FileOfRun& file) const {
    return std::hash<uint64_t>{}(file.Run ^ (file.Device * 0x9E3779B97F4A7C15u) ^ (file.Inode << 1));
  }
};

FileOfRun FileOf(const JournalEntry& entry) { return {entry.Run, entry.Device, entry.Inode}; }

// Each file's records of each run, in order, less those a failed rewrite withdrew.
std::unordered_map<FileOfRun, std::vector<size_t>, FileOfRunHash> EntriesOfFiles(const JournalContents& contents) {
  std::unordered_map<FileOfRun, std::vector<size_t>, FileOfRunHash> ofFile;
  size_t entry = 0;
  size_t withdrawn = 0;
  for (const JournalSpan& span : contents.Spans) {
    if (span.Kind == JournalKind::Archive) {
      ofFile[FileOf(contents.Entries[entry])].push_back(entry);
      ++entry;
    } else if (span.Kind == JournalKind::Withdrawn) {
      std::vector<size_t>& entries = ofFile[FileOf(contents.Withdrawn[withdrawn++])];
      if (!entries.empty()) entries.pop_back();
    }
  }
  return ofFile;
}

// The newest run of the journal not yet put back that changed an archive; false if none.
// A file the run reached twice (by two names) is put back once, to the end it had first.
bool ChooseRun(UndoWork& work) {
  const JournalContents& contents = work.Journal.Contents;
  const std::unordered_set<uint64_t> undone(contents.Undone.begin(), contents.Undone.end());
  const auto ofFile = EntriesOfFiles(contents);
  std::unordered_map<uint64_t, std::vector<size_t>> entriesOfRun;
  for (size_t index = 0; index < contents.Entries.size(); ++index) {
    const JournalEntry& entry = contents.Entries[index];
    const std::vector<size_t>& ofThisFile = ofFile.at(FileOf(entry));
    if (!undone.contains(entry.Run) && !ofThisFile.empty() && ofThisFile.front() == index)
      entriesOfRun[entry.Run].push_back(index);
  }
  for (auto run = contents.Runs.rbegin(); run != contents.Runs.rend(); ++run) {
    const auto found = entriesOfRun.find(run->Number);
    if (found == entriesOfRun.end()) continue;
    work.Run = *run;
    work.Entries = std::move(found->second);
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

// Whether an archive left alone could still be put back by a later undo: it was in use, or
// the disk was full, rather than changed since the run.
bool LeftForNow(FailureReason reason) {
  return reason != FailureReason::ChangedSinceRun && reason != FailureReason::ReplacedSinceRun &&
         reason != FailureReason::Vanished;
}

// One archive put back, or left alone (the result line and the standard-error line say
// why); false when a later undo could still put it back.
bool PutBackOne(const UndoWork& work, const JournalEntry& entry) {
  ShowProgressText();
  CurrentArchiveName = entry.Name;
  CurrentArchiveMask = work.Journal.DirectoryPart;
  Dates.DirectoryDate = 0;
  Dates.DirectoryDateTaken = false;
  const PString path = work.Journal.DirectoryPart + entry.Name;
  const int16_t result = PutBackArchiveEnd(path, entry, work.Run);
  AddResult(result == 0 ? Outcome::Restored : Outcome::NotRestored);  // one left alone: named with why
  return result == 0 || !LeftForNow(ArchiveFailure);
}

}  // namespace

void RunUndoBatch() {
  PutTextCentred(layout::BarRow, UndoNoteForeground, layout::BannerBackground, UndoNote);
  Settings.DateMode = DateMode::Original;  // the lines of archives left alone say their date stays
  ShowPolicyText(UndoPolicy);
  std::vector<UndoWork> work = FindWork();
  ArchiveCount total = 0;
  for (const UndoWork& run : work) total += run.Entries.size();
  if (total == 0) FatalError(FatalKind::NothingToUndo);
  Settings.TotalText = CountInField(total, MaxTotalDigits);
  bool stopped = false;
  for (const UndoWork& run : work) {
    bool done = true;
    for (const size_t entry : run.Entries) {
      done = PutBackOne(run, run.Journal.Contents.Entries[entry]) && done;
      if ((stopped = EscapePressed())) break;
    }
    // Put back as far as it can be: the next undo goes to the run before it. An undo
    // stopped half-way, or one that found an archive in use, leaves the run to the next one,
    // which finds those it put back as they were before the run.
    if (!stopped && done && !Options.DryRun &&
        !MarkDirectoryJournal(run.Journal, JournalKind::Undone, run.Run.Number))
      pc::runtime::write_error_line(ControlsAsUnknown(run.Journal.StateDirectory + run.Journal.FileName) +
                                    ": the undo could not be noted in the journal");
    if (stopped) break;
  }
}

}  // namespace vnl
