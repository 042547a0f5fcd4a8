// The run-time support's termination path, heap and standard output binding.
#include "pc/runtime.h"

#include <cstdlib>
#include <string>

#include "tables/error_numbers.h"
#include "pc/dos_files.h"
#include "pc/host/faults.h"
#include "pc/host/process.h"
#include "pc/host/session.h"
#include "pc/host/support_calls.h"

namespace pc::runtime {

ExitProc exit_proc = nullptr;
uint16_t exit_code = 0;
CodeLocation error_location;

namespace {
constexpr size_t ExitReserveSize = size_t{256} << 10;  // far more than the exit chain takes

OutputSink output_sink = nullptr;
ProcessEnd process_end = nullptr;
void* exit_reserve = nullptr;
bool ending = false;  // the exit chain has begun

// The support's own last words for a runtime error nobody reported; no heap needed.
void write_runtime_error_line() {
  char line[errors::ErrorLineSize];
  const size_t length = errors::format_error_line(line, exit_code, error_location.segment, error_location.offset);
  write_line(std::string_view(line, length));
  write_error_line(std::string_view(line, length));
}
}  // namespace

CodeLocation location_of(const void* code_address) {
  const uint32_t offset = host::process::code_offset(code_address);
  return CodeLocation{static_cast<uint16_t>(offset >> 16), static_cast<uint16_t>(offset & 0xFFFF)};
}

void halt(uint16_t code) {
  ending = true;
  exit_code = code;
  while (exit_proc != nullptr) {
    const ExitProc next = exit_proc;
    exit_proc = nullptr;
    next();
  }
  if (!error_location.is_null()) write_runtime_error_line();
  // As DOS writes its buffers out when a program ends: whatever way the run ended, what it
  // changed and left for the end reaches the device (a completed run has done so already).
  dos::disk_reset();
  dos::io_result();
  if (process_end != nullptr) {
    process_end(exit_code);
    std::abort();  // a test's end must not return
  }
  host::session::end_process(exit_code);
}

bool is_ending() { return ending; }

void run_error_at(uint16_t number, const void* code_address) {
  error_location = location_of(code_address);
  if (error_location.is_null()) error_location.offset = 1;  // a location is never null here
  if (number == errors::HeapOverflow) {
    if (exit_reserve != nullptr) {
      std::free(exit_reserve);
      exit_reserve = nullptr;
    } else if (ending && process_end == nullptr) {
      host::faults::end_at_once(number);  // out of memory on the way out, with nothing kept back
    }
  }
  halt(number);
}

__attribute__((noinline)) void run_error(uint16_t number) { run_error_at(number, __builtin_return_address(0)); }

// The C heap, not operator new: its failure handler would report the failure at its own
// location instead of the caller's.
__attribute__((noinline)) void* get_mem(size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) run_error_at(errors::HeapOverflow, __builtin_return_address(0));
  return block;
}

void free_mem(void* block) { std::free(block); }

bool keep_exit_reserve() {
  if (exit_reserve == nullptr) exit_reserve = std::malloc(ExitReserveSize);
  return exit_reserve != nullptr;
}

void bind_output(OutputSink sink) { output_sink = sink; }

void write_output(std::string_view text) {
  if (output_sink != nullptr) {
    output_sink(text);
  } else {
    host::session::write_standard_output(text);
  }
}

void write_error_line(std::string_view text) { host::session::error_line(text); }

void write_notice_line(std::string_view text) { host::session::notice_line(text); }

void set_process_end(ProcessEnd end) { process_end = end; }

void connect_host() {
  ending = false;  // a machine switched on (again, in tests) has not begun to end
  // run_error itself, not a wrapper: it reports its caller's location, the host's call.
  host::support::connect({run_error, run_error_at, [] { return exit_code; },
                          [] { return uint32_t{error_location.segment} << 16 | error_location.offset; },
                          keep_exit_reserve});
}

}  // namespace pc::runtime
