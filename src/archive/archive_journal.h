// The undo journal of a run: before an archive's end is rewritten, the end it replaces and
// the date it had go to the journal of its directory, in the state directory; before the
// run says Done!, what it journaled is on the disk.
#pragma once
#include <cstdint>
#include <vector>

#include "archive/journal_records.h"
#include "archive/zip_records.h"
#include "pc/dos_files.h"
#include "textutil/text_utilities.h"

namespace vnl {

// How many bytes a directory's journal may take (JOURNALSIZE= in VNL.CFG, in MiB); the
// oldest runs go first. 0 keeps no journal.
constexpr uint64_t DefaultJournalLimit = 64ull * 1024 * 1024;
constexpr uint64_t LargestJournalLimit = 1024ull * 1024 * 1024;
extern uint64_t JournalLimit;

// The archive's end from tailStart on is about to be replaced by newFields and a comment of
// newCommentLength bytes (the run's comment). Nothing for a dry run.
void JournalArchiveEnd(pc::dos::File& archive, int64_t tailStart, const uint8_t* oldTail, size_t oldTailLength,
                       const EndRecordFields& newFields, uint16_t newCommentLength);
// The rewrite just journaled failed and put the old end back itself.
void WithdrawArchiveEnd(pc::dos::File& archive);
// Every journal the run wrote synced and closed; a failure says so on standard error.
void CloseRunJournals();

// A directory's journal as an undo reads it.
struct DirectoryJournal {
  PString DirectoryPart;  // as the mask gave it ("" for the current directory)
  PString StateDirectory;
  PString FileName;
  std::vector<uint8_t> Bytes;
  JournalContents Contents;
};
// Reads the journal of the directory a mask's directory part names. False, with the reason
// in problem (empty when there simply is none), when it cannot be read.
bool ReadDirectoryJournal(const PString& directoryPart, DirectoryJournal& journal, PString& problem);
// Adds a mark to a journal an undo read (the run it put back). False when it fails.
bool MarkDirectoryJournal(const DirectoryJournal& journal, JournalKind kind, uint64_t run);

}  // namespace vnl
