// Putting back an archive's former end under the same hold as a rewrite: the archive must
// be the same file, of the size the run left, ending in exactly the bytes the run wrote.
#include "archive/archive_undo.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "archive/sha256.h"
#include "archive/zip_records.h"
#include "pc/dos_files.h"
#include "pc/dos_file_time.h"
#include "pc/state_files.h"
#include "run/run_calls.h"
#include "run/run_records.h"

namespace vnl {
namespace {

constexpr int16_t PutBack = 0;
constexpr int16_t LeftAlone = 1;

int16_t Leave(FailureReason reason) {
  ArchiveFailure = reason;
  return LeftAlone;
}

int16_t LeaveFor(uint16_t dosCode) { return Leave(FailureReasonOf(dosCode)); }

bool ReadsBack(pc::dos::File& archive, int64_t offset, const uint8_t* bytes, size_t length);

// The bytes from the end record's signature to the file's end are those the run wrote.
bool EndsAsTheRunLeftIt(pc::dos::File& archive, const JournalEntry& entry, const JournalRun& run,
                        std::vector<uint8_t>& now) {
  const int64_t signatureAt = entry.TailStart - static_cast<int64_t>(EndRecordSignature.size());
  if (signatureAt < 0 || entry.NewCommentLength != run.CommentLength) return false;
  now.resize(static_cast<size_t>(entry.NewSize() - signatureAt));
  pc::dos::seek(archive, signatureAt);
  // One byte more than expected: the file must end where the run left it.
  std::vector<uint8_t> read(now.size() + 1);
  const uint32_t got = pc::dos::read_block(archive, read.data(), static_cast<uint32_t>(read.size()));
  if (pc::dos::io_result() != 0 || got != now.size()) return false;
  std::copy(read.begin(), read.begin() + static_cast<std::ptrdiff_t>(now.size()), now.begin());
  const uint8_t* fields = now.data() + EndRecordSignature.size();
  const uint8_t* comment = fields + JournalFieldsSize;
  return std::equal(EndRecordSignature.begin(), EndRecordSignature.end(), now.begin()) &&
         std::memcmp(fields, entry.NewFields.data(), JournalFieldsSize) == 0 &&
         Sha256Of(comment, entry.NewCommentLength) == run.CommentHash;
}

// The archive already ends as it did before the run (an undo that stopped half-way, run
// again): nothing to write.
bool EndsAsBeforeTheRun(pc::dos::File& archive, const JournalEntry& entry, int64_t size) {
  return size == entry.OldSize && ReadsBack(archive, entry.TailStart, entry.OldTail.data(), entry.OldTail.size());
}

// The bytes at offset, and the file's end right behind them, read back as written.
bool ReadsBack(pc::dos::File& archive, int64_t offset, const uint8_t* bytes, size_t length) {
  std::vector<uint8_t> back(length + 1);
  pc::dos::seek(archive, offset);
  const uint32_t got = pc::dos::read_block(archive, back.data(), static_cast<uint32_t>(back.size()));
  return pc::dos::io_result() == 0 && got == length && std::memcmp(back.data(), bytes, length) == 0;
}

FailureReason WriteAt(pc::dos::File& archive, int64_t offset, const uint8_t* bytes, size_t length) {
  pc::dos::seek(archive, offset);
  if (length > 0) pc::dos::write_exact(archive, bytes, static_cast<uint32_t>(length));
  const uint16_t code = pc::dos::io_result();
  return code != 0 ? FailureReasonOf(code) : FailureReason::None;
}

FailureReason Barrier(pc::dos::File& archive) {
  pc::dos::sync_file(archive);
  const uint16_t code = pc::dos::io_result();
  return code != 0 ? FailureReasonOf(code) : FailureReason::None;
}

// Write an end (record fields, then comment) at offset as the file's new end, cut only when
// it shrinks, and read it back: None, or why it failed. With --sync the comment reaches the
// disk before the fields that give its length, and those before the cut, so no crash leaves
// a length past the bytes present.
FailureReason WriteEnd(pc::dos::File& archive, int64_t offset, const uint8_t* bytes, size_t length,
                       int64_t sizeBefore) {
  FailureReason failed = FailureReason::None;
  if (Options.SyncEach && length > JournalFieldsSize) {
    const int64_t commentAt = offset + static_cast<int64_t>(JournalFieldsSize);
    if ((failed = WriteAt(archive, commentAt, bytes + JournalFieldsSize, length - JournalFieldsSize)) !=
            FailureReason::None ||
        (failed = Barrier(archive)) != FailureReason::None ||
        (failed = WriteAt(archive, offset, bytes, JournalFieldsSize)) != FailureReason::None ||
        (failed = Barrier(archive)) != FailureReason::None)
      return failed;
  } else if ((failed = WriteAt(archive, offset, bytes, length)) != FailureReason::None) {
    return failed;
  }
  if (offset + static_cast<int64_t>(length) < sizeBefore) {
    pc::dos::seek(archive, offset + static_cast<int64_t>(length));
    pc::dos::truncate(archive);
    if (const uint16_t code = pc::dos::io_result(); code != 0) return FailureReasonOf(code);
  }
  return ReadsBack(archive, offset, bytes, length) ? FailureReason::None : FailureReason::WriteFailed;
}

int16_t PutBackOpenArchive(pc::dos::File& archive, const JournalEntry& entry, const JournalRun& run) {
  if (archive.device != entry.Device || archive.inode != entry.Inode) return Leave(FailureReason::ReplacedSinceRun);
  const int64_t size = pc::dos::file_size(archive);
  if (pc::dos::io_result() != 0) return Leave(FailureReason::IoError);
  std::vector<uint8_t> now;
  if (size != entry.NewSize() || !EndsAsTheRunLeftIt(archive, entry, run, now)) {
    if (!EndsAsBeforeTheRun(archive, entry, size)) return Leave(FailureReason::ChangedSinceRun);
    Dates.RestoredDate = pc::dos::get_file_time(archive);
    return PutBack;
  }
  if (!pc::dos::still_as_opened(archive)) {
    pc::dos::io_result();
    return Leave(FailureReason::ChangedMeanwhile);
  }
  // The date must be settable before anything is written.
  const int64_t seconds = archive.opened_seconds;
  const int32_t nanoseconds = archive.opened_nanoseconds;
  if (!pc::dos::may_set_file_time(archive)) return Leave(FailureReason::DateNotSettable);
  if (Options.DryRun) return PutBack;

  StepRun();
  // The hold was taken for reading; the writes go through the very file it holds.
  if (!pc::dos::reopen_for_writing(archive)) return LeaveFor(pc::dos::io_result());
  if (!pc::dos::still_as_opened(archive)) {
    pc::dos::io_result();
    return Leave(FailureReason::ChangedMeanwhile);
  }
  if (const FailureReason failed = WriteEnd(archive, entry.TailStart, entry.OldTail.data(), entry.OldTail.size(), size);
      failed != FailureReason::None) {
    // What the run left goes back, as a failed rewrite puts back what it found.
    const size_t signature = EndRecordSignature.size();
    WriteEnd(archive, entry.TailStart, now.data() + signature, now.size() - signature, std::max(size, entry.OldSize));
    pc::dos::set_exact_file_time(archive, seconds, nanoseconds);
    pc::dos::io_result();
    return Leave(failed);
  }
  pc::dos::set_exact_file_time(archive, entry.OldSeconds, entry.OldNanoseconds);
  if (pc::dos::io_result() != 0) return Leave(FailureReason::DateNotSettable);
  // On the disk before the journal notes the run as put back, and before Done!.
  pc::dos::sync_file(archive);
  pc::dos::io_result();
  Dates.RestoredDate = pc::dos::pack_local_time(entry.OldSeconds);
  return PutBack;
}

}  // namespace

int16_t PutBackArchiveEnd(const PString& archivePath, const JournalEntry& entry, const JournalRun& run) {
  Dates.RestoredDate = 0;
  ArchiveFailure = FailureReason::None;
  pc::dos::File archive;
  if (!pc::dos::open_exclusive(archive, archivePath)) return LeaveFor(pc::dos::io_result());
  Dates.DirectoryDate = pc::dos::get_file_time(archive);
  Dates.DirectoryDateTaken = true;
  const int16_t result = PutBackOpenArchive(archive, entry, run);
  if (result == PutBack && Options.DryRun && Dates.RestoredDate == 0)
    Dates.RestoredDate = pc::dos::pack_local_time(entry.OldSeconds);
  pc::dos::close_file(archive);
  pc::dos::io_result();
  return result;
}

}  // namespace vnl
