// The PC screen as the host reads it out of video memory: for the terminal mirror, the
// headless text and the screen dump's active page.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "pc/host/screen_mirror.h"

namespace host::screen {

// The active page of video memory as the machine shows it: its cells and its first cell,
// counted from the start of video memory.
struct VideoPage {
  const uint8_t* cells = nullptr;
  int start_cell = 0;
};
// The machine installs where its active page is at power-on; before that the page is
// blank, as video memory is.
void connect(VideoPage (*active_page)());
VideoPage active_page();

// The active page and the hardware cursor (location in cells from the start of video
// memory, shape as the CRT controller holds it) as one picture of rows x 80 cells.
terminal::Picture picture_of(int rows, uint16_t cursor_location, uint16_t cursor_shape);

// Rows that scrolled out of view, in order, each with the screen row it left: what a
// terminal's scrollback would hold, for the text written at exit without one.
// Each row is held as what differs from the row kept before it (result lines differ in a
// name and a date or two), so a run over a million archives keeps a few bytes a line.
class Scrollback {
 public:
  // characters: code page 437, at most 255 of them.
  void keep(uint8_t row, std::string_view characters);
  void clear() {
    entries_.clear();
    last_.clear();
  }
  bool empty() const { return entries_.empty(); }

  // Calls visit(row, characters) for each kept row, oldest first.
  template <typename Visit>
  void for_each(Visit visit) const {
    std::string line;
    for (size_t at = 0; at + HeadSize <= entries_.size();) {
      const auto row = static_cast<uint8_t>(entries_[at]);
      const auto same_front = static_cast<uint8_t>(entries_[at + 1]);
      const auto same_back = static_cast<uint8_t>(entries_[at + 2]);
      const auto changed = static_cast<uint8_t>(entries_[at + 3]);
      line =
          line.substr(0, same_front) + entries_.substr(at + HeadSize, changed) + line.substr(line.size() - same_back);
      visit(row, std::string_view(line));
      at += HeadSize + size_t{changed};
    }
  }

 private:
  static constexpr size_t HeadSize = 4;  // row, characters kept from the front and the back, changed
  std::string entries_;                  // per row: the head, then the changed characters
  std::string last_;                     // the row kept last, as it reads
};

// The screen as UTF-8 text: one line per row, trailing blanks removed, trailing empty
// rows dropped, each line ended by a line feed. Rows kept in the scrollback stand before
// the row they left, so lines that scrolled out of a panel are where they were.
std::string screen_text(const terminal::Picture& picture, const Scrollback& kept = {});
// The same text handed to sink in pieces; a sink that returns false is given no more.
using TextSink = std::function<bool(std::string_view piece)>;
void write_screen_text(const terminal::Picture& picture, const Scrollback& kept, const TextSink& sink);

}  // namespace host::screen
