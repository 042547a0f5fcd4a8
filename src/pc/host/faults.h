// The processor's and the C++ run-time's faults turned into runtime errors, as the PC's
// run-time support turns its exceptions into them: integer division by zero 200 (SIGFPE),
// stack overflow 202 and any other invalid memory access 204 (SIGSEGV), heap exhausted 203,
// an uncaught range failure 201 (other uncaught exceptions 204). Each ends the program
// through the exit chain with the faulting code's location relative to the load base.
#pragma once
#include <cstdint>

namespace host::faults {

// Called once by main before anything else but the support's calls (support_calls.h),
// which the handlers end the program through: the signal handlers on their own stack, the
// heap's and the C++ run-time's failure handlers, and the heap kept back for the way out.
void install();

// The way out when the exit chain cannot run (a fault inside it, or the heap exhausted
// again after its reserve was spent): the terminal restored and the support's one-line
// message, with async-signal-safe calls only.
[[noreturn]] void end_at_once(uint16_t number);

}  // namespace host::faults
