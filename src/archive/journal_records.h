// The undo journal's bytes: a header naming the directory, then framed records of runs,
// of the archive ends they replaced, and of what became of them. Every record carries a
// check of its own, so a record a crash tore is passed over and the rest still read.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "archive/sha256.h"
#include "textutil/text_utilities.h"

namespace vnl {

// The end record's bytes behind its signature, as the run wrote them.
constexpr size_t JournalFieldsSize = 18;

enum class JournalKind : uint8_t {
  Run = 1,        // a run began journaling: what every archive of it got as its comment
  Archive = 2,    // one archive's end before the run rewrote it
  Withdrawn = 3,  // that rewrite failed and put the old end back itself
  Undone = 4,     // an undo put the run back: the next undo goes to the run before it
};

struct JournalRun {
  uint64_t Number = 0;
  uint16_t CommentLength = 0;  // the comment every archive got (0 for a strip)
  Sha256Digest CommentHash{};
};

struct JournalEntry {
  uint64_t Run = 0;
  uint64_t Device = 0;  // which file it was: device, inode and size before the run
  uint64_t Inode = 0;
  int64_t OldSize = 0;
  int64_t OldSeconds = 0;  // its modification time before the run, to the nanosecond
  int32_t OldNanoseconds = 0;
  int64_t TailStart = 0;  // where the bytes behind the end record's signature begin
  std::array<uint8_t, JournalFieldsSize> NewFields{};
  uint16_t NewCommentLength = 0;
  PString Name;                  // the archive's name in its directory
  std::vector<uint8_t> OldTail;  // every byte from TailStart to the old end

  int64_t NewSize() const { return TailStart + static_cast<int64_t>(JournalFieldsSize) + NewCommentLength; }
};

// Where a record lies in the journal's bytes, and whose run it is.
struct JournalSpan {
  JournalKind Kind = JournalKind::Run;
  uint64_t Run = 0;
  size_t Offset = 0;
  size_t Length = 0;
};

struct JournalContents {
  PString Directory;  // the directory whose archives it holds
  size_t HeaderLength = 0;
  std::vector<JournalRun> Runs;  // oldest first
  std::vector<JournalEntry> Entries;
  std::vector<JournalEntry> Withdrawn;  // Run, Device and Inode only
  std::vector<uint64_t> Undone;
  std::vector<JournalSpan> Spans;  // every whole record, in order
};

// FNV-1a, 64 bits: each record's check, and the journal's name from its directory.
uint64_t Fnv1a64(const uint8_t* data, size_t length);

// The bytes of the header, and of each kind of record, added to out.
void EncodeJournalHeader(std::vector<uint8_t>& out, const PString& directory);
void EncodeJournalRun(std::vector<uint8_t>& out, const JournalRun& run);
// An archive's record from its fields (Name and OldTail are not read from entry: the old
// end's bytes are given where they lie, so nothing is copied twice).
void EncodeJournalEntry(std::vector<uint8_t>& out, const JournalEntry& entry, const PString& name,
                        const uint8_t* oldTail, size_t oldTailLength);
void EncodeJournalMark(std::vector<uint8_t>& out, JournalKind kind, uint64_t run, uint64_t device = 0,
                       uint64_t inode = 0);
// The bytes an archive's record takes.
size_t JournalEntrySize(size_t nameLength, size_t oldTailLength);

// False when the bytes do not begin with a journal's header. Records that do not check
// out are passed over.
bool DecodeJournal(const uint8_t* bytes, size_t length, JournalContents& contents);

}  // namespace vnl
