// The terminal's copy of the PC screen: what the terminal shows, and the bytes that bring
// it up to date with video memory, changed cells only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "pc/host/terminal_colours.h"
#include "pc/host/terminal_sequences.h"

namespace host::terminal {

constexpr int ScreenColumns = 80;  // the PC screen is always 80 cells wide

// The CRT controller's cursor shape as the terminal draws it: bit 5 of the start line
// (2000h) switches it off; a cursor reaching from the upper half of its cell down is a
// block, one confined to the lower half an underline. The cell height is judged from the
// shape itself (8 scan lines for CGA-style shapes, 14 or 16 above), since the program's
// shapes are written for the cell it believes in.
CursorLook cursor_look(uint16_t shape);

// One picture of the PC screen to be shown.
struct Picture {
  const uint8_t* cells = nullptr;  // rows x 80 cells: character, attribute
  int rows = 0;
  int cursor_row = -1;     // 0-based; outside the screen the cursor is not shown
  int cursor_column = -1;  // 0-based
  CursorLook cursor = CursorLook::Hidden;
};

class ScreenMirror {
 public:
  explicit ScreenMirror(ColourDepth depth = ColourDepth::Ansi16);

  // The terminal's size: cells beyond it are not drawn. Forgets what it shows.
  void set_terminal_size(int rows, int columns);
  // The terminal's content is unknown (start, resume, resize): the next frame clears the
  // whole terminal, wrap marks included, and draws all.
  void forget();
  // The terminal still shows what was there before the program: the next frame first
  // scrolls that into the terminal's scrollback.
  void scroll_out_old_screen();

  // The bytes that make the terminal show the picture; empty when it already does.
  std::string render(const Picture& picture);
  // The last bytes of a run, after the last frame: a line end below the cursor (below the
  // picture when the cursor is off the terminal or the row below it shows text), so what
  // follows starts on a clean line.
  std::string leave(const Picture& picture);

 private:
  static constexpr int Unknown = -1;  // not known what the terminal shows or where it is

  void clear_terminal(std::string& out);
  bool cursor_on_terminal(const Picture& picture) const;
  bool row_is_blank(const Picture& picture, int row) const;
  void move_to(std::string& out, int row, int column);
  void set_style(std::string& out, uint8_t attribute);
  void show_cursor_as(std::string& out, const Picture& picture);

  ColourDepth depth_;
  int terminal_rows_ = 25;
  int terminal_columns_ = ScreenColumns;
  std::vector<int> shown_;  // per cell: character | attribute << 8, or Unknown
  int row_ = Unknown;       // the terminal cursor, 0-based
  int column_ = Unknown;
  int foreground_ = Unknown;  // the SGR state: PC colours and blink
  int background_ = Unknown;
  int blink_ = Unknown;
  int cursor_visible_ = Unknown;   // 0 or 1
  int cursor_style_ = Unknown;     // a CursorLook
  bool clear_first_ = true;        // the next frame begins by clearing the terminal
  bool scroll_out_first_ = false;  // ... and, before that, by scrolling its old screen out
};

// At most one frame per 1/60 s, unless one is forced.
class FramePacer {
 public:
  static constexpr uint64_t FrameIntervalNs = 1'000'000'000 / 60;  // 60 frames a second
  bool due(uint64_t now_ns) const { return !started_ || now_ns - last_ns_ >= FrameIntervalNs; }
  void drawn(uint64_t now_ns) {
    started_ = true;
    last_ns_ = now_ns;
  }

 private:
  bool started_ = false;
  uint64_t last_ns_ = 0;
};

}  // namespace host::terminal
