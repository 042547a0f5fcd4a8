// The last bytes of an open archive, read once and served from memory.
#include "archive/archive_tail.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "archive/zip_records.h"

namespace vnl {

namespace {

constexpr uint64_t LargestPosition = 0x7FFFFFFFFFFFFFFF;  // beyond it no byte can be read

}  // namespace

bool ArchiveTail::LoadLast(pc::dos::File& archive, int64_t count) {
  // The held bytes stay as they are until the new ones are read.
  const bool intoShort = count <= ShortTail && bytes_ != short_;
  HeapBlock fresh = intoShort ? HeapBlock() : HeapBlock(static_cast<size_t>(count));
  uint8_t* loaded = intoShort ? short_ : fresh.bytes();
  pc::dos::seek(archive, fileEnd_ - count);
  pc::dos::read_exact(archive, loaded, static_cast<uint32_t>(count));
  if (pc::dos::io_result() != pc::dos::error::None) return false;
  heap_ = std::move(fresh);  // the former heap block, if any, goes
  bytes_ = loaded;
  start_ = fileEnd_ - count;
  end_ = fileEnd_;
  return true;
}

void ArchiveTail::Load(pc::dos::File& archive, int64_t fileSize) {
  fileEnd_ = std::max<int64_t>(fileSize, 0);
  // The choice of the end record looks at every byte a reader looks at, so all of them come
  // in the one read.
  const int64_t count = std::min(fileEnd_, ReaderTail);
  reached_ = true;
  if (count > 0 && !LoadLast(archive, count)) reached_ = true;  // a failed read is not tried again
}

void ArchiveTail::Reach(pc::dos::File& archive, int64_t offset) {
  if (reached_ || offset >= start_ || end_ != fileEnd_) return;
  reached_ = true;
  LoadLast(archive, std::min(fileEnd_, ReaderTail));
}

int64_t ArchiveTail::Held(int64_t offset) const {
  if (bytes_ == nullptr || offset < start_ || offset >= end_) return 0;
  return end_ - offset;
}

const uint8_t* ArchiveTail::View(int64_t offset, uint32_t count) const {
  if (bytes_ == nullptr || offset < start_ || offset + count > end_) return nullptr;
  return bytes_ + (offset - start_);
}

bool ArchiveTail::Read(pc::dos::File& archive, int64_t offset, void* into, uint32_t count) const {
  if (const uint8_t* held = View(offset, count)) {
    std::memcpy(into, held, count);
    return true;
  }
  pc::dos::seek(archive, offset);
  pc::dos::read_exact(archive, into, count);
  return pc::dos::io_result() == pc::dos::error::None;
}

bool ArchiveTail::ReadSome(pc::dos::File& archive, int64_t offset, void* into, uint32_t count, uint32_t& got) const {
  // Held bytes that reach the file's end give what a read there would: the rest of the file.
  const int64_t available = end_ == fileEnd_ ? end_ - offset : count;
  if (offset >= start_ && available >= 0) {
    got = static_cast<uint32_t>(std::min<int64_t>(count, available));
    if (const uint8_t* held = View(offset, got)) {
      std::memcpy(into, held, got);
      return true;
    }
  }
  pc::dos::seek(archive, offset);
  got = pc::dos::read_block(archive, into, count);
  return pc::dos::io_result() == pc::dos::error::None;
}

void ArchiveTail::Forget(int64_t offset) { end_ = std::clamp(offset, start_, end_); }

bool ArchiveBytes::ReadAt(uint64_t offset, void* into, uint32_t count) const {
  if (Tail != nullptr && offset <= LargestPosition) return Tail->Read(File, static_cast<int64_t>(offset), into, count);
  pc::dos::seek(File, static_cast<int64_t>(offset));
  pc::dos::read_exact(File, into, count);
  return pc::dos::io_result() == pc::dos::error::None;
}

const uint8_t* ArchiveBytes::View(uint64_t offset, uint32_t count) const {
  if (Tail == nullptr || offset > LargestPosition) return nullptr;
  return Tail->View(static_cast<int64_t>(offset), count);
}

int64_t ArchiveBytes::Held(uint64_t offset) const {
  if (Tail == nullptr || offset > LargestPosition) return 0;
  return Tail->Held(static_cast<int64_t>(offset));
}

}  // namespace vnl
