// BIOS keyboard services (INT 16h) over the 16-key buffer in the BIOS data area.
#pragma once
#include <cstdint>

namespace pc::bios::keyboard {

void power_on_keyboard();  // empty buffer: head = tail = 001Eh

// The keyboard interrupt's side: put one key (scan code high, character low) into the
// buffer; a full buffer drops the key, as the PC does. Called by the host key source.
void store_key(uint16_t key);
// The host key source holds keys back while this is true, so typed-ahead keys are not lost.
// Before the keyboard is powered on the buffer counts as full.
bool buffer_full();
bool buffer_empty();  // as key_waiting, without a service point

bool key_waiting();  // INT 16h function 01h: a key waits (not taken)
// INT 16h function 00h: wait for a key and take it. The screen is brought up to date
// before waiting. When the key source has ended (a pipe or file read to its end) and the
// buffer is empty, no key can ever come: the answer is 0000h at once instead of a hang.
uint16_t wait_key();

}  // namespace pc::bios::keyboard
