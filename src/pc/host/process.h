// The running process as the host sees it: code addresses, the executable's path.
#pragma once
#include <cstdint>
#include <string>

namespace host::process {

// Offset of a code address from the executable's load base (low 32 bits).
uint32_t code_offset(const void* code_address);

// Resolved path of the running executable.
std::string executable_path();

}  // namespace host::process
