// The PC's real-mode address space: BIOS data area, text video memory and ROM.
#pragma once
#include <bit>
#include <cstdint>
#include <cstring>

namespace pc::memory {

constexpr uint32_t AddressSpaceSize = 0x100000;  // 1 MB of real-mode memory

constexpr uint32_t linear_address(uint16_t segment, uint16_t offset) {
  return ((uint32_t{segment} << 4) + offset) & (AddressSpaceSize - 1);
}

// The address space itself; only the accessors below and the power-on clear touch it. The
// accessors are inline because the screen services call them for every cell.
inline uint8_t space[AddressSpaceSize];

inline uint8_t read_byte(uint16_t segment, uint16_t offset) { return space[linear_address(segment, offset)]; }

inline uint16_t read_word(uint16_t segment, uint16_t offset) {  // little-endian
  return static_cast<uint16_t>(read_byte(segment, offset) |
                               (read_byte(segment, static_cast<uint16_t>(offset + 1)) << 8));
}

inline void write_byte(uint16_t segment, uint16_t offset, uint8_t value) {
  space[linear_address(segment, offset)] = value;
}

inline void write_word(uint16_t segment, uint16_t offset, uint16_t value) {
  write_byte(segment, offset, static_cast<uint8_t>(value & 0xFF));
  write_byte(segment, static_cast<uint16_t>(offset + 1), static_cast<uint8_t>(value >> 8));
}

// Whether count bytes from offset on lie back to back in the address space: no wrap within
// the segment nor past the end of memory.
constexpr bool lies_whole(uint16_t segment, uint16_t offset, uint32_t count) {
  return uint32_t{offset} + count <= 0x10000 && linear_address(segment, offset) + count <= AddressSpaceSize;
}

// count bytes from one offset of a segment to another, as a move byte by byte upwards
// gives them when the ranges do not overlap; offsets wrap within the segment.
inline void move_bytes(uint16_t segment, uint16_t to, uint16_t from, uint16_t count) {
  if (lies_whole(segment, to, count) && lies_whole(segment, from, count)) {
    std::memmove(space + linear_address(segment, to), space + linear_address(segment, from), count);
    return;
  }
  for (uint16_t i = 0; i < count; ++i)
    write_byte(segment, static_cast<uint16_t>(to + i), read_byte(segment, static_cast<uint16_t>(from + i)));
}

// count bytes stored from offset on, as write_byte stores them one by one; offsets wrap
// within the segment.
inline void write_bytes(uint16_t segment, uint16_t offset, const uint8_t* bytes, uint16_t count) {
  if (count == 0) return;  // bytes may then be null, which memcpy is never given
  if (lies_whole(segment, offset, count)) {
    std::memcpy(space + linear_address(segment, offset), bytes, count);
    return;
  }
  for (uint16_t i = 0; i < count; ++i) write_byte(segment, static_cast<uint16_t>(offset + i), bytes[i]);
}

// Text cells go eight at a time where the host is little-endian: a character lands in the
// low byte of a cell's word.
constexpr bool CellsByWords = std::endian::native == std::endian::little;
constexpr uint64_t EveryOtherByte = 0x00FF00FF00FF00FF;

// Four characters, each the low byte of a cell's word.
constexpr uint64_t spread_characters(uint32_t four) {
  uint64_t cells = four;
  cells = (cells | (cells << 16)) & 0x0000FFFF0000FFFF;
  return (cells | (cells << 8)) & EveryOtherByte;
}

// The characters of four cells.
constexpr uint32_t gather_characters(uint64_t cells) {
  cells &= EveryOtherByte;
  cells = (cells | (cells >> 8)) & 0x0000FFFF0000FFFF;
  return static_cast<uint32_t>(cells | (cells >> 16));
}

// Eight cells, character and attribute byte by byte, from eight characters (the first in
// the low byte) and one attribute, into 16 bytes at cells. Only where CellsByWords holds.
inline void store_eight_cells(uint8_t* cells, uint64_t eight, uint8_t attribute) {
  const uint64_t attributes = uint64_t{attribute} * 0x0100010001000100;
  const uint64_t low = spread_characters(static_cast<uint32_t>(eight)) | attributes;
  const uint64_t high = spread_characters(static_cast<uint32_t>(eight >> 32)) | attributes;
  std::memcpy(cells, &low, sizeof low);
  std::memcpy(cells + sizeof low, &high, sizeof high);
}

// count cells from offset on, character i of characters with attribute, as write_byte
// stores them pair by pair; offsets wrap within the segment.
inline void write_text_cells(uint16_t segment, uint16_t offset, const char* characters, uint8_t attribute,
                             uint16_t count) {
  size_t i = 0;
  if (CellsByWords && lies_whole(segment, offset, uint32_t{count} * 2)) {
    uint8_t* const cells = space + linear_address(segment, offset);
    for (; i + 8 <= count; i += 8) {
      uint64_t eight;
      std::memcpy(&eight, characters + i, sizeof eight);
      store_eight_cells(cells + i * 2, eight, attribute);
    }
    for (; i < count; ++i) {
      cells[i * 2] = static_cast<uint8_t>(characters[i]);
      cells[i * 2 + 1] = attribute;
    }
    return;
  }
  for (; i < count; ++i) {
    const auto at = static_cast<uint16_t>(offset + i * 2);
    write_byte(segment, at, static_cast<uint8_t>(characters[i]));
    write_byte(segment, static_cast<uint16_t>(at + 1), attribute);
  }
}

// count cells of one character and attribute from offset on, as write_byte stores them
// pair by pair; offsets wrap within the segment.
inline void fill_cells(uint16_t segment, uint16_t offset, uint8_t character, uint8_t attribute, uint16_t count) {
  size_t i = 0;
  if (lies_whole(segment, offset, uint32_t{count} * 2)) {
    uint8_t* const cells = space + linear_address(segment, offset);
    const uint8_t cell[2] = {character, attribute};
    uint64_t four;
    for (size_t at = 0; at < sizeof four; at += sizeof cell)
      std::memcpy(reinterpret_cast<uint8_t*>(&four) + at, cell, 2);
    for (; i + 8 <= count; i += 8) {
      std::memcpy(cells + i * 2, &four, sizeof four);
      std::memcpy(cells + i * 2 + sizeof four, &four, sizeof four);
    }
    for (; i + 4 <= count; i += 4) std::memcpy(cells + i * 2, &four, sizeof four);
  }
  for (; i < count; ++i) {
    const auto at = static_cast<uint16_t>(offset + i * 2);
    write_byte(segment, at, character);
    write_byte(segment, static_cast<uint16_t>(at + 1), attribute);
  }
}

// The characters of count cells from offset on, as read_byte reads them cell by cell;
// offsets wrap within the segment.
inline void read_cell_characters(uint16_t segment, uint16_t offset, char* characters, uint16_t count) {
  size_t i = 0;
  if (CellsByWords && lies_whole(segment, offset, uint32_t{count} * 2)) {
    const uint8_t* const cells = space + linear_address(segment, offset);
    for (; i + 8 <= count; i += 8) {
      uint64_t low, high;
      std::memcpy(&low, cells + i * 2, sizeof low);
      std::memcpy(&high, cells + i * 2 + 8, sizeof high);
      const uint64_t eight = gather_characters(low) | (uint64_t{gather_characters(high)} << 32);
      std::memcpy(characters + i, &eight, sizeof eight);
    }
  }
  for (; i < count; ++i) characters[i] = static_cast<char>(read_byte(segment, static_cast<uint16_t>(offset + i * 2)));
}

// Direct view for the host's screen mirror and dumps; never used by the program.
const uint8_t* host_view(uint32_t linear);

// Power-on: every byte zero.
void clear();

}  // namespace pc::memory

// Offsets into the BIOS data area at segment 0040h.
namespace pc::bda {
constexpr uint16_t Segment = 0x0040;
constexpr uint16_t EquipmentWord = 0x10;      // INT 11h equipment list
constexpr uint16_t KeyboardHead = 0x1A;       // offset of the next key to read
constexpr uint16_t KeyboardTail = 0x1C;       // offset of the next free slot
constexpr uint16_t KeyboardBuffer = 0x1E;     // 16 words of keys
constexpr uint16_t KeyboardBufferEnd = 0x3E;  // one past the last slot
constexpr uint16_t VideoMode = 0x49;          // current BIOS video mode
constexpr uint16_t Columns = 0x4A;            // text columns (word)
constexpr uint16_t PageSize = 0x4C;           // bytes per video page (word)
constexpr uint16_t PageOffset = 0x4E;         // start offset of the active page (word)
constexpr uint16_t CursorPositions = 0x50;    // 8 words, high byte row, low byte column
constexpr uint16_t CursorShape = 0x60;        // start line high byte, end line low byte
constexpr uint16_t ActivePage = 0x62;         // active display page
constexpr uint16_t CrtcPort = 0x63;           // index port of the CRT controller (word)
constexpr uint16_t TickCount = 0x6C;          // timer ticks since midnight (dword)
constexpr uint16_t RowsMinusOne = 0x84;       // EGA/VGA: text rows minus one
constexpr uint16_t CharacterHeight = 0x85;    // EGA/VGA: scan lines per character (word)
constexpr uint16_t VideoControl = 0x87;       // EGA/VGA video control byte
}  // namespace pc::bda

// Text video memory.
namespace pc::video_memory {
constexpr uint16_t MonochromeSegment = 0xB000;
constexpr uint16_t ColourSegment = 0xB800;
constexpr uint32_t Size = 0x8000;  // 32 KB window each
}  // namespace pc::video_memory

// ROM machine identification.
namespace pc::rom {
constexpr uint16_t Segment = 0xF000;
constexpr uint16_t MachineNameOffset = 0xFFEA;  // "COMPAQ" on COMPAQ machines
constexpr uint16_t VendorNameOffset = 0xB000;   // "Zenith" on Zenith machines
}  // namespace pc::rom
