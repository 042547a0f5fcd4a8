// BIOS keyboard services over the key buffer in the BIOS data area.
#include "pc/bios_keyboard.h"

#include "pc/host/session.h"
#include "pc/interrupts.h"
#include "pc/memory.h"

namespace pc::bios::keyboard {
namespace {
constexpr uint16_t KeySize = 2;     // each slot holds one key word
constexpr uint16_t NoKey = 0x0000;  // the answer when no key can ever come

uint16_t read_bda(uint16_t offset) { return memory::read_word(bda::Segment, offset); }
void write_bda(uint16_t offset, uint16_t value) { memory::write_word(bda::Segment, offset, value); }

// The slot after one, wrapping from the buffer's end to its start.
uint16_t next_slot(uint16_t slot) {
  const uint16_t next = static_cast<uint16_t>(slot + KeySize);
  return next >= bda::KeyboardBufferEnd || next < bda::KeyboardBuffer ? bda::KeyboardBuffer : next;
}
// Head and tail point into the buffer once the keyboard is powered on; before that (the
// data area still cleared) no key can be taken in.
bool buffer_ready() {
  const auto inside = [](uint16_t slot) {
    return slot >= bda::KeyboardBuffer && slot < bda::KeyboardBufferEnd && (slot - bda::KeyboardBuffer) % KeySize == 0;
  };
  return inside(read_bda(bda::KeyboardHead)) && inside(read_bda(bda::KeyboardTail));
}
}  // namespace

bool buffer_empty() { return read_bda(bda::KeyboardHead) == read_bda(bda::KeyboardTail); }

void power_on_keyboard() {
  write_bda(bda::KeyboardHead, bda::KeyboardBuffer);
  write_bda(bda::KeyboardTail, bda::KeyboardBuffer);
}

bool buffer_full() { return !buffer_ready() || next_slot(read_bda(bda::KeyboardTail)) == read_bda(bda::KeyboardHead); }

void store_key(uint16_t key) {
  const uint16_t tail = read_bda(bda::KeyboardTail);
  if (buffer_full()) return;
  write_bda(tail, key);
  write_bda(bda::KeyboardTail, next_slot(tail));
}

bool key_waiting() {
  cpu::service_point();
  return !buffer_empty();
}

uint16_t wait_key() {
  cpu::service_point();
  while (buffer_empty()) {
    if (host::session::input_ended()) return NoKey;
    host::session::frame(true);
    host::session::wait_for_key();
    cpu::service_point();
  }
  const bool enabled = cpu::interrupts_enabled();
  cpu::disable_interrupts();
  const uint16_t head = read_bda(bda::KeyboardHead);
  const uint16_t key = read_bda(head);
  write_bda(bda::KeyboardHead, next_slot(head));
  if (enabled) cpu::enable_interrupts();
  return key;
}

}  // namespace pc::bios::keyboard
