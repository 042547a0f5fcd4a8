// Signal handlers: each sets a flag or restores the terminal, with async-signal-safe calls.
#include "pc/host/signals.h"

#include <atomic>
#include <csignal>
#include <ctime>

#include "pc/host/process.h"

namespace host::signals {
namespace detail {
volatile std::sig_atomic_t break_arrived = 0;
volatile std::sig_atomic_t stop_arrived = 0;
volatile std::sig_atomic_t stop_ever = 0;
}  // namespace detail

namespace {
using detail::break_arrived;
using detail::stop_arrived;
volatile sig_atomic_t redraw_needed = 0;
std::atomic<uint64_t> stop_arrival_ns{0};  // lock-free: written by the handler
static_assert(std::atomic<uint64_t>::is_always_lock_free);
TerminalSteps terminal_steps{};

constexpr int BreakSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr bool IsStopSignal(int number) { return number == SIGTERM || number == SIGHUP; }
constexpr int CrashSignals[] = {SIGABRT, SIGBUS, SIGILL, SIGQUIT};

void on_break(int number) {
  if (IsStopSignal(number)) {
    if (!stop_arrived) {
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC_COARSE, &now);  // async-signal-safe
      stop_arrival_ns.store(static_cast<uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(now.tv_nsec),
                            std::memory_order_relaxed);
    }
    stop_arrived = 1;
    detail::stop_ever = 1;
  }
  break_arrived = 1;
}

void on_resize(int) { redraw_needed = 1; }

// Ctrl-Z: give the shell its terminal back, then stop as SIGTSTP would.
void on_stop(int) {
  if (terminal_steps.restore != nullptr) terminal_steps.restore();
  raise(SIGSTOP);
}

void on_continue(int) {
  if (terminal_steps.resume != nullptr) terminal_steps.resume();
  redraw_needed = 1;
}

// The handler is reset on entry (SA_RESETHAND), so raising again ends the process the
// way the signal does, core dump included.
void on_crash(int number) {
  if (terminal_steps.crash != nullptr) terminal_steps.crash();
  process::flush_coverage();
  raise(number);
}

void handle(int number, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  sigaction(number, &action, nullptr);
}
}  // namespace

void install(const TerminalSteps& steps) {
  terminal_steps = steps;
  // SA_RESTART: file reads and writes go on; poll(2) in a key wait still returns early.
  for (const int number : BreakSignals) {
    // A signal ignored by whoever started us stays ignored (nohup, a background job of a
    // shell without job control): the terminal's Ctrl-C or hang-up is not meant for us.
    struct sigaction inherited {};
    if (sigaction(number, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) continue;
    handle(number, on_break, SA_RESTART);
  }
  for (const int number : CrashSignals) handle(number, on_crash, SA_RESETHAND | SA_NODEFER);
  handle(SIGWINCH, on_resize, SA_RESTART);
  handle(SIGTSTP, on_stop, SA_RESTART);
  handle(SIGCONT, on_continue, SA_RESTART);
  handle(SIGXFSZ, SIG_IGN, 0);
}

bool take_break() {
  if (!break_arrived) return false;
  break_arrived = 0;
  return true;
}

bool take_stop(uint64_t& arrived_ns) {
  if (!stop_arrived) return false;
  arrived_ns = stop_arrival_ns.load(std::memory_order_relaxed);
  stop_arrived = 0;
  return true;
}

bool take_redraw() {
  if (!redraw_needed) return false;
  redraw_needed = 0;
  return true;
}

}  // namespace host::signals
