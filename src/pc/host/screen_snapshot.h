// The PC screen as the host reads it out of video memory: for the terminal mirror, the
// headless text and the raw screen dump.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "pc/host/screen_mirror.h"

namespace host::screen {

// Where the active page starts: B000h in mode 7, else B800h, plus the page offset at
// 0040:004Eh.
uint32_t active_page_address();

// The active page and the hardware cursor (location in cells from the start of video
// memory, shape as the CRT controller holds it) as one picture of rows x 80 cells.
terminal::Picture picture_of(int rows, uint16_t cursor_location, uint16_t cursor_shape);

// Rows that scrolled out of view, in order, each with the screen row it left: what a
// terminal's scrollback would hold, for the text written at exit without one.
class Scrollback {
 public:
  // characters: code page 437, at most 255 of them.
  void keep(uint8_t row, std::string_view characters);
  void clear() { entries_.clear(); }
  bool empty() const { return entries_.empty(); }

  // Calls visit(row, characters) for each kept row, oldest first.
  template <typename Visit>
  void for_each(Visit visit) const {
    for (size_t at = 0; at + 2 <= entries_.size();) {
      const auto row = static_cast<uint8_t>(entries_[at]);
      const auto length = static_cast<uint8_t>(entries_[at + 1]);
      visit(row, std::string_view(entries_).substr(at + 2, length));
      at += 2 + size_t{length};
    }
  }

 private:
  std::string entries_;  // per row: its row, its length, its characters
};

// The screen as UTF-8 text: one line per row, trailing blanks removed, trailing empty
// rows dropped, each line ended by a line feed. Rows kept in the scrollback stand before
// the row they left, so lines that scrolled out of a panel are where they were.
std::string screen_text(const terminal::Picture& picture, const Scrollback& kept = {});

// The raw image: rows x 80 cells of character and attribute bytes.
std::string screen_image(const terminal::Picture& picture);

}  // namespace host::screen
