// Which end record is the archive's own: the found one, a higher one or a lower one, by rank.
#include "archive/end_record.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "archive/heap_block.h"

namespace vnl {

namespace {

constexpr int64_t SignatureSize = EndRecordSignature.size();
constexpr uint32_t FieldsSize = EndRecordSize - SignatureSize;  // the 18 bytes behind the signature
constexpr int64_t LargestComment = 0xFFFF;                      // the comment length has 16 bits
// A lower end record whose comment could reach over a signature starts at most this far below it.
constexpr int64_t LowerReach = EndRecordSize + LargestComment - SignatureSize;
// The backward search's window: every signature above the one it found lies within it.
constexpr int64_t SearchWindow = 128;

bool SignatureStartsAt(const uint8_t* bytes) {
  return std::equal(EndRecordSignature.begin(), EndRecordSignature.end(), bytes);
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

bool SignatureAt(const ArchiveBytes& archive, uint64_t offset, const std::array<uint8_t, 4>& signature) {
  std::array<uint8_t, 4> found{};
  return archive.ReadAt(offset, found.data(), found.size()) && found == signature;
}

// One end record the choice weighs: where it stands, its fields and its rank.
struct Candidate {
  int64_t At = 0;
  EndRecordFields Fields;
  EndRecordRank Rank = EndRecordRank::Neither;

  // Where its comment ends, as its comment length says.
  int64_t End() const { return At + EndRecordSize + Fields.CommentLength(); }
  // Whether its comment covers the signature of the record at offset.
  bool Reaches(int64_t offset) const { return End() >= offset + SignatureSize; }
};

class Choice {
 public:
  Choice(pc::dos::File& file, ArchiveTail& tail, int64_t fileSize)
      : file_(file), tail_(tail), bytes_{file, &tail}, size_(fileSize) {}

  // The candidate at offset; false when its fields do not lie whole in the file.
  bool Weigh(int64_t offset, Candidate& candidate) const {
    candidate.At = offset;
    candidate.Rank = EndRecordRank::Neither;
    if (offset < 0 || offset + EndRecordSize > size_) return false;
    if (!bytes_.ReadAt(static_cast<uint64_t>(offset) + SignatureSize, candidate.Fields.Bytes.data(), FieldsSize))
      return false;
    candidate.Rank = RankEndRecord(bytes_, static_cast<uint64_t>(offset), candidate.Fields);
    return true;
  }

  // The records above the found one, lowest first: one replaces the choice when it ranks as
  // high or higher. Of two records as well backed, the one nearer the file's end is the one
  // every reader takes for the end, and cutting at the lower would cut into the archive
  // whose member data holds it.
  Candidate Higher(const Candidate& found) const {
    Candidate chosen = found;
    std::array<uint8_t, SearchWindow + SignatureSize> above{};
    const int64_t count = std::min<int64_t>(above.size(), size_ - found.At);
    if (!bytes_.ReadAt(static_cast<uint64_t>(found.At), above.data(), static_cast<uint32_t>(count))) return chosen;
    for (const int64_t at : SignaturesIn(above.data() + 1, static_cast<size_t>(count - 1))) {
      Candidate higher;
      if (!Weigh(found.At + 1 + at, higher)) break;  // the ones above it are cut short too
      if (higher.Rank != EndRecordRank::Neither && higher.Rank >= chosen.Rank) chosen = higher;
    }
    return chosen;
  }

  // The records below whose comments reach over the choice: the highest of those that rank
  // highest replaces it when it ranks higher than the choice. The rank only rises, so this
  // ends after two rounds at most.
  Candidate Lower(Candidate chosen) const {
    while (chosen.Rank != EndRecordRank::Whole) {
      const int64_t low = std::max<int64_t>(0, chosen.At - LowerReach);
      const int64_t count = chosen.At - low;
      if (count < SignatureSize) break;
      tail_.Reach(file_, low);
      const uint8_t* below = tail_.View(low, static_cast<uint32_t>(count));
      std::unique_ptr<HeapBlock> read;
      if (below == nullptr) {
        read = std::make_unique<HeapBlock>(static_cast<size_t>(count));
        if (!bytes_.ReadAt(static_cast<uint64_t>(low), read->bytes(), static_cast<uint32_t>(count))) break;
        below = read->bytes();
      }
      const std::vector<int64_t> signatures = SignaturesIn(below, static_cast<size_t>(count));
      Candidate best = chosen;
      for (auto at = signatures.rbegin(); at != signatures.rend() && best.Rank != EndRecordRank::Whole; ++at) {
        Candidate lower;
        lower.At = low + *at;
        if (lower.At + EndRecordSize > size_) continue;
        // The fields are in the block but for a record that overlaps the chosen one; only a
        // record that reaches over the choice is ranked.
        if (count - *at - SignatureSize >= FieldsSize) {
          std::memcpy(lower.Fields.Bytes.data(), below + *at + SignatureSize, FieldsSize);
        } else if (!bytes_.ReadAt(static_cast<uint64_t>(lower.At) + SignatureSize, lower.Fields.Bytes.data(),
                                  FieldsSize)) {
          continue;
        }
        if (!lower.Reaches(chosen.At)) continue;
        lower.Rank = RankEndRecord(bytes_, static_cast<uint64_t>(lower.At), lower.Fields);
        if (lower.Rank > best.Rank) best = lower;
      }
      if (best.At == chosen.At) break;
      chosen = best;
    }
    return chosen;
  }

 private:
  pc::dos::File& file_;
  ArchiveTail& tail_;
  ArchiveBytes bytes_;
  int64_t size_;
};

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

EndRecordRank RankEndRecord(const ArchiveBytes& archive, uint64_t offset, const EndRecordFields& fields) {
  uint64_t directoryEnd = offset;
  uint64_t size = fields.DirectorySize();
  uint64_t start = fields.DirectoryOffset();
  bool empty = fields.EntriesOnDisk() == 0 && fields.EntriesTotal() == 0 && size == 0;
  uint64_t recordAt = 0;
  Zip64EndRecord record;
  if (FindZip64EndRecord(archive, offset, recordAt, record)) {
    directoryEnd = recordAt;
    size = record.DirectorySize();
    start = record.DirectoryOffset();
    empty = record.EntriesOnDisk() == 0 && record.EntriesTotal() == 0 && size == 0;
  }
  if (empty) return start == directoryEnd ? EndRecordRank::Whole : EndRecordRank::BehindStub;
  if (size == 0 || size > directoryEnd) return EndRecordRank::Neither;
  const uint64_t directoryStart = directoryEnd - size;
  if (!SignatureAt(archive, directoryStart, CentralHeaderSignature)) return EndRecordRank::Neither;
  return start == directoryStart ? EndRecordRank::Whole : EndRecordRank::BehindStub;
}

int64_t LocateEndRecord(pc::dos::File& file, ArchiveTail& tail, int64_t fileSize, int64_t found) {
  const Choice choice(file, tail, fileSize);
  Candidate chosen;
  // A record cut short has no records above it, and ranks below any whole one.
  if (choice.Weigh(found, chosen)) chosen = choice.Higher(chosen);
  return choice.Lower(chosen).At;
}

}  // namespace vnl
