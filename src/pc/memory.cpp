// The PC's real-mode address space, held as one zeroed byte array.
#include "pc/memory.h"

#include <cstring>

namespace pc::memory {

const uint8_t* host_view(uint32_t linear) { return space + (linear & (AddressSpaceSize - 1)); }

void clear() { std::memset(space, 0, sizeof space); }

}  // namespace pc::memory
