// One character and attribute cell stored into text video memory, timed by the colour
// adapter's display retrace where a CGA would show snow otherwise.
#pragma once
#include <cstdint>

namespace vnl {

// Stores the character at offset and the attribute at offset + 1 of segment. With
// retraceWait, maskable interrupts are off from the first status read to the store.
void StoreCell(uint16_t segment, uint16_t offset, uint8_t character, uint8_t attribute, bool retraceWait);

}  // namespace vnl
