// Reading the PC screen out of video memory.
#include "pc/host/screen_snapshot.h"

#include <array>

#include "pc/host/glyphs_utf8.h"

namespace host::screen {
namespace {
constexpr int CellBytes = 2;  // character, attribute
constexpr int MostRows = 60;  // the largest text mode the PC offers
// Video memory as it is before power-on: every byte zero.
constexpr uint8_t BlankPage[MostRows * terminal::ScreenColumns * CellBytes] = {};
VideoPage (*installed_page)() = nullptr;
}  // namespace

void connect(VideoPage (*active_page)()) { installed_page = active_page; }

VideoPage active_page() { return installed_page != nullptr ? installed_page() : VideoPage{BlankPage, 0}; }

terminal::Picture picture_of(int rows, uint16_t cursor_location, uint16_t cursor_shape) {
  terminal::Picture picture;
  picture.rows = rows;
  const VideoPage page = active_page();
  picture.cells = page.cells;
  const int cell = int{cursor_location} - page.start_cell;
  if (cell >= 0 && cell < rows * terminal::ScreenColumns) {
    picture.cursor_row = cell / terminal::ScreenColumns;
    picture.cursor_column = cell % terminal::ScreenColumns;
  }
  picture.cursor = terminal::cursor_look(cursor_shape);
  return picture;
}

void Scrollback::keep(uint8_t row, std::string_view characters) {
  characters = characters.substr(0, 255);
  size_t front = 0;
  while (front < characters.size() && front < last_.size() && characters[front] == last_[front]) ++front;
  size_t back = 0;
  while (back < characters.size() - front && back < last_.size() - front &&
         characters[characters.size() - 1 - back] == last_[last_.size() - 1 - back])
    ++back;
  const std::string_view changed = characters.substr(front, characters.size() - front - back);
  entries_ += static_cast<char>(row);
  entries_ += static_cast<char>(front);
  entries_ += static_cast<char>(back);
  entries_ += static_cast<char>(changed.size());
  entries_.append(changed);
  last_.assign(characters);
}

std::string screen_text(const terminal::Picture& picture, const Scrollback& kept) {
  std::string text;
  write_screen_text(picture, kept, [&](std::string_view piece) {
    text += piece;
    return true;
  });
  return text;
}

void write_screen_text(const terminal::Picture& picture, const Scrollback& kept, const TextSink& sink) {
  constexpr size_t ChunkSize = 64 << 10;  // a run's text leaves in pieces, never whole in memory
  std::string text;
  bool open = true;        // the sink still takes text
  std::string blank_rows;  // empty rows are written only when a later row has text
  const auto add_line = [&](const std::string& line) {
    if (line.empty()) {
      blank_rows += '\n';
    } else {
      text += blank_rows;
      text += line;
      text += '\n';
      blank_rows.clear();
      if (text.size() >= ChunkSize) {
        if (open) open = sink(text);
        text.clear();
      }
    }
  };
  // A row as text: its glyphs up to the last that is not blank.
  const auto line_of = [](auto character_at, int columns) {
    std::string line;
    line.reserve(static_cast<size_t>(columns) * 3);  // most glyphs take one to three bytes
    size_t shown = 0;
    for (int column = 0; column < columns; ++column) {
      const std::string_view glyph = terminal::glyph_utf8(character_at(column));
      line += glyph;
      if (glyph != " ") shown = line.size();
    }
    line.resize(shown);
    return line;
  };
  // One pass over the scrollback for each row that rows left from (in a run, only one).
  std::array<bool, 256> left_from{};
  kept.for_each([&](uint8_t kept_row, std::string_view) { left_from[kept_row] = true; });
  for (int row = 0; row < picture.rows; ++row) {
    if (left_from[static_cast<size_t>(row)])
      kept.for_each([&](uint8_t kept_row, std::string_view characters) {
        if (kept_row != row) return;
        add_line(line_of([&](int column) { return static_cast<uint8_t>(characters[static_cast<size_t>(column)]); },
                         static_cast<int>(characters.size())));
      });
    const uint8_t* cells = picture.cells + static_cast<size_t>(row) * terminal::ScreenColumns * CellBytes;
    add_line(line_of([&](int column) { return cells[column * CellBytes]; }, terminal::ScreenColumns));
  }
  if (open && !text.empty()) sink(text);
}

}  // namespace host::screen
