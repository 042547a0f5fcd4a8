// Replacing an archive's comment in place: the end record's tail is written over the old
// one and the file cut behind it; a failed write puts the old bytes back.
#include "archive/archive_comment.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "archive/archive_dates.h"
#include "archive/archive_tail.h"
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

// One open archive and its tail: every read of the rewrite goes through here.
struct OpenArchive {
  pc::dos::File& File;
  ArchiveTail& Tail;
  int64_t Size;

  bool ReadAt(int64_t offset, void* into, uint32_t count) const { return Tail.Read(File, offset, into, count); }
};

bool SignatureAt(const OpenArchive& archive, int64_t offset, const std::array<uint8_t, 4>& signature) {
  std::array<uint8_t, 4> found{};
  return offset >= 0 && archive.ReadAt(offset, found.data(), found.size()) && found == signature;
}

// The fields of a record whose signature stands at offset, when the whole record is in the file.
bool FieldsAt(const OpenArchive& archive, int64_t offset, EndRecordFields& fields) {
  return offset + EndRecordSize <= archive.Size &&
         archive.ReadAt(offset + SignatureSize, fields.Bytes.data(), FieldsSize);
}

// Whether an end record at offset is backed by a central directory, so that a chance
// signature in member data or in a comment is not taken for one.
bool DirectoryChecksOut(const OpenArchive& archive, int64_t offset, const EndRecordFields& fields) {
  if (fields.EntriesOnDisk() == 0 && fields.EntriesTotal() == 0 && fields.DirectorySize() == 0) return true;
  if (SignatureAt(archive, offset - int64_t{fields.DirectorySize()}, CentralHeaderSignature)) return true;
  return offset >= Zip64LocatorSize && SignatureAt(archive, offset - Zip64LocatorSize, Zip64LocatorSignature);
}

int64_t RecordEnd(int64_t offset, const EndRecordFields& fields) {
  return offset + EndRecordSize + fields.CommentLength();
}

bool SignatureStartsAt(const uint8_t* bytes) {
  return std::equal(EndRecordSignature.begin(), EndRecordSignature.end(), bytes);
}

// The search gives the lowest signature of its last window. A record that stands behind
// that one's end, with a directory of its own, ends the archive (an archive stored as the
// only member of another is the common case).
int64_t FollowingEndRecord(const OpenArchive& archive, int64_t endPos) {
  EndRecordFields found;
  if (!FieldsAt(archive, endPos, found)) return endPos;
  const bool foundChecksOut = DirectoryChecksOut(archive, endPos, found);
  std::array<uint8_t, SearchWindow + SignatureSize> above{};
  const int64_t count = std::min<int64_t>(above.size(), archive.Size - endPos);
  if (!archive.ReadAt(endPos, above.data(), static_cast<uint32_t>(count))) return endPos;
  for (int64_t at = SignatureSize; at + SignatureSize <= count; ++at) {
    if (!SignatureStartsAt(above.data() + at)) continue;
    const int64_t candidate = endPos + at;
    if (foundChecksOut && candidate < RecordEnd(endPos, found)) continue;
    EndRecordFields fields;
    if (FieldsAt(archive, candidate, fields) && DirectoryChecksOut(archive, candidate, fields)) return candidate;
  }
  return endPos;
}

// Where the end record signature starts in bytes[0, count), lowest first. The first byte is
// found with memchr, which runs through a block of data without signatures at memory speed.
std::vector<int64_t> SignaturesIn(const uint8_t* bytes, size_t count) {
  std::vector<int64_t> found;
  const uint8_t* const end = bytes + count;
  for (const uint8_t* at = bytes; end - at >= SignatureSize; ++at) {
    at = static_cast<const uint8_t*>(std::memchr(at, EndRecordSignature[0], static_cast<size_t>(end - at)));
    if (at == nullptr || end - at < SignatureSize) break;
    if (SignatureStartsAt(at)) found.push_back(at - bytes);
  }
  return found;
}

// A signature inside the comment of a lower end record is no end record: the highest
// lower record whose comment reaches over it, with a directory of its own, is.
int64_t EnclosingEndRecord(const OpenArchive& archive, int64_t endPos) {
  const int64_t low = std::max<int64_t>(0, endPos - EnclosingReach);
  if (endPos - low < SignatureSize) return endPos;
  const uint32_t count = static_cast<uint32_t>(endPos - low);
  const uint8_t* below = archive.Tail.View(low, count);
  std::unique_ptr<HeapBlock> read;
  if (below == nullptr) {
    read = std::make_unique<HeapBlock>(count);
    if (!archive.ReadAt(low, read->bytes(), count)) return endPos;
    below = read->bytes();
  }
  const std::vector<int64_t> signatures = SignaturesIn(below, count);
  for (auto at = signatures.rbegin(); at != signatures.rend(); ++at) {
    const int64_t candidate = low + *at;
    EndRecordFields fields;
    if (!FieldsAt(archive, candidate, fields)) continue;
    const int64_t end = RecordEnd(candidate, fields);
    if (end >= endPos + SignatureSize && end <= archive.Size && DirectoryChecksOut(archive, candidate, fields))
      return candidate;
  }
  return endPos;
}

// The archive's own end record, starting from the signature the backward search found.
int64_t LocateEndRecord(const OpenArchive& archive, int64_t endPos) {
  for (int64_t next = FollowingEndRecord(archive, endPos); next != endPos; next = FollowingEndRecord(archive, endPos))
    endPos = next;
  for (int64_t next = EnclosingEndRecord(archive, endPos); next != endPos; next = EnclosingEndRecord(archive, endPos))
    endPos = next;
  return endPos;
}

// The new tail, record fields and comment in one write over the old one at tailStart, then
// the cut behind it.
bool WriteTail(pc::dos::File& archive, int64_t tailStart, const EndRecordFields& fields, uint16_t commentLength) {
  HeapBlock tail(size_t{FieldsSize} + commentLength);
  std::memcpy(tail.bytes(), fields.Bytes.data(), FieldsSize);
  if (commentLength > 0) std::memcpy(tail.bytes() + FieldsSize, Comment.Data, commentLength);
  pc::dos::seek(archive, tailStart);
  pc::dos::write_exact(archive, tail.bytes(), static_cast<uint32_t>(tail.size()));
  if (pc::dos::io_result() != pc::dos::error::None) return false;
  pc::dos::truncate(archive);  // the write left the position behind the comment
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

int16_t RewriteOpenArchive(pc::dos::File& file) {
  const int64_t formerSize = pc::dos::file_size(file);
  const uint32_t formerTime = pc::dos::get_file_time(file);
  if (pc::dos::io_result() != pc::dos::error::None) return LeftAlone;
  // The file is read once at its end; the search and the checks below work from there.
  ArchiveTail tail;
  tail.Load(file, formerSize);
  const OpenArchive archive{file, tail, formerSize};
  int64_t endPos = FindPatternBackward(file, tail, formerSize, EndRecordSignature.data(), SignatureSize, 0);
  if (endPos == NotFound) return LeftAlone;
  endPos = LocateEndRecord(archive, endPos);

  const int64_t tailStart = endPos + SignatureSize;
  if (formerSize < tailStart + FieldsSize) return LeftAlone;
  const uint16_t commentLength = Settings.StripMode ? 0 : Comment.Length;
  const int64_t newEnd = tailStart + FieldsSize + commentLength;
  HeapBlock kept(static_cast<size_t>(std::min(formerSize, newEnd) - tailStart));
  if (!archive.ReadAt(tailStart, kept.bytes(), static_cast<uint32_t>(kept.size()))) return LeftAlone;
  EndRecordFields fields;
  std::memcpy(fields.Bytes.data(), kept.bytes(), FieldsSize);
  fields.SetCommentLength(commentLength);

  StepProgress();
  tail.Forget(tailStart);
  if (!WriteTail(file, tailStart, fields, commentLength)) {
    RestoreTail(file, tailStart, kept, formerSize, formerTime);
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
  // and writing is the file the rewrite opens.
  pc::dos::File archive;
  if (!pc::dos::open_file(archive, archiveName, pc::dos::OpenMode::ReadWrite)) {
    pc::dos::io_result();
    return LeftAlone;
  }
  const int16_t result = RewriteOpenArchive(archive);
  pc::dos::close_file(archive);
  pc::dos::io_result();  // the outcome of the close is not the archive's
  return result;
}

}  // namespace vnl
