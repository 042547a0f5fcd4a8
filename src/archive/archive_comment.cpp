// Replacing an archive's comment in place while no other process may touch it: the end
// record's tail is written over the old one and the file cut behind it; a failed write, or a
// new tail that does not read back as written, puts the old bytes back.
#include "archive/archive_comment.h"

#include <cstring>

#include "archive/archive_dates.h"
#include "archive/archive_journal.h"
#include "archive/archive_tail.h"
#include "archive/end_record.h"
#include "archive/scratch_block.h"
#include "archive/signature_search.h"
#include "archive/zip_records.h"
#include "pc/dos_files.h"
#include "pc/runtime.h"
#include "run/run_calls.h"
#include "run/run_records.h"

namespace vnl {

namespace {

constexpr int16_t Rewritten = 0;
constexpr int16_t LeftAlone = 1;
constexpr uint16_t SignatureSize = EndRecordSignature.size();
constexpr uint16_t FieldsSize = EndRecordSize - SignatureSize;  // the 18 bytes behind the signature
// The bytes behind the signature are kept until the new tail reads back; an archive followed
// by more than this (no comment is that long) is not cut, as they could not be put back.
constexpr int64_t LargestKeptTail = 16 * 1024 * 1024;

const PString SelfExtractorExtension = "EXE";

// The new tail, record fields and comment in one write over the old one at tailStart, the
// cut behind it, and the read that sees the file end as written. Another writer's bytes
// within or behind the new tail fail it.
bool WriteTail(pc::dos::File& archive, int64_t tailStart, const EndRecordFields& fields, uint16_t commentLength) {
  ScratchBlock tail(size_t{FieldsSize} + commentLength);
  std::memcpy(tail.bytes(), fields.Bytes.data(), FieldsSize);
  if (commentLength > 0) std::memcpy(tail.bytes() + FieldsSize, Comment.Data, commentLength);
  const uint32_t count = static_cast<uint32_t>(tail.size());
  pc::dos::seek(archive, tailStart);
  pc::dos::write_exact(archive, tail.bytes(), count);
  if (pc::dos::io_result() != pc::dos::error::None) return false;
  pc::dos::truncate(archive);  // the write left the position behind the comment
  if (pc::dos::io_result() != pc::dos::error::None) return false;
  // One byte more than written, in one read: it finds the file's end where the cut put it,
  // and a read that gives more or less than the tail fails it.
  ScratchBlock back(size_t{count} + 1);
  pc::dos::seek(archive, tailStart);
  const uint32_t got = pc::dos::read_once(archive, back.bytes(), count + 1);
  return pc::dos::io_result() == pc::dos::error::None && got == count &&
         std::memcmp(back.bytes(), tail.bytes(), count) == 0;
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

int16_t RewriteOpenArchive(pc::dos::File& file) {
  const int64_t formerSize = pc::dos::file_size(file);
  const uint32_t formerTime = pc::dos::get_file_time(file);
  if (pc::dos::io_result() != pc::dos::error::None) return LeftAlone;
  // The file is read once at its end; the search and the checks below work from there.
  ArchiveTail tail;
  tail.Load(file, formerSize);
  const int64_t found = FindPatternBackward(file, tail, formerSize, EndRecordSignature.data(), SignatureSize, 0);
  if (found == NotFound) return LeftAlone;
  const int64_t endPos = LocateEndRecord(file, tail, formerSize, found);

  const int64_t tailStart = endPos + SignatureSize;
  if (formerSize < tailStart + FieldsSize) return LeftAlone;
  if (formerSize - tailStart > LargestKeptTail) return LeftAlone;
  ScratchBlock kept(static_cast<size_t>(formerSize - tailStart));
  if (!tail.Read(file, tailStart, kept.bytes(), static_cast<uint32_t>(kept.size()))) return LeftAlone;
  const uint16_t commentLength = Settings.StripMode ? 0 : Comment.Length;
  EndRecordFields fields;
  std::memcpy(fields.Bytes.data(), kept.bytes(), FieldsSize);
  fields.SetCommentLength(commentLength);
  // Where only a lock holds the archive, a writer that takes no lock may have changed what was read.
  if (!pc::dos::still_as_opened(file)) {
    pc::dos::io_result();
    return LeftAlone;
  }

  StepRun();
  tail.Forget(tailStart);
  JournalArchiveEnd(file, tailStart, kept.bytes(), kept.size(), fields, commentLength);
  if (!WriteTail(file, tailStart, fields, commentLength)) {
    RestoreTail(file, tailStart, kept, formerTime);
    WithdrawArchiveEnd(file);
    return LeftAlone;
  }
  ApplyArchiveDate(file, endPos, fields, &tail);
  return Rewritten;
}

}  // namespace

int16_t RewriteArchiveComment(const PString& archiveName) {
  Dates.LatestMember = 0;
  // Names come as the host holds them, so "setup.exe" gets the self-extractor test too.
  if (UpperCaseStr(JustExtension(archiveName)) == SelfExtractorExtension && !IsSelfExtractor(archiveName))
    return LeftAlone;
  // One open serves the search and the rewrite: a file the search could open for reading
  // and writing is the file the rewrite opens. Nobody else may write or lock the archive
  // from before its size is taken until it is closed.
  pc::dos::File archive;
  if (!pc::dos::open_exclusive(archive, archiveName)) {
    pc::dos::io_result();
    return LeftAlone;
  }
  // The date before, as the open found it: the directory search need not look at each file.
  Dates.DirectoryDate = pc::dos::get_file_time(archive);
  Dates.DirectoryDateTaken = true;
  const int16_t result = RewriteOpenArchive(archive);
  pc::dos::close_file(archive);
  pc::dos::io_result();  // the outcome of the close is not the archive's
  return result;
}

}  // namespace vnl
