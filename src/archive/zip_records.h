// The ZIP records the archive editing reads and writes: the end-of-central-directory
// record and the central directory file header. All numbers little-endian.
#pragma once
#include <array>
#include <cstdint>

namespace vnl {

constexpr std::array<uint8_t, 4> EndRecordSignature{0x50, 0x4B, 0x05, 0x06};
constexpr uint16_t EndRecordSize = 22;  // signature, 18 bytes of fields; the comment follows

// The 18 bytes behind the end record's signature, exactly as read.
struct EndRecordFields {
  std::array<uint8_t, 18> Bytes{};

  uint16_t EntriesOnDisk() const { return Word(4); }      // record offset 8
  uint16_t EntriesTotal() const { return Word(6); }       // record offset 10
  uint32_t DirectorySize() const { return Dword(8); }     // record offset 12
  uint32_t DirectoryOffset() const { return Dword(12); }  // record offset 16
  uint16_t CommentLength() const { return Word(16); }     // record offset 20
  void SetCommentLength(uint16_t length) {
    Bytes[16] = static_cast<uint8_t>(length & 0xFF);
    Bytes[17] = static_cast<uint8_t>(length >> 8);
  }

 private:
  uint16_t Word(size_t at) const { return static_cast<uint16_t>(Bytes[at] | (Bytes[at + 1] << 8)); }
  uint32_t Dword(size_t at) const { return Word(at) | (uint32_t{Word(at + 2)} << 16); }
};

constexpr uint16_t CentralHeaderSize = 46;

// The fixed part of a central directory file header.
struct CentralHeader {
  std::array<uint8_t, CentralHeaderSize> Bytes{};

  uint32_t DateTime() const { return Word(12) | (uint32_t{Word(14)} << 16); }
  uint16_t NameLength() const { return Word(28); }
  uint16_t ExtraLength() const { return Word(30); }
  uint16_t CommentLength() const { return Word(32); }

 private:
  uint16_t Word(size_t at) const { return static_cast<uint16_t>(Bytes[at] | (Bytes[at + 1] << 8)); }
};

}  // namespace vnl
