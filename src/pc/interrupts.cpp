// Interrupt flag, vectors and the delivery of the host's hardware events.
#include "pc/interrupts.h"

#include "pc/bios_keyboard.h"
#include "pc/host/session.h"

namespace pc::cpu {
using detail::BreakHeld;
using detail::held;
using detail::InService;
using detail::InterruptsDisabled;

void disable_interrupts() { held |= InterruptsDisabled; }

void enable_interrupts() {
  held &= static_cast<uint8_t>(~InterruptsDisabled);
  service_point();
}

void detail::serve_events() {
  if ((held & (InterruptsDisabled | InService)) != 0) return;
  held |= InService;
  host::session::service();
  if ((held & BreakHeld) != 0) interrupts::deliver_ctrl_break();
  held &= static_cast<uint8_t>(~InService);
}

void io_delay() { service_point(); }

}  // namespace pc::cpu

namespace pc::interrupts {
using cpu::detail::BreakHeld;
using cpu::detail::held;
namespace {
constexpr int VectorCount = 256;  // INT 00h..FFh
Handler vectors[VectorCount] = {};
constexpr uint16_t CtrlBreakKey = 0x0000;  // what the BIOS stores for Ctrl-Break
}  // namespace

void set_vector(uint8_t number, Handler handler) { vectors[number] = handler; }

void raise_ctrl_break() {
  held |= BreakHeld;
  deliver_ctrl_break();
}

void deliver_ctrl_break() {
  if (!cpu::interrupts_enabled() || (held & BreakHeld) == 0) return;
  held &= static_cast<uint8_t>(~BreakHeld);
  bios::keyboard::power_on_keyboard();  // the BIOS empties the buffer on Ctrl-Break
  if (const Handler handler = vectors[CtrlBreak]; handler != nullptr) handler();
  bios::keyboard::store_key(CtrlBreakKey);
}

}  // namespace pc::interrupts
