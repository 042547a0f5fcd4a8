// The escape sequences VNL sends to a terminal, each named for what it does. The cursor's
// and colours' changes come in pairs: what a frame turns on, the restore turns off.
#pragma once
#include <string>
#include <string_view>

namespace host::terminal {

// How the terminal's cursor is drawn.
enum class CursorLook { Hidden, Underline, Block };

std::string cursor_to(int row, int column);               // 1-based row and column
std::string cursor_to_column(int column);                 // 1-based, on the current row
std::string select_graphic(std::string_view parameters);  // "31;44" and the like

std::string_view erase_line();   // the whole row the cursor is on, wrap mark included
std::string_view erase_below();  // from the cursor to the screen's end
std::string_view line_end();     // CR LF: the next row's start, scrolling at the bottom

std::string_view hide_cursor();
std::string_view show_cursor();
std::string_view cursor_style(CursorLook look);  // blinking block or underline, as on a PC
std::string_view default_cursor_style();
std::string_view reset_graphic();

// Everything a frame may have changed, put back: colours, cursor style, cursor shown.
std::string restore_sequence();

}  // namespace host::terminal
