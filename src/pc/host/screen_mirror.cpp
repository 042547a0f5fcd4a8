// Changed cells of video memory as terminal output.
#include "pc/host/screen_mirror.h"

#include <algorithm>

#include "pc/host/glyphs_utf8.h"

namespace host::terminal {
namespace {
constexpr uint16_t CursorOffBit = 0x2000;  // start register bit 5: no cursor
constexpr int CgaCellLines = 8;            // scan lines of a CGA character cell
constexpr int EgaMonoCellLines = 14;       // MDA and EGA monochrome cells
constexpr int VgaCellLines = 16;           // VGA cells

int cell_key(uint8_t character, uint8_t attribute) { return character | attribute << 8; }

void append_parameter(std::string& parameters, const std::string& parameter) {
  if (!parameters.empty()) parameters += ';';
  parameters += parameter;
}

std::string rgb_parameter(int selector, Rgb colour) {
  return std::to_string(selector) + ";2;" + std::to_string(colour.red) + ";" + std::to_string(colour.green) + ";" +
         std::to_string(colour.blue);
}
}  // namespace

CursorLook cursor_look(uint16_t shape) {
  if (shape & CursorOffBit) return CursorLook::Hidden;
  const int start = (shape >> 8) & 0x1F;
  const int end = shape & 0x1F;
  const int cell = end < CgaCellLines ? CgaCellLines : end < EgaMonoCellLines ? EgaMonoCellLines : VgaCellLines;
  // A start below the end wraps round the cell on a PC: top and bottom, drawn as a block.
  if (start > end) return CursorLook::Block;
  return start * 2 < cell ? CursorLook::Block : CursorLook::Underline;
}

ScreenMirror::ScreenMirror(ColourDepth depth) : depth_(depth) {}

void ScreenMirror::set_terminal_size(int rows, int columns) {
  terminal_rows_ = std::max(rows, 0);
  terminal_columns_ = std::max(columns, 0);
  forget();
}

void ScreenMirror::forget() {
  std::fill(shown_.begin(), shown_.end(), Unknown);
  row_ = column_ = Unknown;
  foreground_ = background_ = blink_ = Unknown;
  cursor_visible_ = cursor_style_ = Unknown;
  clear_first_ = true;
}

void ScreenMirror::scroll_out_old_screen() { scroll_out_first_ = true; }

void ScreenMirror::clear_terminal(std::string& out) {
  out += reset_graphic();  // cleared cells take the terminal's own colours, not the last cell's
  foreground_ = background_ = blink_ = Unknown;
  if (scroll_out_first_) {
    // As many line ends as the terminal has rows, from wherever the cursor stands: every
    // row down to the cursor's scrolls into the scrollback, and no blank row below it.
    for (int row = 0; row < terminal_rows_; ++row) out += line_end();
    scroll_out_first_ = false;
  }
  // Row 1 by itself, then the rest: every row erased whole, so no wrap mark survives.
  out += cursor_to(1, 1);
  out += erase_line();
  if (terminal_rows_ > 1) {
    out += cursor_to(2, 1);
    out += erase_below();
  }
  row_ = column_ = Unknown;
  clear_first_ = false;
}

void ScreenMirror::move_to(std::string& out, int row, int column) {
  if (row == row_ && column == column_) return;
  if (row == row_ && column_ != Unknown) {
    out += cursor_to_column(column + 1);
  } else {
    out += cursor_to(row + 1, column + 1);
  }
  row_ = row;
  column_ = column;
}

void ScreenMirror::set_style(std::string& out, uint8_t attribute) {
  const TextStyle style = style_of(attribute);
  std::string parameters;
  if (blink_ != int{style.blink}) {
    append_parameter(parameters, style.blink ? "5" : "25");  // SGR 5 blink on, 25 off
    blink_ = style.blink;
  }
  if (foreground_ != style.foreground) {
    if (depth_ == ColourDepth::TrueColour) {
      append_parameter(parameters, rgb_parameter(38, vga_rgb(style.foreground)));  // SGR 38;2: RGB foreground
    } else {
      const int ansi = ansi_colour(style.foreground);
      // SGR 30-37: foreground colours; 90-97: their bright forms.
      append_parameter(parameters, std::to_string(ansi < 8 ? 30 + ansi : 90 + (ansi - 8)));
    }
    foreground_ = style.foreground;
  }
  if (background_ != style.background) {
    if (depth_ == ColourDepth::TrueColour) {
      append_parameter(parameters, rgb_parameter(48, vga_rgb(style.background)));  // SGR 48;2: RGB background
    } else {
      append_parameter(parameters, std::to_string(40 + ansi_colour(style.background)));  // SGR 40-47: background
    }
    background_ = style.background;
  }
  if (!parameters.empty()) out += select_graphic(parameters);
}

bool ScreenMirror::row_is_blank(const Picture& picture, int row) const {
  const uint8_t* cells = picture.cells + static_cast<size_t>(row) * ScreenColumns * 2;
  for (int column = 0; column < std::min(ScreenColumns, terminal_columns_); ++column) {
    const uint8_t character = cells[column * 2];
    if (character != ' ' && character != 0 && character != 0xFF) return false;
  }
  return true;
}

bool ScreenMirror::cursor_on_terminal(const Picture& picture) const {
  return picture.cursor_row >= 0 && picture.cursor_row < std::min(picture.rows, terminal_rows_) &&
         picture.cursor_column >= 0 && picture.cursor_column < std::min(ScreenColumns, terminal_columns_);
}

void ScreenMirror::show_cursor_as(std::string& out, const Picture& picture) {
  const bool on_screen = cursor_on_terminal(picture);
  const CursorLook look = on_screen ? picture.cursor : CursorLook::Hidden;
  if (look == CursorLook::Hidden && cursor_visible_ != 0) {
    out += hide_cursor();
    cursor_visible_ = 0;
  }
  // Even a hidden cursor is kept where the program put it: it is there when the program ends.
  if (on_screen) move_to(out, picture.cursor_row, picture.cursor_column);
  if (look == CursorLook::Hidden) return;
  if (cursor_style_ != static_cast<int>(look)) {
    out += cursor_style(look);
    cursor_style_ = static_cast<int>(look);
  }
  if (cursor_visible_ != 1) {
    out += show_cursor();
    cursor_visible_ = 1;
  }
}

std::string ScreenMirror::render(const Picture& picture) {
  const size_t cell_count = static_cast<size_t>(picture.rows) * ScreenColumns;
  if (shown_.size() != cell_count) shown_.assign(cell_count, Unknown);
  std::string out;
  if (clear_first_) clear_terminal(out);
  const int rows = std::min(picture.rows, terminal_rows_);
  const int columns = std::min(ScreenColumns, terminal_columns_);
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < columns; ++column) {
      const size_t cell = static_cast<size_t>(row) * ScreenColumns + column;
      const uint8_t character = picture.cells[cell * 2];
      const uint8_t attribute = picture.cells[cell * 2 + 1];
      if (shown_[cell] == cell_key(character, attribute)) continue;
      move_to(out, row, column);
      set_style(out, attribute);
      out += glyph_utf8(character);
      shown_[cell] = cell_key(character, attribute);
      // After the terminal's last column the cursor waits to wrap: its place is not known.
      column_ = column + 1 < terminal_columns_ ? column + 1 : Unknown;
      if (column_ == Unknown) row_ = Unknown;
    }
  }
  show_cursor_as(out, picture);
  return out;
}

std::string ScreenMirror::leave(const Picture& picture) {
  std::string out;
  const int last_row = std::min(picture.rows, terminal_rows_) - 1;
  // The prompt goes on the row below the cursor; where that row shows text (a Ctrl-Break
  // acted on high in the panel), it goes below the picture instead.
  const bool below_is_free = cursor_on_terminal(picture) &&
                             (picture.cursor_row >= last_row || row_is_blank(picture, picture.cursor_row + 1));
  if (!below_is_free && last_row >= 0) move_to(out, last_row, 0);
  out += line_end();
  row_ = column_ = Unknown;
  return out;
}

}  // namespace host::terminal
