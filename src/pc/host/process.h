// The running process as the host sees it: code addresses, the executable's path.
#pragma once
#include <cstdint>
#include <string>

namespace host::process {

// Offset of a code address from the executable's load base (low 32 bits).
uint32_t code_offset(const void* code_address);

// The first step of the process: descriptors 0, 1 and 2 that are closed are opened on
// /dev/null, so no file the program opens takes their place and no screen is written into
// an archive; a write to a closed pipe fails instead of ending the process with SIGPIPE.
// False when a closed one cannot be opened.
bool prepare_standard_descriptors();

// Resolved path of the running executable.
std::string executable_path();

// Writes the coverage counters of a coverage build before the process ends through _exit
// or a re-raised signal, which skip the usual writing at exit; nothing in other builds.
void flush_coverage();

}  // namespace host::process
