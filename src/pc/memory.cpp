// The PC's real-mode address space, held as one zeroed byte array.
#include "pc/memory.h"

#include <cstring>

namespace pc::memory {
namespace {
uint8_t space[AddressSpaceSize];
}

uint8_t read_byte(uint16_t segment, uint16_t offset) { return space[linear_address(segment, offset)]; }

uint16_t read_word(uint16_t segment, uint16_t offset) {
  return static_cast<uint16_t>(read_byte(segment, offset) |
                               (read_byte(segment, static_cast<uint16_t>(offset + 1)) << 8));
}

void write_byte(uint16_t segment, uint16_t offset, uint8_t value) {
  space[linear_address(segment, offset)] = value;
}

void write_word(uint16_t segment, uint16_t offset, uint16_t value) {
  write_byte(segment, offset, static_cast<uint8_t>(value & 0xFF));
  write_byte(segment, static_cast<uint16_t>(offset + 1), static_cast<uint8_t>(value >> 8));
}

const uint8_t* host_view(uint32_t linear) { return space + (linear & (AddressSpaceSize - 1)); }

void clear() { std::memset(space, 0, sizeof space); }

}  // namespace pc::memory
