// The PC screen as the host reads it out of video memory: for the terminal mirror, the
// headless text and the raw screen dump.
#pragma once
#include <cstdint>
#include <string>

#include "pc/host/screen_mirror.h"

namespace host::screen {

// Where the active page starts: B000h in mode 7, else B800h, plus the page offset at
// 0040:004Eh.
uint32_t active_page_address();

// The active page and the hardware cursor (location in cells from the start of video
// memory, shape as the CRT controller holds it) as one picture of rows x 80 cells.
terminal::Picture picture_of(int rows, uint16_t cursor_location, uint16_t cursor_shape);

// The screen as UTF-8 text: one line per row, trailing blanks removed, trailing empty
// rows dropped, each line ended by a line feed.
std::string screen_text(const terminal::Picture& picture);

// The raw image: rows x 80 cells of character and attribute bytes.
std::string screen_image(const terminal::Picture& picture);

}  // namespace host::screen
