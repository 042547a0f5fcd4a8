// The host session: the terminal (or headless output), the key source and the signals
// that stand in for the PC's screen, keyboard and Ctrl-Break.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace host::session {

// Decide the screen height (VNL_ROWS, the terminal, or 25), put a terminal into raw mode,
// start the key source and the signal handlers. Called once, before the machine powers on.
void start();

// Rows the machine's screen has (10..60).
uint8_t screen_rows();

// True while standard output is a terminal being mirrored.
bool interactive();

// Send a frame of the changed cells if 1/60 s has passed since the last (force: now).
void frame(bool force);

// Poll the key source without waiting; keys go into the BIOS buffer.
void poll_keys();
// Wait until a key arrives in the BIOS buffer (or the input has ended).
void wait_for_key();

void bell();

// The last step of every way out: final frame and terminal restored, or the headless text;
// the VNL_SCREEN_DUMP image; then the process ends with the code.
[[noreturn]] void end_process(int exit_code);

}  // namespace host::session
