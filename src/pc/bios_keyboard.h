// BIOS keyboard services (INT 16h) over the 16-key buffer in the BIOS data area.
#pragma once
#include <cstdint>

namespace pc::bios::keyboard {

void power_on_keyboard();  // empty buffer: head = tail = 001Eh

// The keyboard interrupt's side: put one key (scan code high, character low) into the
// buffer; a full buffer drops the key, as the PC does. Called by the host key source.
void store_key(uint16_t key);

bool key_waiting();   // INT 16h function 01h: a key waits (not taken)
uint16_t wait_key();  // INT 16h function 00h: wait for a key and take it

}  // namespace pc::bios::keyboard
