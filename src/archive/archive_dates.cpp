// Dating an archive by policy: the newest member from a walk of the central directory, the
// date it had before the run, or the moment of the rewrite.
#include "archive/archive_dates.h"

#include <algorithm>
#include <cstring>

#include "archive/date_time_text.h"
#include "archive/end_record.h"
#include "pc/runtime.h"
#include "run/run_calls.h"
#include "run/run_records.h"

namespace vnl {

namespace {

constexpr uint32_t DirectoryBlockSize = 256 * 1024;       // bytes of the central directory per read
constexpr uint64_t LargestPosition = 0x7FFFFFFFFFFFFFFF;  // beyond it no byte can be read

// Where the walk begins and how many headers it reads.
struct CentralDirectory {
  uint64_t Start = 0;
  uint64_t Entries = 0;
};

// The directory is taken to end where the end record (or the zip64 end record) begins; its
// offset field is not used, so an archive behind a program stub is walked correctly.
CentralDirectory LocateCentralDirectory(const ArchiveBytes& archive, int64_t endPos, const EndRecordFields& fields) {
  uint64_t recordAt = 0;
  Zip64EndRecord record;
  if (FindZip64EndRecord(archive, static_cast<uint64_t>(endPos), recordAt, record))
    return {recordAt - record.DirectorySize(), record.EntriesOnDisk()};
  // A size larger than the offset wraps to a position beyond the end, where no byte is read.
  return {static_cast<uint64_t>(endPos) - fields.DirectorySize(), fields.EntriesOnDisk()};
}

// Reads the central directory in large blocks while keeping the file status rule of a read
// of exactly n bytes: a read that finds fewer bytes holds 100, held until tested, and later
// reads are still carried out. Bytes the tail holds are taken from it, without a copy.
class DirectoryReader {
 public:
  DirectoryReader(const ArchiveBytes& archive, uint64_t start) : archive_(archive), position_(start) {}
  ~DirectoryReader() {
    if (block_ != nullptr) pc::runtime::free_mem(block_);
  }
  DirectoryReader(const DirectoryReader&) = delete;
  DirectoryReader& operator=(const DirectoryReader&) = delete;

  // Exactly count bytes into into, or past them when into is null.
  void Read(uint8_t* into, uint32_t count) {
    while (count > 0) {
      if (!Holds(position_) && !Fill()) return;
      const uint32_t offset = static_cast<uint32_t>(position_ - blockStart_);
      const uint32_t take = std::min(count, blockCount_ - offset);
      if (into != nullptr) {
        std::memcpy(into, bytes_ + offset, take);
        into += take;
      }
      position_ += take;
      count -= take;
    }
  }
  // The header's bytes read in place when the block holds them all, as most are; the same
  // bytes through Read otherwise.
  void ReadHeader(CentralHeader& header) {
    if (HoldsAll(CentralHeaderSize)) {
      std::memcpy(header.Bytes.data(), bytes_ + (position_ - blockStart_), CentralHeaderSize);
      position_ += CentralHeaderSize;
      return;
    }
    Read(header.Bytes.data(), CentralHeaderSize);
  }
  // Past count bytes: within the block without a call, else through Read.
  void Skip(uint32_t count) {
    if (HoldsAll(count)) {
      position_ += count;
      return;
    }
    Read(nullptr, count);
  }
  uint64_t Position() const { return position_; }
  void SetPosition(uint64_t position) { position_ = position; }
  // The code of the latest failed read (0 when none), which is then cleared.
  uint16_t TestStatus() {
    const uint16_t code = status_;
    status_ = pc::dos::error::None;
    return code;
  }

 private:
  bool Holds(uint64_t position) const { return position >= blockStart_ && position - blockStart_ < blockCount_; }
  bool HoldsAll(uint32_t count) const {
    return position_ >= blockStart_ && position_ - blockStart_ <= blockCount_ &&
           blockCount_ - (position_ - blockStart_) >= count;
  }

  // The block that begins at the position; false, with the status held, when no byte is there.
  bool Fill() {
    blockStart_ = position_;
    blockCount_ = 0;
    if (position_ > LargestPosition) {
      status_ = pc::dos::error::DiskReadError;
      return false;
    }
    if (const uint8_t* held = HeldFrom(position_)) {
      bytes_ = held;
      return true;
    }
    if (block_ == nullptr) block_ = static_cast<uint8_t*>(pc::runtime::get_mem(DirectoryBlockSize));
    bytes_ = block_;
    pc::dos::seek(archive_.File, static_cast<int64_t>(position_));
    const uint32_t got = pc::dos::read_block(archive_.File, block_, DirectoryBlockSize);
    const uint16_t code = pc::dos::io_result();
    if (code != pc::dos::error::None) {
      status_ = code;
      return false;
    }
    blockCount_ = got;
    if (got == 0) status_ = pc::dos::error::DiskReadError;
    return got > 0;
  }

  // The tail's bytes from position on, up to a block's worth, when it holds any.
  const uint8_t* HeldFrom(uint64_t position) {
    const int64_t held = archive_.Held(position);
    if (held <= 0) return nullptr;
    blockCount_ = static_cast<uint32_t>(std::min<int64_t>(held, DirectoryBlockSize));
    return archive_.View(position, blockCount_);
  }

  const ArchiveBytes& archive_;
  uint8_t* block_ = nullptr;
  const uint8_t* bytes_ = nullptr;
  uint64_t blockStart_ = 0;
  uint32_t blockCount_ = 0;
  uint64_t position_;
  uint16_t status_ = pc::dos::error::None;
};

// A read that failed inside the walk ends the run with its code.
void TestWalkStatus(DirectoryReader& reader) {
  const uint16_t code = reader.TestStatus();
  if (code != pc::dos::error::None) pc::runtime::run_error(code);
}

// The newest member date of the central directory, in directory order; the code of a
// failed read of the last entry, which the loop does not test.
uint16_t WalkNewestMember(pc::dos::File& file, const ArchiveTail* tail, int64_t endPos, const EndRecordFields& fields) {
  const ArchiveBytes archive{file, tail};
  const CentralDirectory directory = LocateCentralDirectory(archive, endPos, fields);
  uint16_t pendingFailure = pc::dos::error::None;
  {
    DirectoryReader reader(archive, directory.Start);
    for (uint64_t entry = 0; entry < directory.Entries; ++entry) {
      CentralHeader header;
      reader.ReadHeader(header);
      reader.Skip(header.NameLength());
      TestWalkStatus(reader);
      Dates.LatestMember = std::max(Dates.LatestMember, header.DateTime());
      const uint64_t extraAt = reader.Position();
      TestWalkStatus(reader);
      reader.SetPosition(extraAt + header.ExtraLength());
      reader.Skip(header.CommentLength());
    }
    // The last entry's skip and comment read are not tested in the loop.
    pendingFailure = reader.TestStatus();
  }
  return pendingFailure;
}

}  // namespace

ArchiveDate ChooseArchiveDate(pc::dos::File& archive, int64_t endPos, const EndRecordFields& fields,
                              const ArchiveTail* tail) {
  ArchiveDate date;
  switch (Settings.DateMode) {
    case DateMode::Latest:
      date.PendingFailure = WalkNewestMember(archive, tail, endPos, fields);
      date.Packed = Dates.LatestMember;
      break;
    case DateMode::Original: date.Packed = Dates.DirectoryDate; break;
    default: date.Now = true; break;
  }
  return date;
}

bool HasChosenDate(pc::dos::File& archive, const ArchiveDate& date) {
  if (date.Now || date.PendingFailure != pc::dos::error::None) return false;
  const bool same = pc::dos::file_time_is(archive, date.Packed);
  pc::dos::io_result();  // a file whose time cannot be told is dated as any other
  return same;
}

void SetChosenDate(pc::dos::File& archive, const ArchiveDate& date, bool written) {
  if (date.Now) {
    // The write gave the archive the moment of the rewrite.
    if (written) return;
    pc::dos::set_file_time_now(archive);
  } else if (!HasChosenDate(archive, date)) {
    pc::dos::set_file_time(archive, date.Packed);
  }
  if (pc::dos::io_result() != pc::dos::error::None || date.PendingFailure != pc::dos::error::None)
    StopRun(FatalKind::DateNotSet);
}

void ApplyArchiveDate(pc::dos::File& archive, int64_t endPos, const EndRecordFields& fields, const ArchiveTail* tail) {
  SetChosenDate(archive, ChooseArchiveDate(archive, endPos, fields, tail), true);
}

}  // namespace vnl
