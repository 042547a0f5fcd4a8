// The DOS error codes of the host's file failures, for the DOS services over its files.
#pragma once
#include <cstdint>

#include "pc/host/host_files.h"

namespace pc::dos {

// The code a DOS program is given for the failure (0 for none).
uint16_t error_code(host::files::Error failure);

}  // namespace pc::dos
