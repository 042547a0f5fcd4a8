// The undo journal of a run, one file a directory in the state directory.
#include "archive/archive_journal.h"

#include <cstring>

#include "archive/sha256.h"
#include "pc/dos_files.h"
#include "pc/runtime.h"
#include "pc/state_files.h"
#include "run/run_records.h"

namespace vnl {

uint64_t JournalLimit = DefaultJournalLimit;

namespace {

constexpr char JournalPrefix[] = "UNDO-";
constexpr char JournalExtension[] = ".JNL";
constexpr char ReplacementExtension[] = ".NEW";
constexpr uint64_t MiB = 1024 * 1024;

// One directory's journal while the run writes it.
struct RunJournal {
  PString DirectoryPart;
  PString StateDirectory;
  PString FileName;
  pc::dos::File File;
  uint64_t Size = 0;
  bool Usable = false;  // false: refused or failed, said once, nothing more written
  bool Full = false;    // the limit is reached: said once
  bool RunWritten = false;
};

struct JournalAlias {
  PString DirectoryPart;
  size_t Journal = 0;
};

std::vector<RunJournal> Journals;
std::vector<JournalAlias> Aliases;
size_t LastAlias = 0;
uint64_t RunNumber = 0;
std::vector<uint8_t> Record;  // the record being appended, its room used again

// Sixteen hexadecimal digits, the most significant first.
PString HexDigits(uint64_t value) {
  static constexpr char Digits[] = "0123456789ABCDEF";
  PString text;
  for (int shift = 60; shift >= 0; shift -= 4) text += Digits[(value >> shift) & 0xF];
  return text;
}

// The hash of the directory's canonical path: its journal's name.
PString JournalNameFor(const PString& directory) {
  const uint64_t hash = Fnv1a64(reinterpret_cast<const uint8_t*>(directory.data()), directory.size());
  return JournalPrefix + HexDigits(hash) + JournalExtension;
}

PString CanonicalDirectory(const PString& directoryPart) {
  return pc::dos::true_name(directoryPart.empty() ? PString(".") : directoryPart);
}

PString ShownPath(const RunJournal& journal) { return ControlsAsUnknown(journal.StateDirectory + journal.FileName); }

void Say(const RunJournal& journal, const PString& why) {
  pc::runtime::write_error_line(ShownPath(journal) + ": " + why);
}

constexpr char NotKept[] = "no undo journal kept: ";
constexpr char NotRead[] = "the undo journal is not read: ";

PString RefusalText(uint16_t code, const char* lead = NotKept) {
  if (code == pc::dos::error::AccessDenied)
    return PString(lead) + "a link, another account's file or one others may read stands there, or another "
           "account may change its directory";
  return PString(lead) + FailureReasonText(FailureReasonOf(code));
}

std::vector<uint8_t> HeaderFor(const PString& directory) {
  std::vector<uint8_t> header;
  EncodeJournalHeader(header, directory);
  return header;
}

// A name of this run's own beside the journal, for a file made whole before it takes the
// journal's name.
PString TemporaryName(const RunJournal& journal) {
  return journal.FileName.substr(0, journal.FileName.size() - 4) + "-" + HexDigits(RunNumber) + ReplacementExtension;
}

enum class Made : uint8_t { Yes, NameTaken, Failed };

// A new file holding bytes, shared, then put under the journal's name: in place of the old
// journal (replace), or where no journal stands yet. fresh gets it.
Made MakeJournalFile(RunJournal& journal, const std::vector<uint8_t>& bytes, bool replace, pc::dos::File& fresh) {
  const PString temporary = TemporaryName(journal);
  if (!pc::dos::create_state_file(fresh, journal.StateDirectory, temporary)) {
    Say(journal, RefusalText(pc::dos::io_result()));
    return Made::Failed;
  }
  pc::dos::write_exact(fresh, bytes.data(), static_cast<uint32_t>(bytes.size()));
  if (replace) pc::dos::sync_file(fresh);  // whole on the disk before the old one goes
  pc::dos::share_state_file(fresh, journal.StateDirectory, temporary);
  uint16_t code = pc::dos::io_result();
  if (code == 0) {
    code = replace ? pc::dos::replace_state_file(journal.StateDirectory, temporary, journal.FileName)
                   : pc::dos::publish_state_file(journal.StateDirectory, temporary, journal.FileName);
  }
  if (code == 0) return Made::Yes;
  pc::dos::close_file(fresh);
  pc::dos::io_result();
  pc::dos::remove_state_file(journal.StateDirectory, temporary);
  if (!replace && code == pc::dos::error::AccessDenied) return Made::NameTaken;
  Say(journal, RefusalText(code));
  return Made::Failed;
}

// The journal opened and shared with the other runs that write it, or made with its
// header; it must name this very directory. A journal is never seen without its header:
// it gets its name only once the header is in.
bool OpenJournalFile(RunJournal& journal, const PString& directory) {
  constexpr int Attempts = 8;  // each failed one is another run's journal appearing or replaced
  const std::vector<uint8_t> header = HeaderFor(directory);
  for (int attempt = 0; attempt < Attempts; ++attempt) {
    if (pc::dos::open_state_file(journal.File, journal.StateDirectory, journal.FileName)) {
      if (!pc::dos::share_state_file(journal.File, journal.StateDirectory, journal.FileName)) {
        pc::dos::close_file(journal.File);
        pc::dos::io_result();
        continue;
      }
      journal.Size = static_cast<uint64_t>(pc::dos::file_size(journal.File));
      std::vector<uint8_t> found(header.size());
      pc::dos::seek(journal.File, 0);
      const uint32_t got = pc::dos::read_block(journal.File, found.data(), static_cast<uint32_t>(found.size()));
      if (const uint16_t code = pc::dos::io_result(); code != 0) {
        Say(journal, RefusalText(code));
        return false;
      }
      if (got == found.size() && found == header) return true;
      Say(journal, "no undo journal kept: the file holds another directory's journal");
      return false;
    }
    const uint16_t code = pc::dos::io_result();
    if (code != pc::dos::error::FileNotFound) {
      Say(journal, RefusalText(code));
      return false;
    }
    switch (MakeJournalFile(journal, header, false, journal.File)) {
      case Made::Yes: journal.Size = header.size(); return true;
      case Made::NameTaken: continue;
      case Made::Failed: return false;
    }
  }
  Say(journal, "no undo journal kept: other runs kept replacing it");
  return false;
}

bool StartJournal(RunJournal& journal, const PString& directory) {
  if (RunNumber == 0) RunNumber = pc::dos::unique_run_number();
  journal.StateDirectory = pc::dos::state_directory();
  if (journal.StateDirectory.empty()) {
    pc::runtime::write_error_line("no undo journal kept: no state directory is known (set VNL_HOME)");
    return false;
  }
  if (const uint16_t code = pc::dos::prepare_state_directory(journal.StateDirectory); code != 0) {
    const bool missing = code == pc::dos::error::FileNotFound || code == pc::dos::error::PathNotFound;
    Say(journal, missing ? PString(NotKept) + "its directory cannot be made" : RefusalText(code));
    return false;
  }
  // What the journal keeps would be there for anyone who may read the directory edited.
  if (CanonicalDirectory(journal.StateDirectory) == directory) {
    Say(journal, "no undo journal kept: it would lie in the directory being edited");
    return false;
  }
  return OpenJournalFile(journal, directory);
}

// The journal of the directory an archive's path names: found by the path's directory part
// as written, which changes only from one mask to the next; two spellings of one directory
// share its journal.
RunJournal& JournalFor(const PString& directoryPart) {
  if (LastAlias < Aliases.size() && Aliases[LastAlias].DirectoryPart == directoryPart)
    return Journals[Aliases[LastAlias].Journal];
  for (LastAlias = 0; LastAlias < Aliases.size(); ++LastAlias)
    if (Aliases[LastAlias].DirectoryPart == directoryPart) return Journals[Aliases[LastAlias].Journal];
  const PString directory = CanonicalDirectory(directoryPart);
  const PString name = JournalNameFor(directory);
  size_t index = 0;
  while (index < Journals.size() && Journals[index].FileName != name) ++index;
  if (index == Journals.size()) {
    Journals.emplace_back();
    Journals.back().DirectoryPart = directoryPart;
    Journals.back().FileName = name;
    Journals.back().Usable = StartJournal(Journals.back(), directory);
  }
  Aliases.push_back({directoryPart, index});
  LastAlias = Aliases.size() - 1;
  return Journals[index];
}

bool Append(RunJournal& journal, const std::vector<uint8_t>& bytes) {
  pc::dos::write_exact(journal.File, bytes.data(), static_cast<uint32_t>(bytes.size()));
  if (const uint16_t code = pc::dos::io_result(); code != 0) {
    Say(journal, "the undo journal could not be written: " + PString(FailureReasonText(FailureReasonOf(code))) +
                         "; the rest of this run cannot be undone");
    journal.Usable = false;
    return false;
  }
  journal.Size += bytes.size();
  return true;
}

// The journal rewritten without its oldest runs (never this one) until room bytes more
// fit within three quarters of the limit, so the next runs append for a while before
// another rewrite; within the limit at least. Only while no other run shares the journal.
enum class Room : uint8_t { Made, Shared, None };

Room MakeRoom(RunJournal& journal, uint64_t room) {
  if (!pc::dos::hold_state_file_alone(journal.File)) return Room::Shared;
  std::vector<uint8_t> bytes(journal.Size);
  pc::dos::seek(journal.File, 0);
  const uint32_t got = pc::dos::read_block(journal.File, bytes.data(), static_cast<uint32_t>(bytes.size()));
  JournalContents contents;
  if (pc::dos::io_result() != 0 || got != bytes.size() || !DecodeJournal(bytes.data(), got, contents))
    return Room::None;
  const uint64_t target = JournalLimit - JournalLimit / 4;
  std::vector<uint64_t> dropped;
  uint64_t kept = contents.HeaderLength;
  for (const JournalSpan& span : contents.Spans) kept += span.Length;
  for (const JournalRun& run : contents.Runs) {
    if (kept + room <= target || run.Number == RunNumber) break;
    dropped.push_back(run.Number);
    for (const JournalSpan& span : contents.Spans)
      if (span.Run == run.Number) kept -= span.Length;
  }
  if (dropped.empty() || kept + room > JournalLimit) return Room::None;
  std::vector<uint8_t> rewritten(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(contents.HeaderLength));
  for (const JournalSpan& span : contents.Spans) {
    bool drop = false;
    for (const uint64_t number : dropped) drop = drop || span.Run == number;
    if (!drop)
      rewritten.insert(rewritten.end(), bytes.begin() + static_cast<std::ptrdiff_t>(span.Offset),
                       bytes.begin() + static_cast<std::ptrdiff_t>(span.Offset + span.Length));
  }
  pc::dos::File fresh;
  if (MakeJournalFile(journal, rewritten, true, fresh) != Made::Yes) return Room::None;
  // The old file is let go only now: a run waiting to share it finds its name taken by the
  // new one and opens that.
  pc::dos::close_file(journal.File);
  pc::dos::io_result();
  journal.File = fresh;
  journal.Size = rewritten.size();
  return Room::Made;
}

// The record is appended when the journal has room for it, made by dropping old runs.
// While another run shares the journal, no old run can go: it grows up to twice the limit,
// and the next run alone with it makes room.
void AppendWithinLimit(RunJournal& journal, const std::vector<uint8_t>& bytes) {
  const uint64_t needed = journal.Size + bytes.size();
  const Room room = needed > JournalLimit ? MakeRoom(journal, bytes.size()) : Room::Made;
  if (room == Room::None || (room == Room::Shared && needed > 2 * JournalLimit)) {
    if (!journal.Full)
      Say(journal, "this run is too large for the undo journal (JOURNALSIZE=" +
                           LongToStr(static_cast<int32_t>(JournalLimit / MiB)) +
                           " MiB): it keeps what fit, and only that can be undone");
    journal.Full = true;
    return;
  }
  Append(journal, bytes);
}

void WriteRunRecord(RunJournal& journal, uint16_t commentLength) {
  JournalRun run;
  run.Number = RunNumber;
  run.CommentLength = commentLength;
  run.CommentHash = Sha256Of(commentLength > 0 ? Comment.Data : nullptr, commentLength);
  Record.clear();
  EncodeJournalRun(Record, run);
  AppendWithinLimit(journal, Record);
  journal.RunWritten = true;
}

}  // namespace

void JournalArchiveEnd(pc::dos::File& archive, int64_t tailStart, const uint8_t* oldTail, size_t oldTailLength,
                       const EndRecordFields& newFields, uint16_t newCommentLength) {
  if (Options.DryRun || JournalLimit == 0) return;
  const PString directoryPart = DirectoryPartOf(archive.name);
  RunJournal& journal = JournalFor(directoryPart);
  if (!journal.Usable || journal.Full) return;
  if (!journal.RunWritten) WriteRunRecord(journal, newCommentLength);
  if (!journal.Usable || journal.Full) return;
  JournalEntry entry;
  entry.Run = RunNumber;
  entry.Device = archive.device;
  entry.Inode = archive.inode;
  entry.OldSize = tailStart + static_cast<int64_t>(oldTailLength);
  entry.OldSeconds = archive.opened_seconds;
  entry.OldNanoseconds = archive.opened_nanoseconds;
  entry.TailStart = tailStart;
  entry.NewFields = newFields.Bytes;
  entry.NewCommentLength = newCommentLength;
  Record.clear();
  EncodeJournalEntry(Record, entry, archive.name.substr(directoryPart.size()), oldTail, oldTailLength);
  AppendWithinLimit(journal, Record);
}

void WithdrawArchiveEnd(pc::dos::File& archive) {
  if (Options.DryRun || JournalLimit == 0) return;
  RunJournal& journal = JournalFor(DirectoryPartOf(archive.name));
  if (!journal.Usable || !journal.RunWritten) return;
  Record.clear();
  EncodeJournalMark(Record, JournalKind::Withdrawn, RunNumber, archive.device, archive.inode);
  Append(journal, Record);  // small, and it only takes back what the limit let in
}

void CloseRunJournals() {
  for (RunJournal& journal : Journals) {
    if (!journal.File.is_open()) continue;
    pc::dos::sync_file(journal.File);
    if (const uint16_t code = pc::dos::io_result(); code != 0 && journal.Usable)
      Say(journal, "the undo journal could not be synced: " + PString(FailureReasonText(FailureReasonOf(code))));
    pc::dos::close_file(journal.File);
    pc::dos::io_result();
  }
  Journals.clear();
  Aliases.clear();
  LastAlias = 0;
  RunNumber = 0;  // whatever follows is another run
}

bool ReadDirectoryJournal(const PString& directoryPart, DirectoryJournal& journal, PString& problem) {
  problem.clear();
  journal.DirectoryPart = directoryPart;
  journal.StateDirectory = pc::dos::state_directory();
  const PString directory = CanonicalDirectory(directoryPart);
  journal.FileName = JournalNameFor(directory);
  if (journal.StateDirectory.empty()) return false;
  pc::dos::File file;
  if (!pc::dos::open_state_file(file, journal.StateDirectory, journal.FileName)) {
    const uint16_t code = pc::dos::io_result();
    if (code != pc::dos::error::FileNotFound && code != pc::dos::error::PathNotFound)
      problem = RefusalText(code, NotRead);
    return false;
  }
  const int64_t size = pc::dos::file_size(file);
  journal.Bytes.resize(static_cast<size_t>(size > 0 ? size : 0));
  const uint32_t got = pc::dos::read_block(file, journal.Bytes.data(), static_cast<uint32_t>(journal.Bytes.size()));
  pc::dos::close_file(file);
  if (const uint16_t code = pc::dos::io_result(); code != 0 || got != journal.Bytes.size()) {
    problem = "the undo journal could not be read";
    return false;
  }
  if (!DecodeJournal(journal.Bytes.data(), journal.Bytes.size(), journal.Contents) ||
      journal.Contents.Directory != directory) {
    problem = "the undo journal holds another directory's runs";
    return false;
  }
  return true;
}

bool MarkDirectoryJournal(const DirectoryJournal& journal, JournalKind kind, uint64_t run) {
  pc::dos::File file;
  if (!pc::dos::open_state_file(file, journal.StateDirectory, journal.FileName)) {
    pc::dos::io_result();
    return false;
  }
  std::vector<uint8_t> mark;
  EncodeJournalMark(mark, kind, run);
  pc::dos::write_exact(file, mark.data(), static_cast<uint32_t>(mark.size()));
  pc::dos::sync_file(file);
  pc::dos::close_file(file);
  return pc::dos::io_result() == 0;
}

}  // namespace vnl
