// The few plain words standard error gives for why a file VNL needed could not be used.
#pragma once
#include <cstdint>

namespace vnl {

// The words for the DOS error code of a failed open, read or write of a file the run
// reads or writes for itself (a comment file, the log).
const char* ErrorWords(uint16_t dosCode);

}  // namespace vnl
