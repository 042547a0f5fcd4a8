// BIOS video services (INT 10h), the equipment list (INT 11h) and the video side of
// power-on. Each service keeps the BIOS data area and the CRT controller up to date.
#pragma once
#include <cstdint>

#include "pc/machine.h"

namespace pc::bios::video {

// Mode, data area, video memory and CRT controller as the profile says.
void power_on_video(const MachineProfile& profile);

struct ModeState {
  uint8_t mode;     // AL
  uint8_t columns;  // AH
  uint8_t page;     // BH
};
ModeState get_mode();                                                 // 0Fh
void set_mode(uint8_t mode);                                          // 00h
void set_cursor_shape(uint16_t shape);                                // 01h, CX
void set_cursor_position(uint8_t page, uint8_t row, uint8_t column);  // 02h

struct CursorState {
  uint8_t row;     // DH
  uint8_t column;  // DL
  uint16_t shape;  // CX
};
CursorState get_cursor(uint8_t page);  // 03h

// 06h: scroll a window up by lines (0 blanks it), filling with attribute.
void scroll_up(uint8_t lines, uint8_t attribute, uint8_t top, uint8_t left, uint8_t bottom, uint8_t right);

// Not a BIOS service: the row (0-based) of the active page is about to scroll out of view,
// by a scroll of the program's own or by scroll_up, or to be cleared. The host keeps it
// where no terminal keeps a scrollback, so the text written at exit still holds it, before
// screen row place (0-based; the top of the window the row leaves).
void keep_scrolled_row(uint8_t row, uint8_t place);
// Not a BIOS service: the whole screen is about to be cleared for a message that follows
// the run's text (a runtime error). Every row kept so far and every row shown now stays in
// the text at exit, in order, before the message; no later clearing forgets them.
void keep_screen_text();

struct Cell {
  uint8_t character;
  uint8_t attribute;
};
Cell read_cell(uint8_t page);                                                         // 08h
void write_cell(uint8_t page, uint8_t character, uint8_t attribute, uint16_t count);  // 09h
void teletype(uint8_t character);                                                     // 0Eh

// 1130h with BH = 0: DL = rows - 1 on EGA/VGA; DL as passed in otherwise.
uint8_t font_information(uint8_t dl_in);
void load_rom_8x8_font();              // 1112h, BL = 0
void select_alternate_print_screen();  // 12h, BL = 20h

// 12h, BL = 10h: EGA configuration. Returns false (CX unchanged) without an EGA BIOS;
// otherwise bh = 0 colour, 1 mono.
bool ega_information(uint8_t& bh);
bool vga_memory_control();                // 1200h, BL = 32h: true when AL = 12h
bool vga_state_buffer_size();             // 1C00h, CX = 7: true when AL = 1Ch
bool display_combination(uint8_t& code);  // 1A00h: true when AL = 1Ah, code = BL

uint16_t equipment_list();  // INT 11h

}  // namespace pc::bios::video
