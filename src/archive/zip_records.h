// The ZIP records the archive editing reads and writes: the end-of-central-directory
// record, the central directory file header and the zip64 end records. All numbers
// little-endian.
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>

namespace vnl {

// Little-endian numbers of 16, 32 and 64 bits in a byte block.
inline uint16_t LittleEndianWord(const uint8_t* at) { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }
inline uint32_t LittleEndianDword(const uint8_t* at) {
  return LittleEndianWord(at) | (uint32_t{LittleEndianWord(at + 2)} << 16);
}
inline uint64_t LittleEndianQword(const uint8_t* at) {
  return LittleEndianDword(at) | (uint64_t{LittleEndianDword(at + 4)} << 32);
}

constexpr std::array<uint8_t, 4> EndRecordSignature{0x50, 0x4B, 0x05, 0x06};
constexpr uint16_t EndRecordSize = 22;  // signature, 18 bytes of fields; the comment follows
constexpr uint16_t EndRecordFieldsSize = EndRecordSize - EndRecordSignature.size();
constexpr uint16_t LargestComment = 0xFFFF;  // the comment length has 16 bits
// How far from the file's end a reader looks for the end record: the record behind the
// longest comment.
constexpr int64_t ReaderTail = LargestComment + EndRecordSize;

// The 18 bytes behind the end record's signature, exactly as read.
struct EndRecordFields {
  std::array<uint8_t, EndRecordFieldsSize> Bytes{};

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
  uint16_t Word(size_t at) const { return LittleEndianWord(Bytes.data() + at); }
  uint32_t Dword(size_t at) const { return LittleEndianDword(Bytes.data() + at); }
};

constexpr std::array<uint8_t, 4> CentralHeaderSignature{0x50, 0x4B, 0x01, 0x02};
constexpr uint16_t CentralHeaderSize = 46;

// The fixed part of a central directory file header.
struct CentralHeader {
  std::array<uint8_t, CentralHeaderSize> Bytes{};

  bool HasSignature() const {
    return std::equal(CentralHeaderSignature.begin(), CentralHeaderSignature.end(), Bytes.begin());
  }
  uint32_t DateTime() const { return LittleEndianDword(Bytes.data() + 12); }
  uint16_t NameLength() const { return Word(28); }
  uint16_t ExtraLength() const { return Word(30); }
  uint16_t CommentLength() const { return Word(32); }
  uint32_t LocalHeaderOffset() const { return Word(42) | (uint32_t{Word(44)} << 16); }

 private:
  uint16_t Word(size_t at) const { return LittleEndianWord(Bytes.data() + at); }
};

// The zip64 end-of-central-directory locator, which stands directly in front of the end
// record of a zip64 archive, and the zip64 end record it points at.
constexpr std::array<uint8_t, 4> Zip64LocatorSignature{0x50, 0x4B, 0x06, 0x07};
constexpr std::array<uint8_t, 4> Zip64EndRecordSignature{0x50, 0x4B, 0x06, 0x06};
constexpr uint16_t Zip64LocatorSize = 20;
constexpr uint16_t Zip64EndRecordSize = 56;  // fixed part; extensible data may follow
constexpr uint16_t Zip64EndRecordLead = 12;  // signature and size field, not counted in the size

struct Zip64Locator {
  std::array<uint8_t, Zip64LocatorSize> Bytes{};

  bool HasSignature() const {
    return std::equal(Zip64LocatorSignature.begin(), Zip64LocatorSignature.end(), Bytes.begin());
  }
  uint64_t EndRecordOffset() const { return LittleEndianQword(Bytes.data() + 8); }
};

struct Zip64EndRecord {
  std::array<uint8_t, Zip64EndRecordSize> Bytes{};

  bool HasSignature() const {
    return std::equal(Zip64EndRecordSignature.begin(), Zip64EndRecordSignature.end(), Bytes.begin());
  }
  uint64_t RecordSize() const { return LittleEndianQword(Bytes.data() + 4); }  // bytes behind this field
  uint64_t EntriesOnDisk() const { return LittleEndianQword(Bytes.data() + 24); }
  uint64_t EntriesTotal() const { return LittleEndianQword(Bytes.data() + 32); }
  uint64_t DirectorySize() const { return LittleEndianQword(Bytes.data() + 40); }
  uint64_t DirectoryOffset() const { return LittleEndianQword(Bytes.data() + 48); }
};

}  // namespace vnl
