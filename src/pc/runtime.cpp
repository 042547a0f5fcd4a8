// The run-time support's termination path, heap and standard output binding.
#include "pc/runtime.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "pc/host/process.h"
#include "pc/host/session.h"

namespace pc::runtime {

ExitProc exit_proc = nullptr;
uint16_t exit_code = 0;
CodeLocation error_location;

namespace {
OutputSink output_sink = nullptr;
ProcessEnd process_end = nullptr;

std::string hex4(uint16_t value) {
  char text[5];
  std::snprintf(text, sizeof text, "%04X", value);
  return text;
}

// The support's own last words for a runtime error nobody reported.
void write_runtime_error_line() {
  char number[4];
  std::snprintf(number, sizeof number, "%03u", static_cast<unsigned>(exit_code % 1000));
  write_line(std::string("Runtime error ") + number + " at " + hex4(error_location.segment) + ":" +
             hex4(error_location.offset) + ".");
}
}  // namespace

CodeLocation location_of(const void* code_address) {
  const uint32_t offset = host::process::code_offset(code_address);
  return CodeLocation{static_cast<uint16_t>(offset >> 16), static_cast<uint16_t>(offset & 0xFFFF)};
}

void halt(uint16_t code) {
  exit_code = code;
  while (exit_proc != nullptr) {
    const ExitProc next = exit_proc;
    exit_proc = nullptr;
    next();
  }
  if (!error_location.is_null()) write_runtime_error_line();
  if (process_end != nullptr) {
    process_end(exit_code);
    std::abort();  // a test's end must not return
  }
  host::session::end_process(exit_code);
}

void run_error_at(uint16_t number, const void* code_address) {
  error_location = location_of(code_address);
  if (error_location.is_null()) error_location.offset = 1;  // a location is never null here
  halt(number);
}

__attribute__((noinline)) void run_error(uint16_t number) {
  run_error_at(number, __builtin_return_address(0));
}

// The C heap, not operator new: its failure handler would report the failure at its own
// location instead of the caller's.
__attribute__((noinline)) void* get_mem(size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) run_error_at(203, __builtin_return_address(0));
  return block;
}

void free_mem(void* block) { std::free(block); }

void bind_output(OutputSink sink) { output_sink = sink; }

void write_output(std::string_view text) {
  if (output_sink != nullptr) {
    output_sink(text);
  } else {
    host::session::write_standard_output(text);
  }
}

void set_process_end(ProcessEnd end) { process_end = end; }

}  // namespace pc::runtime
