// Fuzzing the undo journal's reader: any bytes, a journal torn or tampered with, read without
// a fault; whatever reads as records, written again, reads back the same.
#include <cstdint>
#include <vector>

#include "archive/journal_records.h"
#include "fuzz_machine.h"

namespace {

// Entries must match in order as well as content. A field added to JournalEntry goes unchecked by
// the round trip until it is compared here too.
bool SameEntries(const std::vector<vnl::JournalEntry>& a, const std::vector<vnl::JournalEntry>& b) {
  // Keeps b[i] in range below: 3 entries against 2 end here, before b[2] is read.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const bool same = a[i].Run == b[i].Run && a[i].Device == b[i].Device && a[i].Inode == b[i].Inode &&
                      a[i].OldSize == b[i].OldSize && a[i].OldSeconds == b[i].OldSeconds &&
                      a[i].OldNanoseconds == b[i].OldNanoseconds && a[i].TailStart == b[i].TailStart &&
                      a[i].NewFields == b[i].NewFields && a[i].NewCommentLength == b[i].NewCommentLength &&
                      a[i].Name == b[i].Name && a[i].OldTail == b[i].OldTail;
    if (!same) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vnl::JournalContents read;
  // Refused bytes are a normal outcome; returning 0 still lets libFuzzer keep the input for its
  // coverage.
  if (!vnl::DecodeJournal(data, size, read)) return 0;
  // MakeRoom copies records by these spans, so with 100 bytes a span at 90 of length 20 ends at
  // 110 and is a finding.
  for (const vnl::JournalSpan& span : read.Spans)
    vnlfuzz::Require(span.Offset >= read.HeaderLength && span.Offset + span.Length <= size, "a record outside the bytes");
  std::vector<uint8_t> again;
  // The header goes first, then the records grouped by kind, whatever their order in the input, so
  // spans of the two journals are not comparable.
  vnl::EncodeJournalHeader(again, read.Directory);
  for (const vnl::JournalRun& run : read.Runs) vnl::EncodeJournalRun(again, run);
  for (const vnl::JournalEntry& entry : read.Entries)
    vnl::EncodeJournalEntry(again, entry, entry.Name, entry.OldTail.data(), entry.OldTail.size());
  // A withdrawal names one archive of a run by device and inode; an undone mark names the run
  // alone.
  for (const vnl::JournalEntry& mark : read.Withdrawn)
    vnl::EncodeJournalMark(again, vnl::JournalKind::Withdrawn, mark.Run, mark.Device, mark.Inode);
  for (const uint64_t run : read.Undone) vnl::EncodeJournalMark(again, vnl::JournalKind::Undone, run);
  vnl::JournalContents reread;
  vnlfuzz::Require(vnl::DecodeJournal(again.data(), again.size(), reread), "a journal written again does not read");
  // Runs and withdrawals are compared by count, entries and undone runs by value.
  vnlfuzz::Require(reread.Directory == read.Directory && reread.Runs.size() == read.Runs.size() &&
                       SameEntries(reread.Entries, read.Entries) && reread.Undone == read.Undone &&
                       reread.Withdrawn.size() == read.Withdrawn.size(),
                   "a journal written again reads otherwise");
  return 0;
}
