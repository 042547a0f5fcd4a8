// The host session: the terminal (or headless output), the key source and the signals
// that stand in for the PC's screen, keyboard and Ctrl-Break.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pc/host/signals.h"

namespace host::session {

// What the session asks of the machine it realises: the keyboard buffer it fills, the
// Ctrl-Break it raises and the hardware cursor it shows. The machine installs them at
// power-on; until then keys wait in the key source and no break is raised.
struct MachineCalls {
  bool (*key_buffer_full)() = nullptr;
  bool (*key_buffer_empty)() = nullptr;
  void (*store_key)(uint16_t key) = nullptr;
  void (*raise_ctrl_break)() = nullptr;
  uint16_t (*cursor_location)() = nullptr;  // in cells from the start of video memory
  uint16_t (*cursor_shape)() = nullptr;     // as the CRT controller holds it
  // A run told to end (SIGTERM, SIGHUP) whose Ctrl-Break no console output acted on in
  // StopGraceMs: the machine ends it now, unless an archive's tail is being written.
  void (*end_for_stop)() = nullptr;
};
void connect(const MachineCalls& calls);

// The exit code of a run that ended because its output could not be written (a full
// device, a closed pipe): as Ctrl-Break ends one.
constexpr int OutputFailedExitCode = 255;

// SIGTERM and SIGHUP give the Ctrl-Break key, which the next console output acts on; when
// none comes within this time, the machine ends the run itself. The way out that follows
// waits for a terminal at most EndWaitMs, so the run ends within half a second.
constexpr uint64_t StopGraceMs = 100;
constexpr int EndWaitMs = 100;

// Decide the screen height (VNL_ROWS, the terminal, or 25), put a terminal into raw mode,
// start the key source and the signal handlers. Called once, before the machine powers on.
// Until it is called (unit tests) the session is headless with no keys to come.
void start();

// Rows the machine's screen has (10..60).
uint8_t screen_rows();

// The rule behind it: VNL_ROWS when it is a number (held to 10..60), else the terminal's
// height when standard output is one (terminal_rows > 0, held to 10..60), else 25.
uint8_t choose_screen_rows(const char* vnl_rows, int terminal_rows);

// The machine's service step (from pc::cpu::service_point): a Ctrl-Break signal becomes
// the Ctrl-Break key; keys are polled and a frame is sent when their times have come.
void service();

// Service points to one look at the clock: 16 in the run. Tests set 1, a look at every
// service point, to hold the counted service points to that plain path.
constexpr unsigned ClockEvery = 16;
void set_clock_every(unsigned points);
namespace detail {
// Service points to come that have nothing to do but count towards the next look at the
// clock: no key held back, no output failure to raise, no frame to pace. Set by service();
// anything that gives a service point work again hands the count back to it.
inline unsigned quiet_points = 0;
}  // namespace detail

// The common case of service() inline: true when this service point has nothing to do and
// was counted; false when service() must run. A break signal ends the quiet stretch.
inline bool quiet_point() {
  if (detail::quiet_points == 0 || signals::break_waiting()) return false;
  --detail::quiet_points;
  return true;
}

// Send a frame of the changed cells if 1/60 s has passed since the last (force: now).
void frame(bool force);

// Poll the key source without waiting; keys go into the BIOS buffer.
void poll_keys();
// Wait until a key arrives in the BIOS buffer (or the input has ended, or a signal came).
void wait_for_key();
// True when no key can come any more: the input was read to its end (or there is none)
// and every key read has gone into the BIOS buffer.
bool input_ended();

void bell();

// Write to standard output before the screen binds it (the version line). Output that
// cannot be written, here or by the terminal mirror or the headless text, ends the run as
// Ctrl-Break does: the break is raised at the next service point (a pipe whose reader has
// gone is noticed there too), and a run that would end with 0 ends with
// OutputFailedExitCode.
void write_standard_output(std::string_view text);

// Without a terminal: a screen row (code page 437, trailing blanks trimmed) that is about
// to scroll out of view is kept for the text at exit, before the row it leaves. A cleared
// screen forgets them. With a terminal nothing is kept: the terminal has its scrollback.
// Characters past LongestKeptRow are not kept.
constexpr size_t LongestKeptRow = 255;
void keep_row(uint8_t row, std::string_view characters);
void forget_kept_rows();
// Before the screen is cleared for a message that must not take the run's text with it
// (a runtime error): the rows kept so far and the rows the screen shows now, in the order
// the text at exit gives them (blank rows left out), become rows kept before the top row
// that no later clearing forgets.
void keep_screen_text();

// A message for whoever reads an unattended run: "vnl: " and the line (code page 437,
// written as UTF-8) to standard error, unless standard output and standard error are both
// terminals, where the screen shows it. Nothing before start().
void error_line(std::string_view characters);
// A line (code page 437, written as UTF-8) to standard error whatever the descriptors
// are, and before start() too: what a GNU tool says there about its command line.
void notice_line(std::string_view characters);

// The last step of every way out: final frame and terminal restored, or the headless text;
// the VNL_SCREEN_DUMP image; then the process ends with the code. Before start() nothing
// was shown: only the image is written, of the blank screen.
[[noreturn]] void end_process(int exit_code);

// error_line for fault handlers, with async-signal-safe calls only (ASCII text); before
// start() it looks at the descriptors itself.
void emergency_error_line(std::string_view text);

// For fault handlers: put the terminal's modes, colours and cursor back as they were, with
// async-signal-safe calls only. Safe to call more than once and before start().
void emergency_restore();

}  // namespace host::session
