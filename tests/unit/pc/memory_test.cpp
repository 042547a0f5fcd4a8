// The cell stores and reads of the address space: eight cells at a time where the cells lie
// back to back, byte by byte where they wrap, the same bytes either way.
#include "pc/memory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using pc::memory::read_byte;
using pc::memory::write_byte;

std::string Characters(size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) text += static_cast<char>(0x80 + i * 7);  // high bytes too
  return text;
}

// The bytes around a stretch of cells, read one by one.
std::vector<uint8_t> Around(uint16_t segment, uint16_t offset, size_t count) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < count * 2 + 8; ++i) bytes.push_back(read_byte(segment, static_cast<uint16_t>(offset - 4 + i)));
  return bytes;
}

void Scribble(uint16_t segment, uint16_t offset, size_t count) {
  for (size_t i = 0; i < count * 2 + 8; ++i)
    write_byte(segment, static_cast<uint16_t>(offset - 4 + i), static_cast<uint8_t>(0x5A + i));
}

struct Place {
  const char* what;
  uint16_t segment, offset;
};

// Video memory, the end of a segment (offsets wrap to its start), the end of the address
// space (addresses wrap to its start).
constexpr Place Places[] = {
    {"video memory", 0xB800, 0x0142},
    {"the end of a segment", 0x2000, 0xFFF6},
    {"the end of memory", 0xF000, 0xFFF2},
};

TEST(MemoryCells, StoresAndReadsAsByteByByte) {
  for (const Place& place : Places) {
    for (uint16_t count = 0; count <= 19; ++count) {
      SCOPED_TRACE(std::string(place.what) + ", cells: " + std::to_string(count));
      const std::string text = Characters(count);

      Scribble(place.segment, place.offset, count);
      for (uint16_t i = 0; i < count; ++i) {
        write_byte(place.segment, static_cast<uint16_t>(place.offset + i * 2), static_cast<uint8_t>(text[i]));
        write_byte(place.segment, static_cast<uint16_t>(place.offset + i * 2 + 1), 0x1E);
      }
      const std::vector<uint8_t> text_cells = Around(place.segment, place.offset, count);
      Scribble(place.segment, place.offset, count);
      pc::memory::write_text_cells(place.segment, place.offset, text.data(), 0x1E, count);
      EXPECT_EQ(Around(place.segment, place.offset, count), text_cells) << "write_text_cells";

      std::string read(count, '\0');
      pc::memory::read_cell_characters(place.segment, place.offset, read.data(), count);
      EXPECT_EQ(read, text) << "read_cell_characters";

      Scribble(place.segment, place.offset, count);
      for (uint16_t i = 0; i < count; ++i) {
        write_byte(place.segment, static_cast<uint16_t>(place.offset + i * 2), ' ');
        write_byte(place.segment, static_cast<uint16_t>(place.offset + i * 2 + 1), 0x4F);
      }
      const std::vector<uint8_t> blank_cells = Around(place.segment, place.offset, count);
      Scribble(place.segment, place.offset, count);
      pc::memory::fill_cells(place.segment, place.offset, ' ', 0x4F, count);
      EXPECT_EQ(Around(place.segment, place.offset, count), blank_cells) << "fill_cells";
    }
  }
}

}  // namespace
