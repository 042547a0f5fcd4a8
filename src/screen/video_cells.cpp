// Storing cells into text video memory, with the CGA's retrace wait.
#include "screen/video_cells.h"

#include "pc/interrupts.h"
#include "pc/memory.h"
#include "pc/ports.h"

namespace vnl {
namespace {

constexpr uint8_t HorizontalRetrace = 0x01;  // 3DAh bit 0: display enable off
constexpr uint8_t VerticalRetrace = 0x08;    // 3DAh bit 3

// Waits for a moment when the CGA does not read its memory: a vertical retrace under way,
// else the start of the next horizontal retrace.
void WaitForRetrace() {
  if ((pc::ports::in_byte(pc::ports::ColourStatus) & VerticalRetrace) != 0) return;
  while ((pc::ports::in_byte(pc::ports::ColourStatus) & HorizontalRetrace) != 0) {
  }
  while ((pc::ports::in_byte(pc::ports::ColourStatus) & HorizontalRetrace) == 0) {
  }
}

}  // namespace

void StoreCell(uint16_t segment, uint16_t offset, uint8_t character, uint8_t attribute, bool retraceWait) {
  if (retraceWait) {
    pc::cpu::disable_interrupts();
    WaitForRetrace();
  }
  pc::memory::write_byte(segment, offset, character);
  pc::memory::write_byte(segment, static_cast<uint16_t>(offset + 1), attribute);
  if (retraceWait) pc::cpu::enable_interrupts();
}

}  // namespace vnl
