// The running process as the host sees it: code addresses, the executable's path.
#pragma once
#include <cstdint>
#include <string>

namespace host::process {

// Offset of a code address from the executable's load base (low 32 bits).
uint32_t code_offset(const void* code_address);

// Resolved path of the running executable.
std::string executable_path();

// Writes the coverage counters of a coverage build before the process ends through _exit
// or a re-raised signal, which skip the usual writing at exit; nothing in other builds.
void flush_coverage();

}  // namespace host::process
