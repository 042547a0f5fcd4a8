// The last bytes of an open archive, read once and served from memory.
#include "archive/archive_tail.h"

#include <algorithm>
#include <cstring>

#include "pc/runtime.h"

namespace vnl {

namespace {

// Enough for the end record behind a short comment, the 64 KB below it that a lower record's
// comment could reach over it from, and the directory of a small archive.
constexpr int64_t TailSize = 72 * 1024;

}  // namespace

ArchiveTail::~ArchiveTail() {
  if (bytes_ != nullptr) pc::runtime::free_mem(bytes_);
}

void ArchiveTail::Load(pc::dos::File& archive, int64_t fileSize) {
  const int64_t count = std::min(std::max<int64_t>(fileSize, 0), TailSize);
  if (count == 0) return;
  bytes_ = static_cast<uint8_t*>(pc::runtime::get_mem(static_cast<size_t>(count)));
  pc::dos::seek(archive, fileSize - count);
  pc::dos::read_exact(archive, bytes_, static_cast<uint32_t>(count));
  if (pc::dos::io_result() != pc::dos::error::None) {
    pc::runtime::free_mem(bytes_);
    bytes_ = nullptr;
    return;
  }
  start_ = fileSize - count;
  end_ = fileEnd_ = fileSize;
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

}  // namespace vnl
