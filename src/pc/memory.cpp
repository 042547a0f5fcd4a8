// The PC's real-mode address space, held as one zeroed byte array.
#include "pc/memory.h"

#include <cstring>

namespace pc::memory {

const uint8_t* host_view(uint32_t linear) { return space + (linear & (AddressSpaceSize - 1)); }

namespace {
// The array lives in zero-initialised storage, and nothing writes it before the first
// power-on: that one finds every byte zero already. Leaving it alone spares touching all of
// it (a page fault a page) at every start; later power-ons, the tests', clear it.
bool untouched_since_load = true;
}  // namespace

void clear() {
  if (!untouched_since_load) std::memset(space, 0, sizeof space);
  untouched_since_load = false;
}

}  // namespace pc::memory
