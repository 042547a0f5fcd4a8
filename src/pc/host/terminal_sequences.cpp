// Escape sequences (ECMA-48 and the DEC private modes that terminals share).
#include "pc/host/terminal_sequences.h"

namespace host::terminal {

// CUP, cursor position: CSI row ; column H.
std::string cursor_to(int row, int column) {
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

// CHA, cursor character absolute: CSI column G.
std::string cursor_to_column(int column) { return "\x1b[" + std::to_string(column) + "G"; }

// SGR, select graphic rendition: CSI parameters m.
std::string select_graphic(std::string_view parameters) { return "\x1b[" + std::string(parameters) + "m"; }

// EL 2, erase in line: all of the cursor's row. Terminals drop the row's wrap mark with
// it only when the whole row is erased (tmux, xterm), so no later join or reflow glues
// the row to the next.
std::string_view erase_line() { return "\x1b[2K"; }

// ED 0, erase in display: from the cursor to the end of the screen. Not ED 2, and not from
// the top left, which some terminals (tmux) take as a clear and copy into the scrollback.
std::string_view erase_below() { return "\x1b[J"; }

// Carriage return and line feed; a line feed on the bottom row scrolls the whole screen up,
// which every terminal keeps in its scrollback.
std::string_view line_end() { return "\r\n"; }

// DECTCEM off: the cursor is not drawn.
std::string_view hide_cursor() { return "\x1b[?25l"; }

// DECTCEM on: the cursor is drawn.
std::string_view show_cursor() { return "\x1b[?25h"; }

std::string_view cursor_style(CursorLook look) {
  // DECSCUSR 3: blinking underline; DECSCUSR 1: blinking block.
  return look == CursorLook::Underline ? "\x1b[3 q" : "\x1b[1 q";
}

// DECSCUSR 0: the terminal's own default cursor style.
std::string_view default_cursor_style() { return "\x1b[0 q"; }

// SGR 0: default colours, no blink.
std::string_view reset_graphic() { return "\x1b[0m"; }

std::string restore_sequence() {
  return std::string(reset_graphic()) + std::string(default_cursor_style()) + std::string(show_cursor());
}

}  // namespace host::terminal
