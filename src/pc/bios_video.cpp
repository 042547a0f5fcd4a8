// BIOS video services (INT 10h) and the equipment list (INT 11h). The BIOS data area is
// the one record of the video state: every service reads it and keeps it, and programs
// the CRT controller it names through the ports.
#include "pc/bios_video.h"

#include <algorithm>
#include <array>
#include <string>

#include "pc/host/session.h"
#include "pc/interrupts.h"
#include "pc/memory.h"
#include "pc/ports.h"

namespace pc::bios::video {
namespace {

constexpr uint8_t MonochromeTextMode = 7;
constexpr uint8_t ColourTextMode = 3;
constexpr uint8_t KeepMemoryBit = 0x80;  // set-mode AL bit 7: leave video memory as it is
constexpr uint8_t ModeMask = 0x7F;
constexpr uint8_t Blank = 0x20;
constexpr uint8_t NormalAttribute = 0x07;   // light grey on black
constexpr uint8_t EgaVideoControl = 0x60;   // 0040:0087 at power-on: 256 KB on the adapter
constexpr uint8_t CardRowsUnknown = 0;      // 0040:0084 on CGA and MDA BIOSes
constexpr uint8_t DefaultLastRow = 24;      // 25 rows after every mode set
constexpr uint8_t VgaCharacterHeight = 16;  // scan lines per character, 400-line text
constexpr uint8_t EgaCharacterHeight = 14;  // scan lines per character, 350-line text
constexpr uint8_t SmallFontHeight = 8;      // the ROM 8 x 8 character set
constexpr uint16_t VgaTextScanLines = 400;
constexpr uint16_t EgaTextScanLines = 350;
constexpr uint16_t PageRounding = 0x100;        // page sizes are kept in whole 256-byte blocks
constexpr uint16_t ColourCursorShape = 0x0607;  // lines 6-7 of an 8-line cell
constexpr uint16_t MonoCursorShape = 0x0B0C;    // lines 11-12 of a 14-line cell
constexpr uint16_t NoDataAreaCursor = 0xFFFF;   // 0040:0050 on a BIOS that keeps its cursor elsewhere
constexpr size_t PageCount = 8;
constexpr uint8_t Bell = 0x07;
constexpr uint8_t Backspace = 0x08;
constexpr uint8_t LineFeed = 0x0A;
constexpr uint8_t CarriageReturn = 0x0D;

using ports::CrtcCursorEnd;
using ports::CrtcCursorHigh;
using ports::CrtcCursorLow;
using ports::CrtcCursorStart;

constexpr int VgaMonoCode = 7;  // display combination codes of a VGA
constexpr int VgaColourCode = 8;

// A BIOS that does not keep its cursor in the data area keeps it here.
std::array<uint16_t, PageCount> own_cursor{};
bool cursor_in_data_area = true;

const MachineProfile& profile() { return current_profile(); }

bool has_ega_bios() { return profile().ega_display >= 0; }

bool is_vga() {
  return profile().display_combination_code == VgaMonoCode || profile().display_combination_code == VgaColourCode;
}

bool is_text_mode(uint8_t mode) { return mode <= ColourTextMode || mode == MonochromeTextMode; }

uint8_t columns_of_mode(uint8_t mode) {
  switch (mode) {
    case 0x00:
    case 0x01:
    case 0x04:
    case 0x05:
    case 0x0D:
    case 0x13: return 40;
    default: return 80;
  }
}

uint8_t current_mode() { return memory::read_byte(bda::Segment, bda::VideoMode); }
uint16_t columns() { return memory::read_word(bda::Segment, bda::Columns); }
uint8_t active_page() { return memory::read_byte(bda::Segment, bda::ActivePage); }

uint16_t rows() {
  const uint8_t last_row = memory::read_byte(bda::Segment, bda::RowsMinusOne);
  return last_row == CardRowsUnknown ? DefaultLastRow + 1 : last_row + 1;
}

uint16_t segment() {
  return current_mode() == MonochromeTextMode ? video_memory::MonochromeSegment : video_memory::ColourSegment;
}

uint16_t page_size_for(uint16_t row_count, uint16_t column_count) {
  const uint32_t bytes = uint32_t{row_count} * column_count * 2;
  return static_cast<uint16_t>((bytes + PageRounding - 1) / PageRounding * PageRounding);
}

uint32_t page_start(uint8_t page) { return uint32_t{page} * memory::read_word(bda::Segment, bda::PageSize); }

uint16_t cursor_word(uint8_t page) {
  page &= PageCount - 1;
  if (cursor_in_data_area) {
    return memory::read_word(bda::Segment, static_cast<uint16_t>(bda::CursorPositions + 2 * page));
  }
  return own_cursor[page];
}

void store_cursor_word(uint8_t page, uint16_t position) {
  page &= PageCount - 1;
  if (cursor_in_data_area) {
    memory::write_word(bda::Segment, static_cast<uint16_t>(bda::CursorPositions + 2 * page), position);
  } else {
    own_cursor[page] = position;
  }
}

// A cell of a page by its place; cells past the video memory window do not exist.
bool cell_offset(uint8_t page, uint32_t row, uint32_t column, uint16_t& offset) {
  const uint32_t at = page_start(page) + (row * columns() + column) * 2;
  if (at + 1 >= video_memory::Size) return false;
  offset = static_cast<uint16_t>(at);
  return true;
}

void store_cell(uint16_t offset, uint8_t character, uint8_t attribute) {
  memory::write_byte(segment(), offset, character);
  memory::write_byte(segment(), static_cast<uint16_t>(offset + 1), attribute);
}

void program_crtc(uint8_t index, uint8_t value) {
  const uint16_t port = memory::read_word(bda::Segment, bda::CrtcPort);
  ports::out_byte(port, index);
  ports::out_byte(static_cast<uint16_t>(port + 1), value);
}

void program_cursor_shape() {
  const uint16_t shape = memory::read_word(bda::Segment, bda::CursorShape);
  program_crtc(CrtcCursorStart, static_cast<uint8_t>(shape >> 8));
  program_crtc(CrtcCursorEnd, static_cast<uint8_t>(shape & 0xFF));
}

void program_cursor_location() {
  const uint16_t position = cursor_word(active_page());
  const uint32_t row = position >> 8;
  const uint32_t column = position & 0xFF;
  const uint32_t location = memory::read_word(bda::Segment, bda::PageOffset) / 2 + row * columns() + column;
  program_crtc(CrtcCursorHigh, static_cast<uint8_t>((location >> 8) & 0xFF));
  program_crtc(CrtcCursorLow, static_cast<uint8_t>(location & 0xFF));
}

void blank_video_memory(uint16_t memory_segment, bool text) {
  memory::fill_cells(memory_segment, 0, text ? Blank : 0, text ? NormalAttribute : 0, video_memory::Size / 2);
}

void home_all_cursors() {
  for (uint8_t page = 0; page < PageCount; ++page) store_cursor_word(page, 0);
}

// The data area of a freshly set mode; rows and columns as given.
void enter_mode(uint8_t mode, uint16_t column_count, bool keep_memory) {
  memory::write_byte(bda::Segment, bda::VideoMode, mode);
  memory::write_word(bda::Segment, bda::Columns, column_count);
  memory::write_word(bda::Segment, bda::PageSize, page_size_for(rows(), column_count));
  memory::write_word(bda::Segment, bda::PageOffset, 0);
  memory::write_byte(bda::Segment, bda::ActivePage, 0);
  memory::write_word(bda::Segment, bda::CrtcPort,
                     mode == MonochromeTextMode ? ports::MonoCrtcIndex : ports::ColourCrtcIndex);
  home_all_cursors();
  if (!keep_memory) {
    blank_video_memory(segment(), is_text_mode(mode));
    host::session::forget_kept_rows();  // what scrolled out belonged to the screen now gone
  }
  program_cursor_shape();
  program_cursor_location();
}

void set_character_height(uint8_t height) { memory::write_word(bda::Segment, bda::CharacterHeight, height); }

uint8_t native_character_height() { return is_vga() ? VgaCharacterHeight : EgaCharacterHeight; }
uint16_t text_scan_lines() { return is_vga() ? VgaTextScanLines : EgaTextScanLines; }

void new_line(uint8_t page, uint16_t& row, uint16_t column) {
  if (row + 1 < rows()) {
    ++row;
    return;
  }
  // The new bottom line takes the attribute of the cell the cursor is on.
  uint16_t offset = 0;
  uint8_t attribute = NormalAttribute;
  if (cell_offset(page, row, column, offset)) {
    attribute = memory::read_byte(segment(), static_cast<uint16_t>(offset + 1));
  }
  scroll_up(1, attribute, 0, 0, static_cast<uint8_t>(rows() - 1), static_cast<uint8_t>(columns() - 1));
}

}  // namespace

void power_on_video(const MachineProfile& chosen) {
  ports::power_on_ports(chosen);
  cursor_in_data_area = chosen.bios_cursor_in_data_area;
  own_cursor.fill(0);
  memory::write_byte(bda::Segment, bda::RowsMinusOne, chosen.row_byte);
  if (chosen.ega_display >= 0) {
    memory::write_byte(bda::Segment, bda::VideoControl, EgaVideoControl);
    // More rows than 25 come from a smaller font on the same scan lines.
    set_character_height(rows() > DefaultLastRow + 1 ? static_cast<uint8_t>(text_scan_lines() / rows())
                                                     : native_character_height());
  }
  memory::write_word(bda::Segment, bda::CursorShape, chosen.cursor_shape);
  enter_mode(chosen.initial_mode & ModeMask, chosen.columns, false);
  if (!cursor_in_data_area) {
    // Such a BIOS leaves the data area's cursor words alone, so they never match its own.
    for (uint8_t page = 0; page < PageCount; ++page) {
      memory::write_word(bda::Segment, static_cast<uint16_t>(bda::CursorPositions + 2 * page), NoDataAreaCursor);
    }
  }
}

ModeState get_mode() {
  cpu::service_point();
  return ModeState{current_mode(), static_cast<uint8_t>(columns() & 0xFF), active_page()};
}

void set_mode(uint8_t requested) {
  cpu::service_point();
  const uint8_t mode = requested & ModeMask;
  const bool keep_memory = (requested & KeepMemoryBit) != 0;
  if (has_ega_bios()) {
    // An EGA or VGA BIOS starts every mode with 25 rows in its own font.
    memory::write_byte(bda::Segment, bda::RowsMinusOne, DefaultLastRow);
    set_character_height(native_character_height());
    const uint8_t control = memory::read_byte(bda::Segment, bda::VideoControl);
    memory::write_byte(bda::Segment, bda::VideoControl,
                       static_cast<uint8_t>((control & ~KeepMemoryBit) | (keep_memory ? KeepMemoryBit : 0)));
  }
  memory::write_word(bda::Segment, bda::CursorShape, mode == MonochromeTextMode ? MonoCursorShape : ColourCursorShape);
  enter_mode(mode, columns_of_mode(mode), keep_memory);
}

void set_cursor_shape(uint16_t shape) {
  cpu::service_point();
  memory::write_word(bda::Segment, bda::CursorShape, shape);
  program_cursor_shape();
}

void set_cursor_position(uint8_t page, uint8_t row, uint8_t column) {
  cpu::service_point();
  store_cursor_word(page, static_cast<uint16_t>((row << 8) | column));
  if ((page & (PageCount - 1)) == active_page()) program_cursor_location();
}

CursorState get_cursor(uint8_t page) {
  cpu::service_point();
  const uint16_t position = cursor_word(page);
  return CursorState{static_cast<uint8_t>(position >> 8), static_cast<uint8_t>(position & 0xFF),
                     memory::read_word(bda::Segment, bda::CursorShape)};
}

void scroll_up(uint8_t lines, uint8_t attribute, uint8_t top, uint8_t left, uint8_t bottom, uint8_t right) {
  cpu::service_point();
  if (!is_text_mode(current_mode())) return;
  const uint32_t last_row = rows() - 1u;
  const uint32_t last_column = columns() - 1u;
  const uint32_t bottom_row = bottom > last_row ? last_row : bottom;
  const uint32_t right_column = right > last_column ? last_column : right;
  if (top > bottom_row || left > right_column) return;
  const uint32_t height = bottom_row - top + 1;
  const uint32_t shift = (lines == 0 || lines >= height) ? height : lines;
  if (shift == height && top == 0 && left == 0 && bottom_row == last_row && right_column == last_column)
    host::session::forget_kept_rows();  // the whole screen blanked: its scrolled-out rows go with it
  // The page, the width and the segment hold for the whole scroll: read once, not per cell.
  const uint32_t start = page_start(active_page());
  const uint32_t width = columns();
  const uint16_t memory_segment = segment();
  const auto offset_of = [&](uint32_t row, uint32_t column) { return start + (row * width + column) * 2; };
  const uint32_t row_bytes = (right_column - left + 1) * 2;
  uint32_t row = top;
  // Whole rows lie back to back: the rows that move go up as one block, as row after row
  // moved upwards gives them.
  if (left == 0 && right_column == last_column && shift < height) {
    const uint32_t source_block = offset_of(top + shift, 0);
    const uint32_t block_bytes = (height - shift) * row_bytes;
    if (source_block + block_bytes <= video_memory::Size) {
      memory::move_bytes(memory_segment, static_cast<uint16_t>(offset_of(top, 0)), static_cast<uint16_t>(source_block),
                         static_cast<uint16_t>(block_bytes));
      row = top + (height - shift);
    }
  }
  for (; row <= bottom_row; ++row) {
    // A row whose cells and source cells all lie in the window moves as one block.
    const uint32_t target_row = offset_of(row, left);
    const uint32_t source_row = offset_of(row + shift, left);
    if (row + shift <= bottom_row && target_row + row_bytes <= video_memory::Size &&
        source_row + row_bytes <= video_memory::Size) {
      memory::move_bytes(memory_segment, static_cast<uint16_t>(target_row), static_cast<uint16_t>(source_row),
                         static_cast<uint16_t>(row_bytes));
      continue;
    }
    // A row left blank, every cell of it inside video memory.
    if (row + shift > bottom_row && offset_of(row, right_column) + 1 < video_memory::Size) {
      memory::fill_cells(memory_segment, static_cast<uint16_t>(target_row), Blank, attribute,
                         static_cast<uint16_t>(row_bytes / 2));
      continue;
    }
    for (uint32_t column = left; column <= right_column; ++column) {
      // Cells past the video memory window do not exist.
      const uint32_t target = offset_of(row, column);
      if (target + 1 >= video_memory::Size) continue;
      const uint32_t source = offset_of(row + shift, column);
      uint8_t character = Blank;
      uint8_t cell_attribute = attribute;
      if (row + shift <= bottom_row && source + 1 < video_memory::Size) {
        character = memory::read_byte(memory_segment, static_cast<uint16_t>(source));
        cell_attribute = memory::read_byte(memory_segment, static_cast<uint16_t>(source + 1));
      }
      memory::write_byte(memory_segment, static_cast<uint16_t>(target), character);
      memory::write_byte(memory_segment, static_cast<uint16_t>(target + 1), cell_attribute);
    }
  }
}

void keep_scrolled_row(uint8_t row, uint8_t place) {
  cpu::service_point();
  if (!is_text_mode(current_mode()) || row >= rows()) return;
  const uint32_t width = columns();
  const uint32_t start = page_start(active_page()) + uint32_t{row} * width * 2;
  // The row up to the end of video memory, which lies whole in the address space; its
  // trailing blanks are cut, and the session keeps no more than a line's worth of the rest.
  uint32_t end = start < video_memory::Size ? std::min(width, (video_memory::Size - start + 1) / 2) : 0;
  const uint16_t memory_segment = segment();
  while (end > 0 && memory::read_byte(memory_segment, static_cast<uint16_t>(start + (end - 1) * 2)) == Blank) --end;
  char characters[host::session::LongestKeptRow];
  const uint32_t kept = std::min<uint32_t>(end, sizeof characters);
  memory::read_cell_characters(memory_segment, static_cast<uint16_t>(start), characters, static_cast<uint16_t>(kept));
  host::session::keep_row(place, std::string_view(characters, kept));
}

void keep_screen_text() {
  cpu::service_point();
  if (is_text_mode(current_mode())) host::session::keep_screen_text();
}

Cell read_cell(uint8_t page) {
  cpu::service_point();
  const uint16_t position = cursor_word(page);
  uint16_t offset = 0;
  if (!is_text_mode(current_mode()) || !cell_offset(page, position >> 8, position & 0xFF, offset)) {
    return Cell{0, 0};
  }
  return Cell{memory::read_byte(segment(), offset), memory::read_byte(segment(), static_cast<uint16_t>(offset + 1))};
}

void write_cell(uint8_t page, uint8_t character, uint8_t attribute, uint16_t count) {
  cpu::service_point();
  if (!is_text_mode(current_mode())) return;
  const uint16_t position = cursor_word(page);
  for (uint32_t i = 0; i < count; ++i) {
    uint16_t offset = 0;
    if (!cell_offset(page, position >> 8, (position & 0xFFu) + i, offset)) break;
    store_cell(offset, character, attribute);
  }
}

void teletype(uint8_t character) {
  cpu::service_point();
  const uint8_t page = active_page();
  const uint16_t position = cursor_word(page);
  uint16_t row = position >> 8;
  uint16_t column = position & 0xFF;
  switch (character) {
    case Bell: host::session::bell(); return;
    case Backspace:
      if (column > 0) --column;
      break;
    case CarriageReturn: column = 0; break;
    case LineFeed: new_line(page, row, column); break;
    default: {
      uint16_t offset = 0;
      if (is_text_mode(current_mode()) && cell_offset(page, row, column, offset)) {
        memory::write_byte(segment(), offset, character);  // the cell keeps its attribute
      }
      if (++column >= columns()) {
        column = 0;
        new_line(page, row, column);
      }
      break;
    }
  }
  store_cursor_word(page, static_cast<uint16_t>((row << 8) | column));
  program_cursor_location();
}

uint8_t font_information(uint8_t dl_in) {
  cpu::service_point();
  if (!has_ega_bios()) return dl_in;
  return memory::read_byte(bda::Segment, bda::RowsMinusOne);
}

void load_rom_8x8_font() {
  cpu::service_point();
  if (!has_ega_bios() || !is_text_mode(current_mode())) return;
  memory::write_byte(bda::Segment, bda::RowsMinusOne, static_cast<uint8_t>(text_scan_lines() / SmallFontHeight - 1));
  set_character_height(SmallFontHeight);
  memory::write_word(bda::Segment, bda::PageSize, page_size_for(rows(), columns()));
}

void select_alternate_print_screen() { cpu::service_point(); }

bool ega_information(uint8_t& bh) {
  cpu::service_point();
  if (!has_ega_bios()) return false;
  bh = static_cast<uint8_t>(profile().ega_display);
  return true;
}

bool vga_memory_control() {
  cpu::service_point();
  return profile().vga_memory_control_call;
}

bool vga_state_buffer_size() {
  cpu::service_point();
  return profile().vga_state_call;
}

bool display_combination(uint8_t& code) {
  cpu::service_point();
  if (profile().display_combination_code < 0) return false;
  code = static_cast<uint8_t>(profile().display_combination_code);
  return true;
}

uint16_t equipment_list() {
  cpu::service_point();
  return memory::read_word(bda::Segment, bda::EquipmentWord);
}

}  // namespace pc::bios::video
