// The CPU's interrupt flag, hardware interrupt delivery and the interrupt vectors the
// program sets.
#pragma once
#include <cstdint>

#include "pc/host/session.h"

namespace pc::cpu {

namespace detail {
// What keeps a service point from only counting, one bit each, so that the common case
// tests one byte: interrupts disabled (IF clear; set at power-on), a handler's own service
// calls (they deliver nothing again), a Ctrl-Break held back while interrupts were disabled.
enum Held : uint8_t { InterruptsDisabled = 1, InService = 2, BreakHeld = 4 };
inline uint8_t held = 0;
// What a service point does when something may be pending.
void serve_events();
}  // namespace detail

// CLI / STI. Hardware interrupts (keys, Ctrl-Break, the screen's frame clock) are delivered
// at service points while interrupts are enabled; disabling holds them back, and enabling
// delivers what is pending at once, as STI does.
void disable_interrupts();
void enable_interrupts();
inline bool interrupts_enabled() { return (detail::held & detail::InterruptsDisabled) == 0; }

// A point where the machine may deliver pending hardware events. Every BIOS, DOS and port
// service calls it; when nothing is pending it costs a few inline flag tests, and a clock
// read every sixteenth time.
inline void service_point() {
  if (detail::held == 0 && host::session::quiet_point()) return;
  detail::serve_events();
}

// A short I/O delay between port writes (a no-op here beyond the service point).
void io_delay();

}  // namespace pc::cpu

namespace pc::interrupts {

using Handler = void (*)();
constexpr uint8_t CtrlBreak = 0x1B;  // INT 1Bh: the BIOS calls it when Ctrl-Break is pressed

void set_vector(uint8_t number, Handler handler);  // INT 21h function 25h

// The host's Ctrl-Break (SIGINT, SIGTERM, SIGHUP), as the PC's keyboard interrupt handles
// the key at the next service point with interrupts enabled: the key buffer is emptied,
// the INT 1Bh handler runs, and the key 0000h is stored so that a wait for a key ends.
void raise_ctrl_break();

// Service points call it: runs a Ctrl-Break held back while interrupts were disabled.
void deliver_ctrl_break();

}  // namespace pc::interrupts
