// Signals as the PC's events: SIGINT, SIGTERM and SIGHUP are the Ctrl-Break key; a stop
// (Ctrl-Z), a resize and a crash put the terminal right.
#pragma once
#include <csignal>
#include <cstdint>

namespace host::signals {

namespace detail {
extern volatile std::sig_atomic_t break_arrived;  // set by the handler, cleared by take_break
extern volatile std::sig_atomic_t stop_arrived;   // SIGTERM or SIGHUP: set by the handler, cleared by take_stop
extern volatile std::sig_atomic_t stop_ever;      // the same, never cleared
}  // namespace detail

using TerminalStep = void (*)();  // async-signal-safe

struct TerminalSteps {
  TerminalStep restore;  // modes, colours and cursor as they were before the run
  TerminalStep resume;   // raw mode again after the process was continued
  TerminalStep crash;    // the last steps of a crash: restore, and the screen dump
};

// Install the handlers. A break signal that was ignored when the process started stays
// ignored, as nohup and background jobs expect. SIGXFSZ is ignored, so a file-size limit
// gives a short write.
// SIGABRT, SIGBUS, SIGILL and SIGQUIT run the crash steps, then end the process as the
// signal would. SIGSEGV and SIGFPE are left to the run-time support's fault handlers.
void install(const TerminalSteps& steps);

// True once for each time one of SIGINT, SIGTERM, SIGHUP arrived since the last call.
bool take_break();
// True once for each time SIGTERM or SIGHUP arrived since the last call: the run is told to
// end, not only given the Ctrl-Break key, and must not wait for a console output to come.
// arrived_ns: when the first of them came, on host::clock::monotonic_coarse_ns's clock.
bool take_stop(uint64_t& arrived_ns);
// SIGTERM or SIGHUP has arrived, taken or not. Async-signal-safe.
inline bool stop_requested() { return detail::stop_ever != 0; }
// One of them has arrived and is not taken yet. Async-signal-safe; inline, as every
// service point asks.
inline bool break_waiting() { return detail::break_arrived != 0; }
// The terminal was resized, or the process was continued after a stop: what the terminal
// shows is no longer known.
bool take_redraw();

}  // namespace host::signals
