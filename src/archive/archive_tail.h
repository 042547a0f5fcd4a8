// The last bytes of an open archive, read in one go. The end record's search, the record,
// the checks around it and a small central directory are all served from them, so a
// rewrite reads the file once instead of a window at a time.
#pragma once
#include <cstdint>

#include "archive/heap_block.h"
#include "pc/dos_files.h"

namespace vnl {

class ArchiveTail {
 public:
  ArchiveTail() = default;
  ArchiveTail(const ArchiveTail&) = delete;
  ArchiveTail& operator=(const ArchiveTail&) = delete;

  // Reads the archive's last bytes, as many as a reader looks at for the end record: the
  // record behind the longest comment. When that read fails nothing is held, and every read
  // below goes to the file as it would have without the tail.
  void Load(pc::dos::File& archive, int64_t fileSize);
  // Bytes from offset on are wanted: when they lie below the held ones, the held bytes grow
  // once, by one read, to the end record behind the longest comment.
  void Reach(pc::dos::File& archive, int64_t offset);
  // How many bytes are held from offset on; 0 when offset is not held.
  int64_t Held(int64_t offset) const;
  // The file offset of the first byte held (the file's end when nothing is).
  int64_t HeldStart() const { return bytes_ != nullptr ? start_ : fileEnd_; }
  // The held bytes [offset, offset + count), or null when they are not all held.
  const uint8_t* View(int64_t offset, uint32_t count) const;
  // Exactly count bytes at offset: from memory when held, else from the file. False when a
  // read failed or fell short; the file status is tested either way.
  bool Read(pc::dos::File& archive, int64_t offset, void* into, uint32_t count) const;
  // Up to count bytes at offset, fewer at the file's end; false when a read failed.
  bool ReadSome(pc::dos::File& archive, int64_t offset, void* into, uint32_t count, uint32_t& got) const;
  // The bytes from offset on are about to be rewritten: from now on they come from the file.
  void Forget(int64_t offset);

 private:
  // The whole of a small archive, held without a heap block.
  static constexpr int64_t ShortTail = 4 * 1024;

  bool LoadLast(pc::dos::File& archive, int64_t count);

  alignas(8) uint8_t short_[ShortTail];  // the first load's bytes: no heap block an archive
  HeapBlock heap_;                       // the bytes when they are not in short_
  uint8_t* bytes_ = nullptr;             // short_, heap_'s, or none
  int64_t start_ = 0;     // file offset of bytes_[0]
  int64_t end_ = 0;       // file offset behind the last byte held
  int64_t fileEnd_ = 0;   // the file's size when loaded: reads held up to it end there
  bool reached_ = false;  // the held bytes have grown to their full reach
};

// An open archive's bytes: those its tail holds (when there is one) from memory, the others
// from the file.
struct ArchiveBytes {
  pc::dos::File& File;
  const ArchiveTail* Tail;

  // Exactly count bytes at offset; false when a read failed or fell short.
  bool ReadAt(uint64_t offset, void* into, uint32_t count) const;
  const uint8_t* View(uint64_t offset, uint32_t count) const;
  int64_t Held(uint64_t offset) const;
};

}  // namespace vnl
