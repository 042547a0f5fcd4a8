// The walk of the central directory: fixed headers read in large blocks, names, extra fields
// and comments stepped over, nothing taken from outside the directory.
#include "archive/central_directory.h"

#include <algorithm>
#include <cstring>

#include "archive/heap_block.h"

namespace vnl {

namespace {

constexpr uint32_t DirectoryBlockSize = 256 * 1024;  // bytes of the central directory per read

// The directory's bytes from its start to its end, in blocks; bytes the tail holds are taken
// from it without a copy.
class DirectoryReader {
 public:
  DirectoryReader(const ArchiveBytes& archive, const CentralDirectory& directory)
      : archive_(archive), position_(directory.Start), end_(directory.End) {}
  DirectoryReader(const DirectoryReader&) = delete;
  DirectoryReader& operator=(const DirectoryReader&) = delete;

  // Exactly count bytes into into; false past the directory's end or on a failed read.
  bool Take(uint8_t* into, uint32_t count) {
    if (end_ - position_ < count) return Damaged();
    while (count > 0) {
      if (!Holds(position_) && !Fill()) return false;
      const uint32_t offset = static_cast<uint32_t>(position_ - blockStart_);
      const uint32_t take = std::min(count, blockCount_ - offset);
      std::memcpy(into, bytes_ + offset, take);
      into += take;
      position_ += take;
      count -= take;
    }
    return true;
  }
  // Past count bytes, which must lie within the directory.
  bool Skip(uint64_t count) {
    if (end_ - position_ < count) return Damaged();
    position_ += count;
    return true;
  }
  FailureReason Failure() const { return failure_; }

 private:
  bool Damaged() {
    failure_ = FailureReason::DirectoryDamaged;
    return false;
  }
  bool Holds(uint64_t position) const { return position >= blockStart_ && position - blockStart_ < blockCount_; }

  // The block that begins at the position, no longer than what is left of the directory.
  bool Fill() {
    blockStart_ = position_;
    blockCount_ = static_cast<uint32_t>(std::min<uint64_t>(DirectoryBlockSize, end_ - position_));
    if (const int64_t held = archive_.Held(position_); held > 0) {
      blockCount_ = static_cast<uint32_t>(std::min<int64_t>(held, blockCount_));
      bytes_ = archive_.View(position_, blockCount_);
      if (bytes_ != nullptr) return true;
    }
    if (block_.empty()) block_ = HeapBlock(DirectoryBlockSize);
    bytes_ = block_.bytes();
    pc::dos::seek(archive_.File, static_cast<int64_t>(position_));
    pc::dos::read_exact(archive_.File, block_.bytes(), blockCount_);
    const uint16_t code = pc::dos::io_result();
    if (code == pc::dos::error::None) return true;
    // A directory the file no longer holds whole was cut by another writer meanwhile.
    failure_ = code == pc::dos::error::DiskReadError ? FailureReason::ChangedMeanwhile : FailureReasonOf(code);
    blockCount_ = 0;
    return false;
  }

  const ArchiveBytes& archive_;
  HeapBlock block_;  // taken at the first read the tail cannot serve
  const uint8_t* bytes_ = nullptr;
  uint64_t blockStart_ = 0;
  uint32_t blockCount_ = 0;
  uint64_t position_;
  uint64_t end_;
  FailureReason failure_ = FailureReason::IoError;
};

}  // namespace

namespace {

// Offsets in a zip64 extra field say where they are with all ones here.
constexpr uint32_t Zip64Offset = 0xFFFFFFFF;
constexpr uint64_t LocalHeaderSize = 30;

// A member's local header must lie in front of the directory, where the rewrite writes
// nothing: one in the end record's comment would be overwritten by the new comment. Its
// offset counts from the archive's start, where the directory's offset says it is.
bool MemberInFront(const CentralHeader& header, const CentralDirectory& directory) {
  if (header.LocalHeaderOffset() == Zip64Offset) return true;
  const uint64_t archiveStart = directory.Start - std::min(directory.Offset, directory.Start);
  const uint64_t at = archiveStart + header.LocalHeaderOffset();
  return at < directory.Start && directory.Start - at >= LocalHeaderSize;
}

}  // namespace

DirectoryWalk WalkCentralDirectory(const ArchiveBytes& archive, const CentralDirectory& directory) {
  DirectoryWalk walk;
  DirectoryReader reader(archive, directory);
  for (uint64_t entry = 0; entry < directory.Entries; ++entry) {
    CentralHeader header;
    if (!reader.Take(header.Bytes.data(), CentralHeaderSize)) return {reader.Failure(), 0};
    if (!header.HasSignature()) return {FailureReason::DirectoryDamaged, 0};
    if (!MemberInFront(header, directory)) return {FailureReason::ReadersDisagree, 0};
    if (!reader.Skip(uint64_t{header.NameLength()} + header.ExtraLength() + header.CommentLength()))
      return {reader.Failure(), 0};
    walk.NewestMember = std::max(walk.NewestMember, header.DateTime());
  }
  return walk;
}

}  // namespace vnl
