// Interrupt flag, vectors and the delivery of the host's hardware events.
#include "pc/interrupts.h"

#include "pc/bios_keyboard.h"
#include "pc/host/session.h"

namespace pc::cpu {
using detail::in_service;
using detail::interrupt_flag;

void disable_interrupts() { interrupt_flag = false; }

void enable_interrupts() {
  interrupt_flag = true;
  service_point();
}

void detail::serve_events() {
  in_service = true;
  host::session::service();
  if (interrupts::detail::break_requested) interrupts::deliver_ctrl_break();
  in_service = false;
}

void io_delay() { service_point(); }

}  // namespace pc::cpu

namespace pc::interrupts {
using detail::break_requested;
namespace {
constexpr int VectorCount = 256;  // INT 00h..FFh
Handler vectors[VectorCount] = {};
constexpr uint16_t CtrlBreakKey = 0x0000;  // what the BIOS stores for Ctrl-Break
}  // namespace

void set_vector(uint8_t number, Handler handler) { vectors[number] = handler; }

void raise_ctrl_break() {
  break_requested = true;
  deliver_ctrl_break();
}

void deliver_ctrl_break() {
  if (!cpu::interrupts_enabled() || !break_requested) return;
  break_requested = false;
  bios::keyboard::power_on_keyboard();  // the BIOS empties the buffer on Ctrl-Break
  if (const Handler handler = vectors[CtrlBreak]; handler != nullptr) handler();
  bios::keyboard::store_key(CtrlBreakKey);
}

}  // namespace pc::interrupts
