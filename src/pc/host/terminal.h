// The real terminal: whether a descriptor is one, its size, its input modes, and writing
// to it.
#pragma once
#include <string>
#include <string_view>

namespace host::terminal {

bool is_terminal(int fd);

// A terminal VNL draws on: a terminal whose TERM names one that takes escape sequences
// (not "dumb", not empty or unset).
bool can_draw(int fd, const char* term);

// Both descriptors lead to the same terminal.
bool same_terminal(int fd, int other_fd);

struct Size {
  int rows = 0;  // 0: not known
  int columns = 0;
};
Size size_of(int fd);

// Raw input: no echo, no line editing, no CR-to-LF or flow-control translation, bytes as
// they come; signals from the keyboard (Ctrl-C) are kept, and do not throw away what is
// queued for the screen (NOFLSH). The modes found are saved.
bool raw_mode_on(int fd);
// The terminal drawn on when the keys come from elsewhere: typing is not echoed onto the
// picture, and Ctrl-C throws nothing away. The modes found are saved.
bool quiet_mode_on(int fd);
// Keys typed ahead and not yet read are thrown away, as Ctrl-C does without NOFLSH.
void discard_typed_ahead(int fd);
// The saved modes back. Async-signal-safe; does nothing unless a mode is on.
void raw_mode_off();
// After the process was stopped and continued: the modes again. Async-signal-safe.
void raw_mode_again();

// The whole of bytes, retrying partial writes; false when the descriptor fails.
bool write_all(int fd, std::string_view bytes);

// A description of fd's own that never blocks (the shared one stays as it was), for a
// terminal or a FIFO, whose reader may stop reading; -1 for anything else.
int own_nonblocking(int fd);
// The whole of bytes, waiting for the descriptor as a blocking write would; false when it
// fails, or once give_up answers true while it waits (a run told to end).
bool write_all_unless(int fd, std::string_view bytes, bool (*give_up)());

// Frames to the terminal without ever waiting on a slow one: what the terminal cannot take
// at once is held here, and while anything of the last frame is held, here or in the
// terminal's output queue, the terminal is busy and the next frame is skipped.
class Output {
 public:
  // Writes go through a non-blocking description of the terminal of its own (the shell's
  // stays as it was); when none can be had, writes to fd block as plain writes do.
  void open(int fd);
  // Bytes of the last frame not yet taken by the terminal (held here or queued in it).
  bool busy();
  // Queue bytes and write what the terminal takes now; false once the terminal has failed.
  bool send(std::string_view bytes);
  // Write all that is held, waiting for the terminal while it takes bytes. The wait ends
  // early when stop answers true (a signal has come), or when the terminal takes nothing for
  // StallLimitMs (and is not waited for again until it takes bytes), or once limit_ms have
  // passed (-1: no limit); false when bytes are still held.
  bool finish(bool (*stop)(), int limit_ms = -1);

  static constexpr int StallLimitMs = 5000;  // a terminal this long without reading is not read

 private:
  bool write_some();

  int fd_ = -1;
  bool own_ = false;  // fd_ is our non-blocking description
  bool failed_ = false;
  bool stalled_ = false;  // the last wait found the terminal not reading
  std::string held_;
};

}  // namespace host::terminal
