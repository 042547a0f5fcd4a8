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

std::vector<RunJournal> Journals;
size_t LastJournal = 0;
uint64_t RunNumber = 0;
std::vector<uint8_t> Record;  // the record being appended, its room used again

// FNV-1a, 64 bits, of the directory's canonical path: its journal's name.
PString JournalNameFor(const PString& directory) {
  uint64_t hash = 0xcbf29ce484222325u;
  for (const char character : directory) hash = (hash ^ static_cast<uint8_t>(character)) * 0x100000001b3u;
  static constexpr char Digits[] = "0123456789ABCDEF";
  PString name = JournalPrefix;
  for (int shift = 60; shift >= 0; shift -= 4) name += Digits[(hash >> shift) & 0xF];
  return name + JournalExtension;
}

PString CanonicalDirectory(const PString& directoryPart) {
  return pc::dos::true_name(directoryPart.empty() ? PString(".") : directoryPart);
}

PString ShownPath(const RunJournal& journal) { return ControlsAsUnknown(journal.StateDirectory + journal.FileName); }

void SayOnce(RunJournal& journal, const PString& why) {
  pc::runtime::write_error_line(ShownPath(journal) + ": " + why);
}

PString RefusalText(uint16_t code) {
  if (code == pc::dos::error::AccessDenied)
    return "no undo journal kept: a link, another account's file or one others may read stands there, or "
           "another account may change its directory";
  return PString("no undo journal kept: ") + FailureReasonText(FailureReasonOf(code));
}

std::vector<uint8_t> HeaderFor(const PString& directory) {
  std::vector<uint8_t> header;
  EncodeJournalHeader(header, directory);
  return header;
}

// The journal opened, or made with its header; it must name this very directory.
bool OpenJournalFile(RunJournal& journal, const PString& directory) {
  const std::vector<uint8_t> header = HeaderFor(directory);
  if (pc::dos::open_state_file(journal.File, journal.StateDirectory, journal.FileName)) {
    journal.Size = static_cast<uint64_t>(pc::dos::file_size(journal.File));
    std::vector<uint8_t> found(header.size());
    pc::dos::seek(journal.File, 0);
    const uint32_t got = pc::dos::read_block(journal.File, found.data(), static_cast<uint32_t>(found.size()));
    if (pc::dos::io_result() != 0) return false;
    if (got == found.size() && found == header) return true;
    SayOnce(journal, "no undo journal kept: the file holds another directory's journal");
    return false;
  }
  const uint16_t openCode = pc::dos::io_result();
  if (openCode != pc::dos::error::FileNotFound ||
      !pc::dos::create_state_file(journal.File, journal.StateDirectory, journal.FileName)) {
    const uint16_t code = openCode != pc::dos::error::FileNotFound ? openCode : pc::dos::io_result();
    SayOnce(journal, RefusalText(code));
    return false;
  }
  pc::dos::write_exact(journal.File, header.data(), static_cast<uint32_t>(header.size()));
  if (const uint16_t code = pc::dos::io_result(); code != 0) {
    SayOnce(journal, RefusalText(code));
    return false;
  }
  journal.Size = header.size();
  return true;
}

bool StartJournal(RunJournal& journal) {
  journal.StateDirectory = pc::dos::state_directory();
  const PString directory = CanonicalDirectory(journal.DirectoryPart);
  journal.FileName = JournalNameFor(directory);
  if (journal.StateDirectory.empty()) {
    pc::runtime::write_error_line("no undo journal kept: no state directory is known (set VNL_HOME)");
    return false;
  }
  if (const uint16_t code = pc::dos::prepare_state_directory(journal.StateDirectory); code != 0) {
    SayOnce(journal, RefusalText(code));
    return false;
  }
  // What the journal keeps would be there for anyone who may read the directory edited.
  if (CanonicalDirectory(journal.StateDirectory) == directory) {
    SayOnce(journal, "no undo journal kept: it would lie in the directory being edited");
    return false;
  }
  return OpenJournalFile(journal, directory);
}

RunJournal& JournalFor(const PString& directoryPart) {
  if (LastJournal < Journals.size() && Journals[LastJournal].DirectoryPart == directoryPart)
    return Journals[LastJournal];
  for (LastJournal = 0; LastJournal < Journals.size(); ++LastJournal)
    if (Journals[LastJournal].DirectoryPart == directoryPart) return Journals[LastJournal];
  Journals.emplace_back();
  RunJournal& journal = Journals.back();
  journal.DirectoryPart = directoryPart;
  journal.Usable = StartJournal(journal);
  return journal;
}

bool Append(RunJournal& journal, const std::vector<uint8_t>& bytes) {
  pc::dos::write_exact(journal.File, bytes.data(), static_cast<uint32_t>(bytes.size()));
  if (const uint16_t code = pc::dos::io_result(); code != 0) {
    SayOnce(journal, "the undo journal could not be written: " + PString(FailureReasonText(FailureReasonOf(code))) +
                         "; the rest of this run cannot be undone");
    journal.Usable = false;
    return false;
  }
  journal.Size += bytes.size();
  return true;
}

// The journal rewritten without its oldest runs (never this one) until room bytes more fit
// within the limit. False when nothing could be dropped or the rewrite failed.
bool MakeRoom(RunJournal& journal, uint64_t room) {
  std::vector<uint8_t> bytes(journal.Size);
  pc::dos::seek(journal.File, 0);
  const uint32_t got = pc::dos::read_block(journal.File, bytes.data(), static_cast<uint32_t>(bytes.size()));
  JournalContents contents;
  if (pc::dos::io_result() != 0 || got != bytes.size() || !DecodeJournal(bytes.data(), got, contents)) return false;
  std::vector<uint64_t> dropped;
  uint64_t kept = contents.HeaderLength;
  for (const JournalSpan& span : contents.Spans) kept += span.Length;
  for (const JournalRun& run : contents.Runs) {
    if (kept + room <= JournalLimit || run.Number == RunNumber) break;
    dropped.push_back(run.Number);
    for (const JournalSpan& span : contents.Spans)
      if (span.Run == run.Number) kept -= span.Length;
  }
  if (dropped.empty() || kept + room > JournalLimit) return false;
  std::vector<uint8_t> rewritten(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(contents.HeaderLength));
  for (const JournalSpan& span : contents.Spans) {
    bool drop = false;
    for (const uint64_t number : dropped) drop = drop || span.Run == number;
    if (!drop) rewritten.insert(rewritten.end(), bytes.begin() + static_cast<std::ptrdiff_t>(span.Offset),
                                bytes.begin() + static_cast<std::ptrdiff_t>(span.Offset + span.Length));
  }
  // The new file is whole on the disk before it takes the old one's name.
  const PString replacement = journal.FileName.substr(0, journal.FileName.size() - 4) + ReplacementExtension;
  pc::dos::remove_state_file(journal.StateDirectory, replacement);
  pc::dos::File fresh;
  if (!pc::dos::create_state_file(fresh, journal.StateDirectory, replacement)) return pc::dos::io_result() == 0;
  pc::dos::write_exact(fresh, rewritten.data(), static_cast<uint32_t>(rewritten.size()));
  pc::dos::sync_file(fresh);
  if (pc::dos::io_result() != 0 ||
      pc::dos::replace_state_file(journal.StateDirectory, replacement, journal.FileName) != 0) {
    pc::dos::close_file(fresh);
    pc::dos::io_result();
    pc::dos::remove_state_file(journal.StateDirectory, replacement);
    return false;
  }
  pc::dos::close_file(journal.File);
  pc::dos::io_result();
  journal.File = fresh;
  journal.Size = rewritten.size();
  return true;
}

// The record is appended when the journal has room for it, made by dropping old runs.
void AppendWithinLimit(RunJournal& journal, const std::vector<uint8_t>& bytes) {
  if (journal.Size + bytes.size() > JournalLimit && !MakeRoom(journal, bytes.size())) {
    if (!journal.Full)
      SayOnce(journal, "this run is too large for the undo journal (JOURNALSIZE=" +
                           LongToStr(static_cast<int32_t>(JournalLimit / MiB)) +
                           " MiB): it keeps what fit, and only that can be undone");
    journal.Full = true;
    return;
  }
  Append(journal, bytes);
}

void WriteRunRecord(RunJournal& journal, uint16_t commentLength) {
  if (RunNumber == 0) RunNumber = pc::dos::unique_run_number();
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

PString DirectoryPartOf(const PString& path) {
  size_t kept = path.size();
  while (kept > 0 && path[kept - 1] != '\\' && path[kept - 1] != '/' && path[kept - 1] != ':') --kept;
  return path.substr(0, kept);
}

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
      SayOnce(journal, "the undo journal could not be synced: " + PString(FailureReasonText(FailureReasonOf(code))));
    pc::dos::close_file(journal.File);
    pc::dos::io_result();
  }
  Journals.clear();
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
    if (code != pc::dos::error::FileNotFound && code != pc::dos::error::PathNotFound) problem = RefusalText(code);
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
