// Replacing an archive's comment in place: the end record's tail is written over the old
// one and the file cut behind it; a failed write puts the old bytes back.
#include "archive/archive_comment.h"

#include <algorithm>
#include <cstring>

#include "archive/archive_dates.h"
#include "archive/signature_search.h"
#include "archive/zip_records.h"
#include "driver/progress_marker.h"
#include "driver/run_records.h"
#include "pc/dos_files.h"
#include "pc/runtime.h"

namespace vnl {

namespace {

constexpr int16_t Rewritten = 0;
constexpr int16_t LeftAlone = 1;
constexpr uint16_t SignatureSize = EndRecordSignature.size();
constexpr uint16_t FieldsSize = EndRecordSize - SignatureSize;  // the 18 bytes behind the signature
constexpr uint16_t LargestComment = 0xFFFF;                      // the comment length has 16 bits
// A lower end record whose comment could reach over a signature starts at most this far below it.
constexpr int64_t EnclosingReach = EndRecordSize + LargestComment - SignatureSize;
// The backward search's window: a higher signature it passed over lies at most this far above.
constexpr int64_t SearchWindow = 128;

const PString SelfExtractorExtension = "EXE";

// A heap block that is released on every way out.
class HeapBlock {
 public:
  explicit HeapBlock(size_t size) : bytes_(static_cast<uint8_t*>(pc::runtime::get_mem(size))), size_(size) {}
  ~HeapBlock() { pc::runtime::free_mem(bytes_); }
  HeapBlock(const HeapBlock&) = delete;
  HeapBlock& operator=(const HeapBlock&) = delete;
  uint8_t* bytes() const { return bytes_; }
  size_t size() const { return size_; }

 private:
  uint8_t* bytes_;
  size_t size_;
};

bool ReadAt(pc::dos::File& archive, int64_t offset, void* into, uint32_t count) {
  pc::dos::seek(archive, offset);
  pc::dos::read_exact(archive, into, count);
  return pc::dos::io_result() == pc::dos::error::None;
}

bool SignatureAt(pc::dos::File& archive, int64_t offset, const std::array<uint8_t, 4>& signature) {
  std::array<uint8_t, 4> found{};
  return offset >= 0 && ReadAt(archive, offset, found.data(), found.size()) && found == signature;
}

// The fields of a record whose signature stands at offset, when the whole record is in the file.
bool FieldsAt(pc::dos::File& archive, int64_t fileSize, int64_t offset, EndRecordFields& fields) {
  return offset + EndRecordSize <= fileSize && ReadAt(archive, offset + SignatureSize, fields.Bytes.data(), FieldsSize);
}

// Whether an end record at offset is backed by a central directory, so that a chance
// signature in member data or in a comment is not taken for one.
bool DirectoryChecksOut(pc::dos::File& archive, int64_t offset, const EndRecordFields& fields) {
  if (fields.EntriesOnDisk() == 0 && fields.EntriesTotal() == 0 && fields.DirectorySize() == 0) return true;
  if (SignatureAt(archive, offset - int64_t{fields.DirectorySize()}, CentralHeaderSignature)) return true;
  return offset >= Zip64LocatorSize && SignatureAt(archive, offset - Zip64LocatorSize, Zip64LocatorSignature);
}

int64_t RecordEnd(int64_t offset, const EndRecordFields& fields) {
  return offset + EndRecordSize + fields.CommentLength();
}

// The search gives the lowest signature of its last window. A record that stands behind
// that one's end, with a directory of its own, ends the archive (an archive stored as the
// only member of another is the common case).
int32_t FollowingEndRecord(pc::dos::File& archive, int64_t fileSize, int32_t endPos) {
  EndRecordFields found;
  if (!FieldsAt(archive, fileSize, endPos, found)) return endPos;
  const bool foundChecksOut = DirectoryChecksOut(archive, endPos, found);
  std::array<uint8_t, SearchWindow + SignatureSize> above{};
  const int64_t count = std::min<int64_t>(above.size(), fileSize - endPos);
  if (!ReadAt(archive, endPos, above.data(), static_cast<uint32_t>(count))) return endPos;
  for (int64_t at = SignatureSize; at + SignatureSize <= count; ++at) {
    if (!std::equal(EndRecordSignature.begin(), EndRecordSignature.end(), above.begin() + at)) continue;
    const int64_t candidate = endPos + at;
    if (candidate > LargestOffset || (foundChecksOut && candidate < RecordEnd(endPos, found))) continue;
    EndRecordFields fields;
    if (FieldsAt(archive, fileSize, candidate, fields) && DirectoryChecksOut(archive, candidate, fields))
      return static_cast<int32_t>(candidate);
  }
  return endPos;
}

// A signature inside the comment of a lower end record is no end record: the highest
// lower record whose comment reaches over it, with a directory of its own, is.
int32_t EnclosingEndRecord(pc::dos::File& archive, int64_t fileSize, int32_t endPos) {
  const int64_t low = std::max<int64_t>(0, endPos - EnclosingReach);
  if (endPos - low < SignatureSize) return endPos;
  HeapBlock below(static_cast<size_t>(endPos - low));
  if (!ReadAt(archive, low, below.bytes(), static_cast<uint32_t>(below.size()))) return endPos;
  for (int64_t at = static_cast<int64_t>(below.size()) - SignatureSize; at >= 0; --at) {
    if (!std::equal(EndRecordSignature.begin(), EndRecordSignature.end(), below.bytes() + at)) continue;
    const int64_t candidate = low + at;
    EndRecordFields fields;
    if (!FieldsAt(archive, fileSize, candidate, fields)) continue;
    const int64_t end = RecordEnd(candidate, fields);
    if (end >= endPos + SignatureSize && end <= fileSize && DirectoryChecksOut(archive, candidate, fields))
      return static_cast<int32_t>(candidate);
  }
  return endPos;
}

// The archive's own end record, starting from the signature the backward search found.
int32_t LocateEndRecord(pc::dos::File& archive, int64_t fileSize, int32_t endPos) {
  for (int32_t next = FollowingEndRecord(archive, fileSize, endPos); next != endPos;
       next = FollowingEndRecord(archive, fileSize, endPos))
    endPos = next;
  for (int32_t next = EnclosingEndRecord(archive, fileSize, endPos); next != endPos;
       next = EnclosingEndRecord(archive, fileSize, endPos))
    endPos = next;
  return endPos;
}

// The new tail over the old one at tailStart, then the cut behind it.
bool WriteTail(pc::dos::File& archive, int64_t tailStart, const EndRecordFields& fields, uint16_t commentLength) {
  pc::dos::seek(archive, tailStart);
  pc::dos::write_exact(archive, fields.Bytes.data(), FieldsSize);
  if (pc::dos::io_result() != pc::dos::error::None) return false;
  if (commentLength > 0) {
    pc::dos::write_exact(archive, Comment.Data, commentLength);
    if (pc::dos::io_result() != pc::dos::error::None) return false;
  }
  pc::dos::seek(archive, tailStart + FieldsSize + commentLength);
  pc::dos::truncate(archive);
  return pc::dos::io_result() == pc::dos::error::None;
}

// Puts back the bytes the new tail covered, the former length and the former date.
void RestoreTail(pc::dos::File& archive, int64_t tailStart, const HeapBlock& kept, int64_t formerSize,
                 uint32_t formerTime) {
  pc::dos::seek(archive, tailStart);
  pc::dos::write_exact(archive, kept.bytes(), static_cast<uint32_t>(kept.size()));
  pc::dos::seek(archive, formerSize);
  pc::dos::truncate(archive);
  pc::dos::set_file_time(archive, formerTime);
  pc::dos::io_result();  // nothing more can be done about a failure here
}

int16_t RewriteOpenArchive(pc::dos::File& archive, int32_t endPos) {
  const int64_t formerSize = pc::dos::file_size(archive);
  const uint32_t formerTime = pc::dos::get_file_time(archive);
  if (pc::dos::io_result() != pc::dos::error::None) return LeftAlone;
  endPos = LocateEndRecord(archive, formerSize, endPos);

  const int64_t tailStart = int64_t{endPos} + SignatureSize;
  if (formerSize < tailStart + FieldsSize) return LeftAlone;
  const uint16_t commentLength = Settings.StripMode ? 0 : Comment.Length;
  const int64_t newEnd = tailStart + FieldsSize + commentLength;
  HeapBlock kept(static_cast<size_t>(std::min(formerSize, newEnd) - tailStart));
  if (!ReadAt(archive, tailStart, kept.bytes(), static_cast<uint32_t>(kept.size()))) return LeftAlone;
  EndRecordFields fields;
  std::memcpy(fields.Bytes.data(), kept.bytes(), FieldsSize);
  fields.SetCommentLength(commentLength);

  StepProgress();
  if (!WriteTail(archive, tailStart, fields, commentLength)) {
    RestoreTail(archive, tailStart, kept, formerSize, formerTime);
    return LeftAlone;
  }
  ApplyArchiveDate(archive, endPos, fields);
  return Rewritten;
}

}  // namespace

int16_t RewriteArchiveComment(const PString& archiveName) {
  Dates.LatestMember = 0;
  // Names come as the host holds them, so "setup.exe" gets the self-extractor test too.
  if (UpperCaseStr(JustExtension(archiveName)) == SelfExtractorExtension && !IsSelfExtractor(archiveName))
    return LeftAlone;
  const int32_t endPos = FindPatternBackward(archiveName, EndRecordSignature.data(), SignatureSize, 0);
  if (endPos == NotFound) return LeftAlone;

  pc::dos::File archive;
  if (!pc::dos::open_file(archive, archiveName, pc::dos::OpenMode::ReadWrite)) {
    pc::dos::io_result();
    return LeftAlone;
  }
  const int16_t result = RewriteOpenArchive(archive, endPos);
  pc::dos::close_file(archive);
  pc::dos::io_result();  // the outcome of the close is not the archive's
  return result;
}

}  // namespace vnl
