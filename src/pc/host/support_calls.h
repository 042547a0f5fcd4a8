// What the host asks of the run-time support above it: the end of the program with a
// runtime error (when a host call finds no memory, or a fault strikes) and, for the fault
// handlers, the ending program's state and the memory kept back for the way out.
#pragma once
#include <cstdint>

namespace host::support {

// The machine installs them before anything can fail (main, before the fault handlers) and
// again at power-on; the host never calls up into it.
struct SupportCalls {
  // End with a runtime error at the caller's location. The support's own routine, called
  // through the pointer and never wrapped: it takes its caller's return address, which
  // must be the host's call. Without noreturn the call could become a jump, and the
  // address that of the host's caller.
  void (*run_error)(uint16_t number) __attribute__((noreturn)) = nullptr;
  // The same at a code address (the faulting instruction).
  void (*run_error_at)(uint16_t number, const void* code_address) __attribute__((noreturn)) = nullptr;
  // The ending program's exit code, and where its runtime error arose (a code offset as
  // host::process::code_offset gives it; 0 for none).
  uint16_t (*exit_code)() = nullptr;
  uint32_t (*error_offset)() = nullptr;
  // Keep memory back for the way out; false when even that cannot be had.
  bool (*keep_exit_reserve)() = nullptr;
};
void connect(const SupportCalls& calls);
const SupportCalls& calls();

}  // namespace host::support
