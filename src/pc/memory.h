// The PC's real-mode address space: BIOS data area, text video memory and ROM.
#pragma once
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

// count bytes from one offset of a segment to another, as a move byte by byte upwards
// gives them when the ranges do not overlap; offsets wrap within the segment.
inline void move_bytes(uint16_t segment, uint16_t to, uint16_t from, uint16_t count) {
  const uint32_t target = linear_address(segment, to);
  const uint32_t source = linear_address(segment, from);
  const bool wraps = uint32_t{to} + count > 0x10000 || uint32_t{from} + count > 0x10000 ||
                     target + count > AddressSpaceSize || source + count > AddressSpaceSize;
  if (!wraps) {
    std::memmove(space + target, space + source, count);
    return;
  }
  for (uint16_t i = 0; i < count; ++i)
    write_byte(segment, static_cast<uint16_t>(to + i), read_byte(segment, static_cast<uint16_t>(from + i)));
}

// count bytes stored from offset on, as write_byte stores them one by one; offsets wrap
// within the segment.
inline void write_bytes(uint16_t segment, uint16_t offset, const uint8_t* bytes, uint16_t count) {
  if (count == 0) return;  // bytes may then be null, which memcpy is never given
  const uint32_t target = linear_address(segment, offset);
  if (uint32_t{offset} + count <= 0x10000 && target + count <= AddressSpaceSize) {
    std::memcpy(space + target, bytes, count);
    return;
  }
  for (uint16_t i = 0; i < count; ++i) write_byte(segment, static_cast<uint16_t>(offset + i), bytes[i]);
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
