// Which end record is the archive's own: the highest one of the readers' tail, when no
// reader can take another.
#include "archive/end_record.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "archive/signature_search.h"

namespace vnl {

namespace {

constexpr int64_t SignatureSize = EndRecordSignature.size();
// A 16-bit field that holds all ones says its value is in the zip64 end record.
constexpr uint16_t FullWord = 0xFFFF;
constexpr uint32_t FullDword = 0xFFFFFFFF;
constexpr std::array<uint8_t, 4> LocalHeaderSignature{0x50, 0x4B, 0x03, 0x04};

bool SignatureAt(const ArchiveBytes& archive, uint64_t offset, const std::array<uint8_t, 4>& signature) {
  std::array<uint8_t, 4> found{};
  return archive.ReadAt(offset, found.data(), found.size()) && found == signature;
}

// Where the highest end record signature in bytes[0, count) starts, or -1.
int64_t HighestSignature(const uint8_t* bytes, size_t count) {
  return FindLastInBuffer(bytes, count, EndRecordSignature.data(), EndRecordSignature.size());
}

// The readers' tail of an archive and the search over it.
class ReadersTail {
 public:
  ReadersTail(pc::dos::File& file, ArchiveTail& tail, int64_t fileSize)
      : file_(file), tail_(tail), size_(fileSize), start_(std::max<int64_t>(0, fileSize - ReaderTail)) {}

  // The whole tail in memory, or null when it cannot be read.
  const uint8_t* Whole() {
    tail_.Reach(file_, start_);
    return tail_.View(start_, static_cast<uint32_t>(size_ - start_));
  }

  // The highest signature of the tail: in the bytes first read when they hold one, else in
  // the whole tail. False when the tail cannot be read.
  bool Highest(int64_t& at) {
    at = -1;
    if (size_ - start_ < SignatureSize) return true;  // too short to hold one
    const int64_t held = std::max(tail_.HeldStart(), start_);
    if (const uint8_t* bytes = tail_.View(held, static_cast<uint32_t>(size_ - held))) {
      const int64_t found = HighestSignature(bytes, static_cast<size_t>(size_ - held));
      if (found >= 0 || held == start_) {
        at = found < 0 ? -1 : held + found;
        return true;
      }
    }
    const uint8_t* bytes = Whole();
    if (bytes == nullptr) return false;
    const int64_t found = HighestSignature(bytes, static_cast<size_t>(size_ - start_));
    at = found < 0 ? -1 : start_ + found;
    return true;
  }

  // Whether a signature lies below offset in the tail, and whether one of them begins a
  // record whose comment reaches to offset or beyond.
  struct Below {
    bool Read = true;  // false when the tail could not be read
    bool Any = false;
    bool Reaching = false;
  };
  Below SignaturesBelow(int64_t offset) {
    Below below;
    const uint8_t* bytes = Whole();
    if (bytes == nullptr) {
      below.Read = false;
      return below;
    }
    for (int64_t top = offset - start_; top > 0;) {
      // The highest signature that starts below top, its four bytes anywhere below offset.
      const int64_t at =
          HighestSignature(bytes, static_cast<size_t>(std::min(top + SignatureSize - 1, offset - start_)));
      if (at < 0) break;
      below.Any = true;
      const int64_t record = start_ + at;
      // Its comment length lies within the file: the record at offset is whole.
      if (record + EndRecordSize + LittleEndianWord(bytes + at + EndRecordSize - 2) >= offset) {
        below.Reaching = true;
        break;
      }
      top = at;
    }
    return below;
  }

  bool Fields(int64_t at, EndRecordFields& fields) const {
    const uint8_t* bytes = tail_.View(at + SignatureSize, EndRecordFieldsSize);
    if (bytes == nullptr) return false;
    std::memcpy(fields.Bytes.data(), bytes, EndRecordFieldsSize);
    return true;
  }

 private:
  pc::dos::File& file_;
  ArchiveTail& tail_;
  int64_t size_;
  int64_t start_;  // the lowest byte a reader looks at
};

// A plain field agrees with the zip64 one when it is full or equal to it.
bool Agrees(uint64_t plain, uint64_t full, uint64_t zip64) { return plain == full || plain == zip64; }

bool SameDirectory(const Zip64EndRecord& a, const Zip64EndRecord& b) {
  return a.EntriesOnDisk() == b.EntriesOnDisk() && a.EntriesTotal() == b.EntriesTotal() &&
         a.DirectorySize() == b.DirectorySize() && a.DirectoryOffset() == b.DirectoryOffset();
}

// Every zip64 end record a reader could reach from the locator in front of the end record
// (at the locator's offset, or directly in front of it) says what the plain record says.
bool Zip64RecordsAgree(const ArchiveBytes& archive, uint64_t endPos, const EndRecordFields& fields) {
  if (endPos < Zip64LocatorSize) return true;
  const uint64_t locatorAt = endPos - Zip64LocatorSize;
  Zip64Locator locator;
  if (!archive.ReadAt(locatorAt, locator.Bytes.data(), Zip64LocatorSize) || !locator.HasSignature()) return true;
  Zip64EndRecord first;
  bool found = false;
  for (const uint64_t candidate : {locator.EndRecordOffset(), locatorAt - Zip64EndRecordSize}) {
    Zip64EndRecord record;
    if (locatorAt < Zip64EndRecordSize || candidate > locatorAt - Zip64EndRecordSize) continue;
    if (!archive.ReadAt(candidate, record.Bytes.data(), Zip64EndRecordSize) || !record.HasSignature()) continue;
    if (!Agrees(fields.EntriesOnDisk(), FullWord, record.EntriesOnDisk()) ||
        !Agrees(fields.EntriesTotal(), FullWord, record.EntriesTotal()) ||
        !Agrees(fields.DirectorySize(), FullDword, record.DirectorySize()) ||
        !Agrees(fields.DirectoryOffset(), FullDword, record.DirectoryOffset()))
      return false;
    if (found && !SameDirectory(first, record)) return false;
    first = record;
    found = true;
  }
  return true;
}

// The rank of a record and, for one that ranks neither, why.
struct Weight {
  EndRecordRank Rank = EndRecordRank::Neither;
  FailureReason Failure = FailureReason::NotAnArchive;
};

Weight Weigh(const ArchiveBytes& archive, const CentralDirectory& directory) {
  if (directory.Empty) {
    const EndRecordRank rank = directory.Offset == directory.End ? EndRecordRank::Whole : EndRecordRank::BehindStub;
    return {rank, FailureReason::None};
  }
  const uint64_t size = directory.End - directory.Start;
  // A claim the file cannot hold: bytes the record does not have in front of it, or more
  // entries than its directory has room for.
  if (directory.Start > directory.End || size == 0 || directory.Entries > size / CentralHeaderSize)
    return {EndRecordRank::Neither, FailureReason::DirectoryDamaged};
  if (!SignatureAt(archive, directory.Start, CentralHeaderSignature)) return {};
  const EndRecordRank rank = directory.Offset == directory.Start ? EndRecordRank::Whole : EndRecordRank::BehindStub;
  return {rank, FailureReason::None};
}

}  // namespace

bool FindZip64EndRecord(const ArchiveBytes& archive, uint64_t endPos, uint64_t& recordAt, Zip64EndRecord& record) {
  // The locator's signature can occur by chance, so the record's signature and its end at
  // or before the locator are required.
  if (endPos < Zip64LocatorSize + Zip64EndRecordSize) return false;
  const uint64_t locatorAt = endPos - Zip64LocatorSize;
  Zip64Locator locator;
  if (!archive.ReadAt(locatorAt, locator.Bytes.data(), Zip64LocatorSize) || !locator.HasSignature()) return false;
  for (const uint64_t candidate : {locator.EndRecordOffset(), locatorAt - Zip64EndRecordSize}) {
    if (candidate > locatorAt - Zip64EndRecordSize) continue;
    if (!archive.ReadAt(candidate, record.Bytes.data(), Zip64EndRecordSize) || !record.HasSignature()) continue;
    if (record.RecordSize() > locatorAt - candidate - Zip64EndRecordLead) continue;
    recordAt = candidate;
    return true;
  }
  return false;
}

CentralDirectory DescribeDirectory(const ArchiveBytes& archive, uint64_t offset, const EndRecordFields& fields) {
  CentralDirectory directory;
  uint64_t size = fields.DirectorySize();
  directory.End = offset;
  directory.Entries = fields.EntriesOnDisk();
  directory.Offset = fields.DirectoryOffset();
  directory.Empty = fields.EntriesOnDisk() == 0 && fields.EntriesTotal() == 0 && size == 0;
  uint64_t recordAt = 0;
  Zip64EndRecord record;
  if (FindZip64EndRecord(archive, offset, recordAt, record)) {
    size = record.DirectorySize();
    directory.End = recordAt;
    directory.Entries = record.EntriesOnDisk();
    directory.Offset = record.DirectoryOffset();
    directory.Empty = record.EntriesOnDisk() == 0 && record.EntriesTotal() == 0 && size == 0;
  }
  // A size larger than the bytes in front gives a start above the end, which no check passes.
  directory.Start = size <= directory.End ? directory.End - size : directory.End + 1;
  return directory;
}

EndRecordRank RankEndRecord(const ArchiveBytes& archive, uint64_t offset, const EndRecordFields& fields) {
  return Weigh(archive, DescribeDirectory(archive, offset, fields)).Rank;
}

EndRecordChoice ChooseEndRecord(pc::dos::File& file, ArchiveTail& tail, int64_t fileSize) {
  EndRecordChoice choice;
  ReadersTail readers(file, tail, fileSize);
  const ArchiveBytes archive{file, &tail};
  int64_t at = -1;
  if (!readers.Highest(at)) {
    choice.Failure = FailureReason::IoError;
    return choice;
  }
  if (at < 0) return choice;  // no signature where a reader looks: not an archive
  choice.At = at;
  // Cut short by the file's end: unzip and Python stop there, Go and libarchive look lower.
  if (at + EndRecordSize > fileSize) {
    const ReadersTail::Below below = readers.SignaturesBelow(at);
    choice.Failure = !below.Read ? FailureReason::IoError
                     : below.Any ? FailureReason::ReadersDisagree
                                 : FailureReason::NotAnArchive;
    return choice;
  }
  if (!readers.Fields(at, choice.Fields)) {
    choice.Failure = FailureReason::IoError;
    return choice;
  }
  // A comment that runs past the file's end: Go passes the record over for a lower one.
  if (at + EndRecordSize + choice.Fields.CommentLength() > fileSize) {
    choice.Failure = FailureReason::ReadersDisagree;
    return choice;
  }
  choice.Directory = DescribeDirectory(archive, static_cast<uint64_t>(at), choice.Fields);
  const Weight weight = Weigh(archive, choice.Directory);
  choice.Rank = weight.Rank;
  if (weight.Rank == EndRecordRank::Neither) {
    choice.Failure = weight.Failure;
    return choice;
  }
  const ReadersTail::Below below = readers.SignaturesBelow(at);
  if (!below.Read) {
    choice.Failure = FailureReason::IoError;
    return choice;
  }
  const bool ambiguous =
      below.Reaching || !Zip64RecordsAgree(archive, static_cast<uint64_t>(at), choice.Fields) ||
      (choice.Directory.Offset < choice.Directory.Start && SignatureAt(archive, 0, LocalHeaderSignature));
  choice.Failure = ambiguous ? FailureReason::ReadersDisagree : FailureReason::None;
  return choice;
}

}  // namespace vnl
