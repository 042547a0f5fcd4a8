// The run-time support: the exit-procedure chain, program termination with an exit code
// and, for a runtime error, an error number and code location; heap blocks; the standard
// output binding.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pc::runtime {

using ExitProc = void (*)();

// Head of the exit-procedure chain. At termination the support takes the head, empties
// it and calls that routine, until the head stays empty; a routine that wants the older
// ones to run stores its saved successor back as the head.
extern ExitProc exit_proc;

// Exit code of the ending program (the error number after a runtime error).
extern uint16_t exit_code;

// Where a runtime error arose, relative to the program's load base; null otherwise.
struct CodeLocation {
  uint16_t segment = 0;  // high 16 bits
  uint16_t offset = 0;   // low 16 bits
  bool is_null() const { return segment == 0 && offset == 0; }
};
extern CodeLocation error_location;

// End the program: run the exit chain, then the closing step (the runtime-error line when
// a location is still set, then the host's last frame and exit). An exit procedure that
// fails ends the program again from inside the chain: the new code and location replace
// the old, and the procedures still in the chain run before the closing step.
[[noreturn]] void halt(uint16_t code);
// True once halt has begun the exit chain.
bool is_ending();

// End the program with a runtime error at the caller's location. (The GNU attribute, not
// [[noreturn]]: it makes noreturn part of the type, as the host's calls to them need.)
__attribute__((noreturn)) void run_error(uint16_t number);
// The same with an explicit code address (from a fault handler).
__attribute__((noreturn)) void run_error_at(uint16_t number, const void* code_address);

CodeLocation location_of(const void* code_address);

// Heap blocks: a failed request ends the program with runtime error 203.
void* get_mem(size_t size);
// Memory kept back for the way out: runtime error 203 frees it, so the exit chain (report,
// frame, last screen) finds room. False when even that cannot be had.
bool keep_exit_reserve();
void free_mem(void* block);

// Standard output. Until the console binds it, writes go to the host's standard output.
using OutputSink = void (*)(std::string_view text);
void bind_output(OutputSink sink);
void write_output(std::string_view text);
inline void write_line(std::string_view text) {
  write_output(text);
  write_output("\r\n");
}

// A message for whoever runs the program unattended (the log line of a failure, a fatal
// stop, a runtime error): to the host's standard error, unless the screen is a terminal
// seen by the user.
void write_error_line(std::string_view text);
// The line on standard error whatever the screen is, as GNU tools speak of their command
// line; before the screen starts too.
void write_notice_line(std::string_view text);

// Install the host's calls into the support (host/support_calls.h). Main calls it before
// the fault handlers go in, power-on again.
void connect_host();

// Tests replace the final process end (the host's exit) with their own.
using ProcessEnd = void (*)(int exit_code);
void set_process_end(ProcessEnd end);

}  // namespace pc::runtime
