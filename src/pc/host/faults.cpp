// Faults become runtime errors.
//
// The faults handled here are synchronous: the program's one thread raised them at the
// faulting instruction, so nothing else was half-way through a change of the program's
// records. The handler therefore does what the PC's run-time support does with a divide
// error: it ends the program with a runtime error at that instruction, running the exit
// chain (report, timer, closing step) straight from the handler and never returning to the
// faulting code. It runs on its own stack, so an exhausted stack is no obstacle. A jump back
// to a point in main would unwind frames without their destructors and gain nothing.
//
// What cannot be made safe is a fault inside a library routine that held a lock (a heap
// corrupted under malloc): two guards keep even that from leaving the terminal raw. A fault
// while a fault is being handled, and a watchdog alarm when the exit chain stalls, both end
// at once with only the async-signal-safe terminal restore and the one-line message.
#include "pc/host/faults.h"

#include <csignal>
#include <cstdint>
#include <exception>
#include <new>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/resource.h>
#include <ucontext.h>
#include <unistd.h>

#include "tables/error_numbers.h"
#include "pc/host/process.h"
#include "pc/host/session.h"
#include "pc/host/support_calls.h"

namespace host::faults {

namespace {

// Runtime error numbers of the faults.
using pc::errors::DivisionByZero;
using pc::errors::HeapOverflow;
using pc::errors::InvalidPointer;
using pc::errors::RangeCheck;
using pc::errors::StackOverflow;

constexpr size_t AlternateStackSize = size_t{1} << 20;       // the whole exit chain runs here
constexpr uintptr_t StackGuardGap = uintptr_t{1} << 20;      // the kernel's gap below the stack limit
constexpr uintptr_t NearStackPointer = uintptr_t{64} << 10;  // a frame's reach below its stack pointer
constexpr unsigned WatchdogSeconds = 5;                      // far more than the exit chain needs

volatile sig_atomic_t handling_fault = 0;
volatile sig_atomic_t handling_exception = 0;

// The runtime error a fault signal stands for; stack_fault tells the exhausted stack
// from any other invalid access.
uint16_t error_number_for(int signal_number, bool stack_fault) {
  if (signal_number == SIGFPE) return DivisionByZero;  // also a quotient that overflows
  return stack_fault ? StackOverflow : InvalidPointer;
}

// The main stack's reserved range: a fault in it is the stack outgrowing its limit.
uintptr_t stack_floor = 0;
uintptr_t stack_top = 0;

const void* instruction_address(const siginfo_t* info, const void* context) {
  const auto* machine = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  if (machine != nullptr) return reinterpret_cast<const void*>(machine->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  if (machine != nullptr) return reinterpret_cast<const void*>(machine->uc_mcontext.pc);
#else
  (void)machine;
#endif
  return info->si_addr;  // SIGFPE and SIGILL give the instruction here on every machine
}

uintptr_t stack_pointer(const void* context) {
  const auto* machine = static_cast<const ucontext_t*>(context);
  if (machine == nullptr) return 0;
#if defined(__x86_64__)
  return static_cast<uintptr_t>(machine->uc_mcontext.gregs[REG_RSP]);
#elif defined(__aarch64__)
  return static_cast<uintptr_t>(machine->uc_mcontext.sp);
#else
  return 0;
#endif
}

bool is_stack_fault(const siginfo_t* info, const void* context) {
  const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
  if (address >= stack_floor && address < stack_top) return true;
  const uintptr_t sp = stack_pointer(context);
  return sp != 0 && address + NearStackPointer >= sp && address < sp + NearStackPointer;
}

// The way out when the exit chain itself cannot be trusted: async-signal-safe only.
[[noreturn]] void emergency_end(uint16_t number, uint32_t code_offset) {
  session::emergency_restore();
  char line[pc::errors::ErrorLineSize + 2];
  const size_t length = pc::errors::format_error_line(line, number, static_cast<uint16_t>(code_offset >> 16),
                                                      static_cast<uint16_t>(code_offset & 0xFFFF));
  line[length] = '\r';
  line[length + 1] = '\n';
  const ssize_t written = ::write(STDOUT_FILENO, line, length + 2);
  (void)written;
  session::emergency_error_line(std::string_view(line, length));  // without its CR LF
  process::flush_coverage();
  ::_exit(number & 0xFF);
}

}  // namespace

void end_at_once(uint16_t number) { emergency_end(number, support::calls().error_offset()); }

namespace {

void on_watchdog(int) { emergency_end(support::calls().exit_code(), support::calls().error_offset()); }

void on_fault(int signal_number, siginfo_t* info, void* context) {
  const uint16_t number = error_number_for(signal_number, signal_number == SIGSEGV && is_stack_fault(info, context));
  const void* address = instruction_address(info, context);
  if (handling_fault != 0) emergency_end(number, process::code_offset(address));
  handling_fault = 1;
  ::alarm(WatchdogSeconds);
  support::calls().run_error_at(number, address);
}

// operator new found no memory: runtime error 203, like the heap's own requests. It never
// throws, so no exception object has to be found room for either.
void on_heap_exhausted() { support::calls().run_error(HeapOverflow); }

// An exception nobody caught: its runtime error instead of an abort with the terminal raw.
[[noreturn]] void on_uncaught_exception() {
  uint16_t number = InvalidPointer;
  try {
    if (const std::exception_ptr current = std::current_exception()) std::rethrow_exception(current);
  } catch (const std::bad_alloc&) {
    number = HeapOverflow;
  } catch (const std::out_of_range&) {
    number = RangeCheck;
  } catch (const std::length_error&) {
    number = RangeCheck;
  } catch (...) {
  }
  if (handling_exception != 0) emergency_end(number, support::calls().error_offset());
  handling_exception = 1;
  support::calls().run_error(number);
}

void install_alternate_stack() {
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  void* region = ::mmap(nullptr, AlternateStackSize + page, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (region == MAP_FAILED) return;     // then a stack overflow ends as the host's own signal
  ::mprotect(region, page, PROT_NONE);  // a guard page below, never silent overwriting
  stack_t alternate{};
  alternate.ss_sp = static_cast<char*>(region) + page;
  alternate.ss_size = AlternateStackSize;
  ::sigaltstack(&alternate, nullptr);
}

void note_stack_range() {
  int marker = 0;
  stack_top = reinterpret_cast<uintptr_t>(&marker);
  stack_floor = stack_top;
  rlimit limit{};
  if (::getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return;
  const uintptr_t reach = static_cast<uintptr_t>(limit.rlim_cur) + StackGuardGap;
  if (reach < stack_top) stack_floor = stack_top - reach;
}

void handle(int signal_number) {
  struct sigaction action {};
  action.sa_sigaction = on_fault;
  // SA_NODEFER: a fault inside the exit chain reaches the handler again (and ends at once)
  // instead of killing the process with the terminal still raw.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal_number, &action, nullptr);
}

}  // namespace

void install() {
  note_stack_range();
  install_alternate_stack();
  // SIGBUS, SIGILL and SIGABRT stay with the session's crash handling: restored terminal,
  // screen dump, and the signal's own end.
  for (const int signal_number : {SIGFPE, SIGSEGV}) handle(signal_number);
  struct sigaction watchdog {};
  watchdog.sa_handler = on_watchdog;
  watchdog.sa_flags = SA_ONSTACK | SA_NODEFER;
  sigemptyset(&watchdog.sa_mask);
  ::sigaction(SIGALRM, &watchdog, nullptr);
  std::set_new_handler(on_heap_exhausted);
  std::set_terminate(on_uncaught_exception);
  if (!support::calls().keep_exit_reserve())
    emergency_end(HeapOverflow, process::code_offset(__builtin_return_address(0)));
}

}  // namespace host::faults
