// Replacing an archive's comment in place while no other process may touch it. Everything
// that decides is done before the first write: the end record every reader takes, the walk
// of its directory, whether the account may set the date. Then the end
// record's tail is written over the old one and the file cut behind it; a failed write, or a
// new tail that does not read back as written, puts the old bytes back. Then the date.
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

// The new tail, record fields and comment in one write over the old one at tailStart, the
// cut behind it, and the read that sees the file end as written. Another writer's bytes
// within or behind the new tail fail it. Gives the reason it failed, or None.
FailureReason WriteTail(pc::dos::File& archive, int64_t tailStart, const EndRecordFields& fields,
                        uint16_t commentLength) {
  ScratchBlock tail(size_t{EndRecordFieldsSize} + commentLength);
  std::memcpy(tail.bytes(), fields.Bytes.data(), EndRecordFieldsSize);
  if (commentLength > 0) std::memcpy(tail.bytes() + EndRecordFieldsSize, Comment.Data, commentLength);
  const uint32_t count = static_cast<uint32_t>(tail.size());
  pc::dos::seek(archive, tailStart);
  pc::dos::write_exact(archive, tail.bytes(), count);
  if (const uint16_t code = pc::dos::io_result(); code != pc::dos::error::None) return FailureReasonOf(code);
  pc::dos::truncate(archive);  // the write left the position behind the comment
  if (const uint16_t code = pc::dos::io_result(); code != pc::dos::error::None) return FailureReasonOf(code);
  // One byte more than written, in one read: it finds the file's end where the cut put it,
  // and a read that gives more or less than the tail fails it.
  ScratchBlock back(size_t{count} + 1);
  pc::dos::seek(archive, tailStart);
  const uint32_t got = pc::dos::read_once(archive, back.bytes(), count + 1);
  const bool same = pc::dos::io_result() == pc::dos::error::None && got == count &&
                    std::memcmp(back.bytes(), tail.bytes(), count) == 0;
  return same ? FailureReason::None : FailureReason::WriteFailed;
}

// Puts back the former tail, the former length and the former date.
void RestoreTail(pc::dos::File& archive, int64_t tailStart, const ScratchBlock& kept, uint32_t formerTime) {
  pc::dos::seek(archive, tailStart);
  pc::dos::write_exact(archive, kept.bytes(), static_cast<uint32_t>(kept.size()));
  // A full disk stops the write where the failed one stopped too, the bytes behind as they were.
  pc::dos::seek(archive, tailStart + static_cast<int64_t>(kept.size()));
  pc::dos::truncate(archive);
  pc::dos::set_file_time(archive, formerTime);
  pc::dos::io_result();  // nothing more can be done about a failure here
}

// The write itself: the new tail behind the chosen record's signature, the old one put back
// when it fails. Everything that decides whether to write was settled before.
FailureReason RewriteTail(pc::dos::File& file, ArchiveTail& tail, const EndRecordChoice& choice,
                          const FormerArchive& former) {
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

  StepRun();
  // From here on the archive is finished even when the run is told to end.
  pc::dos::begin_critical_section();
  tail.Forget(tailStart);
  JournalArchiveEnd(file, tailStart, kept.bytes(), kept.size(), fields, commentLength);
  const FailureReason written = WriteTail(file, tailStart, fields, commentLength);
  if (written != FailureReason::None) {
    RestoreTail(file, tailStart, kept, former.Time);
    WithdrawArchiveEnd(file);
  }
  return written;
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

  const FailureReason written = RewriteTail(file, tail, choice, former);
  if (written != FailureReason::None) return LeftAlone(written);

  ApplyArchiveDate(file, date);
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
