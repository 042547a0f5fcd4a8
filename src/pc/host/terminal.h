// The real terminal: whether a descriptor is one, its size, its input modes, and writing
// to it.
#pragma once
#include <string_view>

namespace host::terminal {

bool is_terminal(int fd);

struct Size {
  int rows = 0;  // 0: not known
  int columns = 0;
};
Size size_of(int fd);

// Raw input: no echo, no line editing, no CR-to-LF or flow-control translation, bytes as
// they come; signals from the keyboard (Ctrl-C) are kept. The modes found are saved.
bool raw_mode_on(int fd);
// The saved modes back. Async-signal-safe; does nothing unless raw mode is on.
void raw_mode_off();
// After the process was stopped and continued: raw mode again. Async-signal-safe.
void raw_mode_again();

// The whole of bytes, retrying partial writes; false when the descriptor fails.
bool write_all(int fd, std::string_view bytes);

}  // namespace host::terminal
