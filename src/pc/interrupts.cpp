// Interrupt flag, vectors and the delivery of the host's hardware events.
#include "pc/interrupts.h"

#include "pc/bios_keyboard.h"
#include "pc/host/session.h"

namespace pc::interrupts {
namespace {
// Set from the host's service step; taken only with interrupts enabled.
bool break_requested = false;
}  // namespace
}  // namespace pc::interrupts

namespace pc::cpu {
namespace {
bool interrupt_flag = true;  // IF: set at power-on
bool in_service = false;     // a handler's own service calls deliver nothing again
}  // namespace

void disable_interrupts() { interrupt_flag = false; }

void enable_interrupts() {
  interrupt_flag = true;
  service_point();
}

bool interrupts_enabled() { return interrupt_flag; }

void service_point() {
  if (!interrupt_flag || in_service) return;
  in_service = true;
  host::session::service();
  if (interrupts::break_requested) interrupts::deliver_ctrl_break();
  in_service = false;
}

void io_delay() { service_point(); }

}  // namespace pc::cpu

namespace pc::interrupts {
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
