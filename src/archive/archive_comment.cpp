// Replacing an archive's comment in place while no other process may touch it. Everything
// that decides is done before the first write: the end record every reader takes, the walk
// of its directory, whether the account may set the date. Then the end record's tail is
// written over the old one and the file cut behind it when it shrinks; a failed write, or a
// new tail that does not read back as written, puts the old bytes back. Then the date. An
// archive whose tail and date already are what the run gives is only read, never opened for
// writing; one whose date alone differs only gets its date.
#include "archive/archive_comment.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "archive/archive_dates.h"
#include "archive/archive_journal.h"
#include "archive/archive_tail.h"
#include "archive/central_directory.h"
#include "archive/end_record.h"
#include "archive/scratch_block.h"
#include "archive/signature_search.h"
#include "archive/zip_records.h"
#include "pc/dos_files.h"
#include "pc/dos_system.h"
#include "run/run_calls.h"
#include "run/run_records.h"

namespace vnl {

namespace {

constexpr int16_t Rewritten = 0;
constexpr int16_t NotRewritten = 1;

// Only this spelling gets the self-extractor test: the name as the directory gives it.
const PString SelfExtractorExtension = "EXE";

int16_t LeftAlone(FailureReason reason) {
  ArchiveFailure = reason;
  return NotRewritten;
}

// The archive as it was when held: what a failed write puts back.
struct FormerArchive {
  int64_t Size = 0;
  uint32_t Time = 0;
};

// The tail as the rewrite would write it: the record's fields, then the comment.
void BuildTail(ScratchBlock& tail, const EndRecordFields& fields, uint16_t commentLength) {
  std::memcpy(tail.bytes(), fields.Bytes.data(), EndRecordFieldsSize);
  if (commentLength > 0) std::memcpy(tail.bytes() + EndRecordFieldsSize, Comment.Data, commentLength);
}

// Whether the archive ends with exactly the bytes the rewrite would write: then nothing is.
bool TailAlreadyWritten(const ScratchBlock& kept, const ScratchBlock& tail) {
  return kept.size() == tail.size() && std::memcmp(kept.bytes(), tail.bytes(), tail.size()) == 0;
}

// The file is cut only where the new tail is shorter than the old: a cut to the size it has
// costs a call and lets a file system put the size on disk ahead of the bytes.
void CutWhenShrinking(pc::dos::File& archive, int64_t end, int64_t formerEnd) {
  if (end >= formerEnd) return;
  pc::dos::seek(archive, end);
  pc::dos::truncate(archive);
}

// The read that sees the file end as written: one byte more than the tail, in one read; a
// read that gives more or less than the tail, or other bytes, fails it.
bool ReadsBackAsWritten(pc::dos::File& archive, int64_t tailStart, const ScratchBlock& tail) {
  const uint32_t count = static_cast<uint32_t>(tail.size());
  ScratchBlock back(size_t{count} + 1);
  pc::dos::seek(archive, tailStart);
  const uint32_t got = pc::dos::read_once(archive, back.bytes(), count + 1);
  return pc::dos::io_result() == pc::dos::error::None && got == count &&
         std::memcmp(back.bytes(), tail.bytes(), count) == 0;
}

// The new tail in one write over the old one at tailStart, and the cut behind it when it is
// shorter. Another writer's bytes within or behind the new tail fail the read back.
bool WriteTail(pc::dos::File& archive, int64_t tailStart, const ScratchBlock& tail, int64_t formerEnd) {
  pc::dos::seek(archive, tailStart);
  pc::dos::write_exact(archive, tail.bytes(), static_cast<uint32_t>(tail.size()));
  if (pc::dos::io_result() != pc::dos::error::None) return false;
  CutWhenShrinking(archive, tailStart + static_cast<int64_t>(tail.size()), formerEnd);
  if (pc::dos::io_result() != pc::dos::error::None) return false;
  return ReadsBackAsWritten(archive, tailStart, tail);
}

// One byte of the comment length at its place.
bool WriteLengthByte(pc::dos::File& archive, int64_t at, uint8_t value) {
  pc::dos::seek(archive, at);
  pc::dos::write_exact(archive, &value, 1);
  return pc::dos::io_result() == pc::dos::error::None;
}

// The comment length, so that no state a crash can leave has a length past the bytes the
// file holds: its two bytes together where one sector holds both (a sector reaches the
// device whole), else one at a time with a barrier between, the one first whose half-new
// value is no larger than the larger of the two lengths (the low byte when the comment
// grows, the high one when it shrinks).
bool WriteLengthField(pc::dos::File& archive, int64_t at, uint16_t former, uint16_t wanted) {
  constexpr int64_t SectorSize = 512;
  const auto low = static_cast<uint8_t>(wanted & 0xFF);
  const auto high = static_cast<uint8_t>(wanted >> 8);
  const bool lowChanges = low != (former & 0xFF);
  const bool highChanges = high != (former >> 8);
  if (lowChanges && highChanges && (at % SectorSize) == SectorSize - 1) {
    const bool lowFirst = wanted > former;
    if (!WriteLengthByte(archive, lowFirst ? at : at + 1, lowFirst ? low : high)) return false;
    pc::dos::commit_file(archive);
    return WriteLengthByte(archive, lowFirst ? at + 1 : at, lowFirst ? high : low);
  }
  const uint8_t bytes[2] = {low, high};
  pc::dos::seek(archive, at);
  pc::dos::write_exact(archive, bytes, 2);
  return pc::dos::io_result() == pc::dos::error::None;
}

// The new tail with barriers, for a run that wants every edit on the device before the next:
// the comment's bytes, a barrier, the length field alone, a barrier, the cut when shrinking,
// so that a crash at any moment leaves a length within the bytes present.
bool WriteTailWithBarriers(pc::dos::File& archive, int64_t tailStart, const ScratchBlock& tail,
                           const ScratchBlock& kept, int64_t formerEnd) {
  constexpr uint32_t LengthAt = EndRecordFieldsSize - 2;  // the comment length ends the record's fields
  const uint32_t count = static_cast<uint32_t>(tail.size());
  if (count > EndRecordFieldsSize) {
    pc::dos::seek(archive, tailStart + EndRecordFieldsSize);
    pc::dos::write_exact(archive, tail.bytes() + EndRecordFieldsSize, count - EndRecordFieldsSize);
    if (pc::dos::io_result() != pc::dos::error::None) return false;
  }
  pc::dos::commit_file(archive);
  if (pc::dos::io_result() != pc::dos::error::None) return false;
  const uint16_t former = LittleEndianWord(kept.bytes() + LengthAt);
  const uint16_t wanted = LittleEndianWord(tail.bytes() + LengthAt);
  if (!WriteLengthField(archive, tailStart + LengthAt, former, wanted)) return false;
  pc::dos::commit_file(archive);
  if (pc::dos::io_result() != pc::dos::error::None) return false;
  CutWhenShrinking(archive, tailStart + static_cast<int64_t>(count), formerEnd);
  if (pc::dos::io_result() != pc::dos::error::None) return false;
  return ReadsBackAsWritten(archive, tailStart, tail);
}

// Puts back the former tail, the former length and the former date.
void RestoreTail(pc::dos::File& archive, int64_t tailStart, const ScratchBlock& kept, uint32_t formerTime) {
  pc::dos::seek(archive, tailStart);
  pc::dos::write_exact(archive, kept.bytes(), static_cast<uint32_t>(kept.size()));
  // A full disk stops the write where the failed one stopped too, the bytes behind as they were.
  const int64_t formerEnd = tailStart + static_cast<int64_t>(kept.size());
  if (pc::dos::file_size(archive) != formerEnd) {
    pc::dos::seek(archive, formerEnd);
    pc::dos::truncate(archive);
  }
  pc::dos::set_file_time(archive, formerTime);
  pc::dos::io_result();  // nothing more can be done about a failure here
}

// The archive, held for reading, is opened for writing only now that its tail changes.
FailureReason OpenForTheWrite(pc::dos::File& file) {
  if (!pc::dos::reopen_for_writing(file)) return FailureReasonOf(pc::dos::io_result());
  // Where only a lock holds the archive, a writer that takes no lock may have changed what
  // was read; where a lease does, the moment the reopen needed it is checked the same way.
  if (!pc::dos::still_as_opened(file)) {
    const uint16_t code = pc::dos::io_result();
    return code != pc::dos::error::None ? FailureReasonOf(code) : FailureReason::ChangedMeanwhile;
  }
  return FailureReason::None;
}

// Writes the new tail, with barriers when the run asks for them; a failure puts the old back.
FailureReason ReplaceTail(pc::dos::File& file, int64_t tailStart, const ScratchBlock& tail, const ScratchBlock& kept,
                          uint32_t formerTime) {
  const int64_t formerEnd = tailStart + static_cast<int64_t>(kept.size());
  const bool written = Options.SyncEach ? WriteTailWithBarriers(file, tailStart, tail, kept, formerEnd)
                                        : WriteTail(file, tailStart, tail, formerEnd);
  if (written) return FailureReason::None;
  const uint16_t code = pc::dos::io_result();
  RestoreTail(file, tailStart, kept, formerTime);
  return code != pc::dos::error::None ? FailureReasonOf(code) : FailureReason::WriteFailed;
}

// With barriers asked for, the edit (the date too) is on the device before the next archive.
void CommitWhenAsked(pc::dos::File& file) {
  if (!Options.SyncEach || !file.changed) return;
  pc::dos::commit_file(file, pc::dos::Commit::Everything);
  pc::dos::io_result();  // written and read back already: a failed sync leaves the edit to the end of the run
}

// The write itself: the new tail behind the chosen record's signature, the old one put back
// when it fails; nothing at all when the archive ends with it already, and nothing in a dry
// run. Everything that decides whether to write was settled before.
FailureReason RewriteTail(pc::dos::File& file, ArchiveTail& tail, const EndRecordChoice& choice,
                          const FormerArchive& former, bool& written) {
  written = false;
  const int64_t tailStart = choice.TailStart();
  // The chosen record lies in the readers' tail, so what follows it is held in memory.
  ScratchBlock kept(static_cast<size_t>(former.Size - tailStart));
  if (!tail.Read(file, tailStart, kept.bytes(), static_cast<uint32_t>(kept.size()))) return FailureReason::IoError;
  const uint16_t commentLength = Settings.StripMode ? 0 : Comment.Length;
  EndRecordFields fields = choice.Fields;
  fields.SetCommentLength(commentLength);
  // Where only a lock holds the archive, a writer that takes no lock may have changed what was read.
  if (!pc::dos::still_as_opened(file)) {
    const uint16_t code = pc::dos::io_result();
    return code != pc::dos::error::None ? FailureReasonOf(code) : FailureReason::ChangedMeanwhile;
  }
  ScratchBlock newTail(size_t{EndRecordFieldsSize} + commentLength);
  BuildTail(newTail, fields, commentLength);

  StepRun();
  if (TailAlreadyWritten(kept, newTail) || Options.DryRun) return FailureReason::None;
  // From here on the archive is finished even when the run is told to end.
  pc::dos::begin_critical_section();
  if (const FailureReason opened = OpenForTheWrite(file); opened != FailureReason::None) return opened;
  tail.Forget(tailStart);
  JournalArchiveEnd(file, tailStart, kept.bytes(), kept.size(), fields, commentLength);
  const FailureReason replaced = ReplaceTail(file, tailStart, newTail, kept, former.Time);
  written = replaced == FailureReason::None;
  if (!written) WithdrawArchiveEnd(file);
  return replaced;
}

// Hold the file, read its tail, choose the readers' end record, walk the directory, check
// the date can be set; then write, then date.
int16_t RewriteOpenArchive(pc::dos::File& file, const PString& archiveName) {
  FormerArchive former;
  former.Size = pc::dos::file_size(file);
  former.Time = pc::dos::get_file_time(file);
  if (const uint16_t code = pc::dos::io_result(); code != pc::dos::error::None) return LeftAlone(FailureReasonOf(code));

  ArchiveTail tail;
  tail.Load(file, former.Size);

  const EndRecordChoice choice = ChooseEndRecord(file, tail, former.Size);
  if (!choice.Chosen()) return LeftAlone(choice.Failure);

  if (JustExtension(archiveName) == SelfExtractorExtension &&
      !HoldsSelfExtractorMark(file, static_cast<int64_t>(choice.Directory.Start)))
    return LeftAlone(FailureReason::NotSelfExtractor);

  // Every mode walks: a member whose data lay behind the record would lose it to the comment.
  const DirectoryWalk walk = WalkCentralDirectory(ArchiveBytes{file, &tail}, choice.Directory);
  if (!walk.Walked()) return LeftAlone(walk.Failure);

  const ArchiveDatePlan date = PlanArchiveDate(file, walk);
  if (!date.Planned()) return LeftAlone(date.Failure);

  bool written = false;
  const FailureReason rewritten = RewriteTail(file, tail, choice, former, written);
  if (rewritten != FailureReason::None) return LeftAlone(rewritten);

  if (Options.DryRun) {
    Dates.LatestMember = date.NewestMember;  // the line shows the date the run would set
  } else if (written) {
    ApplyArchiveDate(file, date);
  } else {
    ApplyArchiveDateUnwritten(file, date);
  }
  CommitWhenAsked(file);
  return Rewritten;
}

}  // namespace

bool HoldsEndSignature(const uint8_t* data, uint16_t length) {
  const uint16_t size = EndRecordSignature.size();
  if (FindLastInBuffer(data, length, EndRecordSignature.data(), size) >= 0) return true;
  // The length's two bytes and as many of the comment's first ones as could finish it.
  std::array<uint8_t, 2 + EndRecordSignature.size() - 1> lead{static_cast<uint8_t>(length & 0xFF),
                                                              static_cast<uint8_t>(length >> 8)};
  const size_t led = 2 + std::min<size_t>(length, lead.size() - 2);
  std::copy(data, data + (led - 2), lead.begin() + 2);
  return FindLastInBuffer(lead.data(), led, EndRecordSignature.data(), size) >= 0;
}

int16_t RewriteArchiveComment(const PString& archiveName) {
  Dates.LatestMember = 0;
  // One open serves every step: nobody else may write or lock the archive from before its
  // size is taken until it is closed.
  pc::dos::File archive;
  if (!pc::dos::open_exclusive(archive, archiveName)) return LeftAlone(FailureReasonOf(pc::dos::io_result()));
  // The date before, as the open found it: the directory search need not look at each file.
  Dates.DirectoryDate = pc::dos::get_file_time(archive);
  Dates.DirectoryDateTaken = true;
  const int16_t result = RewriteOpenArchive(archive, archiveName);
  pc::dos::close_file(archive);
  pc::dos::io_result();  // the outcome of the close is not the archive's
  pc::dos::end_critical_section();
  return result;
}

}  // namespace vnl
