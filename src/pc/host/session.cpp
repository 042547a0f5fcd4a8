// The host session: the terminal mirror or headless output, the keys and the signals.
#include "pc/host/session.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <utility>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pc/host/clock.h"
#include "pc/host/glyphs_utf8.h"
#include "pc/host/host_text.h"
#include "pc/host/key_source.h"
#include "pc/host/process.h"
#include "pc/host/screen_mirror.h"
#include "pc/host/screen_snapshot.h"
#include "pc/host/signals.h"
#include "pc/host/terminal.h"

namespace host::session {
namespace {
constexpr int InputFd = 0;                         // keys come from standard input
constexpr int OutputFd = 1;                        // the screen goes to standard output
constexpr int ErrorFd = 2;                         // messages of unattended runs
constexpr uint8_t HeadlessRows = 25;               // no terminal to measure
constexpr uint64_t KeyPollIntervalNs = 1'000'000;  // how often the key source is read
constexpr size_t PathLimit = 4096;                 // longest dump path kept for a crash
constexpr size_t RestoreLimit = 64;                // room for the restore sequence

struct Session {
  bool started = false;
  bool interactive = false;
  bool terminal_gone = false;  // a write failed: the terminal hung up
  bool output_failed = false;  // standard output could not be written
  bool output_break_raised = false;
  bool output_pipe = false;   // headless output into a pipe or socket, whose reader may go
  bool break_signalled = false;  // a break signal came: the way out does not wait long
  int error_fd = ErrorFd;        // standard error, through a description that never blocks where it may
  int text_fd = OutputFd;        // the headless text's, likewise
  uint64_t stop_due_ns = 0;      // when the machine ends a run told to end (0: not told)
  bool keyboard = false;      // keys come from a terminal
  bool error_copies = false;  // messages go to standard error too
  uint64_t last_poll_ns = 0;
  unsigned clock_countdown = 0;  // service points until the clock is read (0: the next one)
  unsigned clock_every = ClockEvery;
  uint8_t rows = HeadlessRows;
  std::optional<keys::KeySource> keys;
  terminal::ScreenMirror mirror;
  terminal::FramePacer pacer;
  terminal::Output output;
  screen::Scrollback scrollback;  // rows that scrolled out, without a terminal
};
Session state;
MachineCalls machine;

// What the signal handlers use: plain bytes, made ready at start.
volatile sig_atomic_t terminal_taken = 0;
char restore_bytes[RestoreLimit];
size_t restore_length = 0;
char dump_path[PathLimit];
volatile sig_atomic_t screen_rows_for_dump = HeadlessRows;

terminal::Picture current_picture() {
  const uint16_t location = machine.cursor_location != nullptr ? machine.cursor_location() : 0;
  const uint16_t shape = machine.cursor_shape != nullptr ? machine.cursor_shape() : 0;
  return screen::picture_of(state.rows, location, shape);
}

// Writes the raw screen image with async-signal-safe calls only.
void write_dump() {
  if (dump_path[0] == '\0') return;
  const int fd = open(dump_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return;
  const size_t length = static_cast<size_t>(screen_rows_for_dump) * terminal::ScreenColumns * 2;
  terminal::write_all(fd, std::string_view(reinterpret_cast<const char*>(screen::active_page().cells), length));
  close(fd);
}

void resume_terminal() {
  terminal::raw_mode_again();
  if (state.interactive) terminal_taken = 1;
}

void crash_steps() {
  const bool drawn = terminal_taken != 0;
  emergency_restore();
  // The shell's word about the crash then starts on a line of its own.
  if (drawn) {
    [[maybe_unused]] const ssize_t ignored = write(OutputFd, "\r\n", 2);
  }
  write_dump();
}

void move_keys_to_bios() {
  if (machine.store_key == nullptr) return;  // before power-on the keys wait
  while (state.keys->has_key() && !machine.key_buffer_full()) machine.store_key(state.keys->take_key());
}

// The quiet service points left count on in service() itself, which then does their work.
void end_quiet_stretch() {
  state.clock_countdown += detail::quiet_points;
  detail::quiet_points = 0;
}

// A failure is raised as a break at the next service point.
void note_output_failed() {
  state.output_failed = true;
  end_quiet_stretch();
}

// Keys the BIOS buffer had no room for are offered again at every service point.
void move_keys_offered() {
  move_keys_to_bios();
  if (state.keys->has_key()) end_quiet_stretch();
}

void send(std::string_view bytes) {
  if (state.terminal_gone || bytes.empty()) return;
  if (!state.output.send(bytes)) {
    state.terminal_gone = true;
    note_output_failed();
  }
}

// Wait until the terminal has taken everything sent; a break signal or a terminal that
// reads nothing ends the wait. After a break signal the way out waits at most EndWaitMs
// in all: a terminal that is not read (stopped with Ctrl-S, a pane nobody looks at) must not
// keep a run that was told to end.
uint64_t end_deadline_ns = 0;
bool end_deadline_passed() { return end_deadline_ns != 0 && host::clock::monotonic_ns() >= end_deadline_ns; }

void send_whole() {
  if (state.terminal_gone) return;
  int limit_ms = -1;
  if (end_deadline_ns != 0) {
    const uint64_t now = host::clock::monotonic_ns();
    limit_ms = now >= end_deadline_ns ? 0 : static_cast<int>((end_deadline_ns - now + 999'999) / 1'000'000);
  }
  state.output.finish(signals::break_waiting, limit_ms);
}

// A pipe whose reader has gone reports an error condition before anything is written to it.
bool reader_gone(int fd) {
  pollfd output{fd, 0, 0};
  return poll(&output, 1, 0) > 0 && (output.revents & (POLLERR | POLLHUP)) != 0;
}

bool is_pipe(int fd) {
  struct stat facts {};
  return fstat(fd, &facts) == 0 && (S_ISFIFO(facts.st_mode) || S_ISSOCK(facts.st_mode));
}

// The key source is read when a poll interval has passed since the last read, and a
// pipe whose reader has gone is noticed then.
void look_at_keys(uint64_t now) {
  if (now - state.last_poll_ns >= KeyPollIntervalNs) {
    state.last_poll_ns = now;
    if (state.output_pipe && reader_gone(OutputFd)) note_output_failed();
    poll_keys();
  } else {
    move_keys_to_bios();  // keys read before the buffer had room (or before power-on)
  }
}

void keep_restore_sequence() {
  const std::string restore = terminal::restore_sequence();
  restore_length = std::min(restore.size(), sizeof restore_bytes);
  std::memcpy(restore_bytes, restore.data(), restore_length);
}

void keep_dump_path() {
  const char* path = std::getenv("VNL_SCREEN_DUMP");
  if (path == nullptr || std::strlen(path) >= sizeof dump_path) {
    dump_path[0] = '\0';
    return;
  }
  std::strcpy(dump_path, path);
}

// The atexit guard: a way out that passes by end_process still restores the terminal.
void restore_at_exit() { emergency_restore(); }
}  // namespace

uint8_t choose_screen_rows(const char* vnl_rows, int terminal_rows) {
  constexpr long MinRows = 10;  // the program's screens need ten rows
  constexpr long MaxRows = 60;  // the largest text mode the PC offers
  if (vnl_rows != nullptr && *vnl_rows != '\0') {
    char* end = nullptr;
    errno = 0;
    const long rows = std::strtol(vnl_rows, &end, 10);
    if (*end == '\0' && errno == 0) return static_cast<uint8_t>(std::clamp(rows, MinRows, MaxRows));
  }
  if (terminal_rows > 0) return static_cast<uint8_t>(std::clamp(long{terminal_rows}, MinRows, MaxRows));
  return HeadlessRows;
}

void start() {
  clock::load_time_zone();
  state.started = true;
  state.interactive = terminal::can_draw(OutputFd, std::getenv("TERM"));
  const terminal::Size size = state.interactive ? terminal::size_of(OutputFd) : terminal::Size{};
  state.rows = choose_screen_rows(std::getenv("VNL_ROWS"), state.interactive ? std::max(size.rows, 0) : 0);
  screen_rows_for_dump = state.rows;
  keep_dump_path();
  keep_restore_sequence();
  state.output_pipe = !state.interactive && is_pipe(OutputFd);
  state.keyboard = terminal::is_terminal(InputFd);
  state.error_copies = !(state.interactive && terminal::is_terminal(ErrorFd));
  // A terminal or pipe nobody reads (stopped with Ctrl-S) must not keep a run told to end.
  if (state.error_copies) {
    if (const int own = terminal::own_nonblocking(ErrorFd); own >= 0) state.error_fd = own;
  }
  if (!state.interactive) {
    if (const int own = terminal::own_nonblocking(OutputFd); own >= 0) state.text_fd = own;
  }
  state.keys.emplace(InputFd, state.keyboard);
  if (state.keyboard) terminal::raw_mode_on(InputFd);
  if (state.interactive) {
    // Keys typed on the terminal drawn on must not echo onto the picture, even when the
    // keys come from elsewhere.
    if (!state.keyboard || !terminal::same_terminal(InputFd, OutputFd)) terminal::quiet_mode_on(OutputFd);
    state.output.open(OutputFd);
    state.mirror = terminal::ScreenMirror(terminal::colour_depth_from(std::getenv("COLORTERM")));
    state.mirror.set_terminal_size(size.rows > 0 ? size.rows : state.rows,
                                   size.columns > 0 ? size.columns : terminal::ScreenColumns);
    state.mirror.scroll_out_old_screen();
    terminal_taken = 1;
  }
  signals::install({emergency_restore, resume_terminal, crash_steps});
  std::atexit(restore_at_exit);
}

void connect(const MachineCalls& calls) { machine = calls; }

void set_clock_every(unsigned points) {
  state.clock_every = points > 0 ? points : 1;
  state.clock_countdown = 0;
  detail::quiet_points = 0;
}

uint8_t screen_rows() { return state.rows; }

void service() {
  if (!state.started) return;
  end_quiet_stretch();
  if (signals::take_break()) {
    state.break_signalled = true;
    uint64_t arrived_ns = 0;
    if (signals::take_stop(arrived_ns) && state.stop_due_ns == 0) state.stop_due_ns = arrived_ns + StopGraceMs * 1'000'000;
    // The keys typed before the break go with it; NOFLSH keeps the terminal from doing so.
    if (state.keyboard) terminal::discard_typed_ahead(InputFd);
    if (machine.raise_ctrl_break != nullptr) machine.raise_ctrl_break();
  }
  if (state.stop_due_ns != 0 && host::clock::monotonic_coarse_ns() >= state.stop_due_ns &&
      machine.end_for_stop != nullptr)
    machine.end_for_stop();
  if (state.output_failed && !state.output_break_raised) {
    state.output_break_raised = true;
    if (machine.raise_ctrl_break != nullptr) machine.raise_ctrl_break();
  }
  // Keys are looked at once a timer tick (a millisecond or a few): a poll(2) at every
  // service point would cost a third of the batch's time, and no typist or script notices
  // the tick. The tick's clock costs a quarter of the exact one's, and is read only at
  // every ClockEvery-th service point: they come microseconds apart, so a new tick is
  // still seen within a few microseconds.
  if (state.clock_countdown > 0) {
    --state.clock_countdown;
    // Keys read before the buffer had room (or before power-on).
    if (state.keys->has_key()) move_keys_to_bios();
  } else {
    state.clock_countdown = state.clock_every - 1;
    look_at_keys(host::clock::monotonic_coarse_ns());
  }
  if (state.interactive) {
    frame(false);
  } else if (!state.keys->has_key() && !(state.output_failed && !state.output_break_raised) &&
             state.stop_due_ns == 0) {
    // Until the clock's next look the service points can count inline.
    detail::quiet_points = std::exchange(state.clock_countdown, 0);
  }
}

void frame(bool force) {
  if (!state.interactive || state.terminal_gone) return;
  if (signals::take_redraw()) {
    const terminal::Size size = terminal::size_of(OutputFd);
    if (size.rows > 0 && size.columns > 0) state.mirror.set_terminal_size(size.rows, size.columns);
    state.mirror.forget();
  }
  const uint64_t now = host::clock::monotonic_ns();
  if (!force && !state.pacer.due(now)) return;
  // A look that finds nothing changed counts too, so an idle screen is compared only
  // once a frame's time, not at every service point.
  state.pacer.drawn(now);
  // While the terminal has not taken the last frame, this one is skipped: a slow link
  // then never holds up the batch, and the next frame sends every change at once.
  if (!force && state.output.busy()) return;
  if (force) send_whole();
  send(state.mirror.render(current_picture()));
  if (force) send_whole();
}

void poll_keys() {
  if (!state.started) return;
  state.keys->poll(host::clock::monotonic_ns());
  move_keys_offered();
}

void wait_for_key() {
  if (!state.started) return;
  move_keys_to_bios();
  if (machine.key_buffer_empty != nullptr && !machine.key_buffer_empty()) return;
  state.keys->wait();
  move_keys_offered();
}

bool input_ended() { return !state.started || state.keys->ended(); }

void bell() {
  if (!state.interactive) return;
  frame(true);
  send("\a");  // BEL: the terminal's bell
}

void write_standard_output(std::string_view text) {
  if (!terminal::write_all(OutputFd, text)) note_output_failed();
}

void end_process(int exit_code) {
  std::fflush(nullptr);
  if (state.break_signalled || signals::break_waiting())
    end_deadline_ns = host::clock::monotonic_ns() + uint64_t{EndWaitMs} * 1'000'000;
  if (state.interactive && terminal_taken) {
    frame(true);
    send(terminal::restore_sequence());
    send(state.mirror.leave(current_picture()));  // the shell's prompt on a clean line
    send_whole();
    terminal_taken = 0;
  }
  terminal::raw_mode_off();
  if (!state.started) {
    // An answer given before the screen started (--version, --help): the image is of the
    // screen as it stands, blank, as tall as the run's would have been.
    keep_dump_path();
    const bool drawable = terminal::can_draw(OutputFd, std::getenv("TERM"));
    screen_rows_for_dump = choose_screen_rows(std::getenv("VNL_ROWS"),
                                              drawable ? std::max(terminal::size_of(OutputFd).rows, 0) : 0);
    write_dump();
  } else {
    write_dump();
    if (!state.interactive) {
      const terminal::Picture picture = screen::picture_of(state.rows, 0, 0);
      screen::write_screen_text(picture, state.scrollback, [](std::string_view piece) {
        const bool written = terminal::write_all_unless(state.text_fd, piece, end_deadline_passed);
        if (!written) note_output_failed();
        return written;
      });
    }
  }
  process::flush_coverage();
  _exit(state.output_failed && exit_code == 0 ? OutputFailedExitCode : exit_code);
}

static_assert(LongestKeptRow == screen::Scrollback::MostCharacters);

void keep_row(uint8_t row, std::string_view characters) {
  if (!state.started || state.interactive) return;
  state.scrollback.keep(row, characters);
}

void forget_kept_rows() { state.scrollback.clear(); }

namespace {
// A screen row's characters, trailing blanks cut: empty for a blank row.
std::string_view row_text(const terminal::Picture& picture, int row, char (&characters)[terminal::ScreenColumns]) {
  constexpr std::string_view Blanks(" \0\xFF", 3);  // the cells the text shows as blank
  const uint8_t* cells = picture.cells + static_cast<size_t>(row) * terminal::ScreenColumns * 2;
  for (size_t column = 0; column < sizeof characters; ++column) characters[column] = static_cast<char>(cells[column * 2]);
  const std::string_view text(characters, sizeof characters);
  const size_t end = text.find_last_not_of(Blanks);
  return end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
}

}  // namespace

void keep_screen_text() {
  if (!state.started || state.interactive) return;
  const terminal::Picture picture = screen::picture_of(state.rows, 0, 0);
  char characters[terminal::ScreenColumns];
  // Rewritten in the text's own order; the new rows spill to a file of their own as the
  // old ones did, so even a long run's copy takes no more heap than one spill's worth.
  screen::Scrollback settled;
  for (int row = 0; row < picture.rows; ++row) {
    if (state.scrollback.left_from(static_cast<uint8_t>(row)))
      state.scrollback.for_each([&](uint8_t kept_row, std::string_view kept) {
        if (kept_row == row && !kept.empty()) settled.keep(0, kept);
      });
    if (const std::string_view text = row_text(picture, row, characters); !text.empty()) settled.keep(0, text);
  }
  settled.hold();
  state.scrollback.swap(settled);
}

void error_line(std::string_view characters) {
  if (!state.started || !state.error_copies) return;
  // Names as the host spells them, with nothing in them that could move the terminal.
  std::string line = "vnl: " + text::to_host_shown(characters);
  line += '\n';
  // One write: lines of a parallel run do not mix.
  terminal::write_all_unless(state.error_fd, line, [] { return signals::stop_requested(); });
}

void notice_line(std::string_view characters) {
  std::string line;
  for (const char character : characters) line += terminal::glyph_utf8(static_cast<uint8_t>(character));
  line += '\n';
  terminal::write_all(ErrorFd, line);
}

void emergency_error_line(std::string_view text) {
  const bool copies = state.started ? state.error_copies : !(::isatty(OutputFd) && ::isatty(ErrorFd));
  if (!copies) return;
  char line[128];
  constexpr std::string_view Prefix = "vnl: ";
  const size_t length = std::min(text.size(), sizeof line - Prefix.size() - 1);
  std::memcpy(line, Prefix.data(), Prefix.size());
  std::memcpy(line + Prefix.size(), text.data(), length);
  line[Prefix.size() + length] = '\n';
  [[maybe_unused]] const ssize_t ignored = ::write(ErrorFd, line, Prefix.size() + length + 1);
}

void emergency_restore() {
  if (terminal_taken) {
    terminal_taken = 0;
    [[maybe_unused]] const ssize_t ignored = write(OutputFd, restore_bytes, restore_length);
  }
  terminal::raw_mode_off();
}

}  // namespace host::session
