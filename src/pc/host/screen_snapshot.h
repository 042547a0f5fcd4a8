// The PC screen as the host reads it out of video memory: for the terminal mirror, the
// headless text and the screen dump's active page.
#pragma once
#include <bitset>
#include <cstdint>
#include <cstring>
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
// name and a date or two), so a run over a million archives keeps a few bytes a line; and
// once SpillBytes of them gather, they go to an unlinked temporary file, so the heap holds
// no more than that whatever the run's length (in memory, as before, where no such file can
// be had).
class Scrollback {
 public:
  static constexpr size_t MostCharacters = 255;
  static constexpr size_t SpillBytes = 64 << 10;
  Scrollback() = default;
  ~Scrollback();
  Scrollback(const Scrollback&) = delete;
  Scrollback& operator=(const Scrollback&) = delete;

  // characters: code page 437; only the first MostCharacters are kept.
  void keep(uint8_t row, std::string_view characters);
  // Forgets every row kept since the last hold().
  void clear();
  // The rows kept so far survive every later clear(): a screen about to be cleared for a
  // message keeps the lines it showed before it.
  void hold();
  // Takes the other's rows in place of its own (the other gets these).
  void swap(Scrollback& other);
  bool empty() const { return entries_.empty() && spilled_ == 0; }
  // True when a row kept left from row.
  bool left_from(uint8_t row) const { return rows_left_[row]; }

  // Calls visit(row, characters) for each kept row, oldest first; characters are valid
  // until the next call.
  template <typename Visit>
  void for_each(Visit visit) const {
    char line[MostCharacters] = {};
    size_t size = 0;
    read_entries([&](std::string_view entry) {
      const auto row = static_cast<uint8_t>(entry[0]);
      const auto same_front = static_cast<uint8_t>(entry[1]);
      const auto same_back = static_cast<uint8_t>(entry[2]);
      const auto changed = static_cast<uint8_t>(entry[3]);
      // In place: the kept back moves behind the changed characters, then they go in.
      std::memmove(line + same_front + changed, line + size - same_back, same_back);
      std::memcpy(line + same_front, entry.data() + HeadSize, changed);
      size = size_t{same_front} + changed + same_back;
      visit(row, std::string_view(line, size));
    });
  }

 private:
  static constexpr size_t HeadSize = 4;  // row, characters kept from the front and the back, changed
  // Each entry whole, the file's first, then those in memory.
  void read_entries(const std::function<void(std::string_view entry)>& take) const;
  void spill();

  std::string entries_;         // per row: the head, then the changed characters
  int file_ = -1;               // the unlinked file entries went to
  bool no_file_ = false;        // none could be had, or a write to it failed: all stay here
  uint64_t spilled_ = 0;        // bytes of entries in the file
  std::string last_;            // the row kept last, as it reads
  std::bitset<256> rows_left_;  // the rows that kept rows left from
  uint64_t held_bytes_ = 0;     // what hold() keeps: the entries' first bytes, file and memory
  std::string held_last_;       // and last_ and rows_left_ as they were then
  std::bitset<256> held_rows_;
};

// The screen as UTF-8 text: one line per row, trailing blanks removed, trailing empty
// rows dropped, each line ended by a line feed. Rows kept in the scrollback stand before
// the row they left, so lines that scrolled out of a panel are where they were.
std::string screen_text(const terminal::Picture& picture, const Scrollback& kept = {});
// The same text handed to sink in pieces; a sink that returns false is given no more.
using TextSink = std::function<bool(std::string_view piece)>;
void write_screen_text(const terminal::Picture& picture, const Scrollback& kept, const TextSink& sink);

}  // namespace host::screen
