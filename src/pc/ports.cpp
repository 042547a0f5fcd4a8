// The I/O ports the program touches, answered from the machine's state: the 8259's
// request register and mask, the 8253's channel 0 over the host's monotonic clock, the
// colour and Hercules status ports, both CRT controllers and the speaker gate.
#include "pc/ports.h"

#include <array>

#include "pc/host/clock.h"
#include "pc/interrupts.h"
#include "pc/memory.h"

namespace pc::ports {
namespace {

// 8259 interrupt controller.
constexpr uint8_t PicResetMask = 0x00;  // every interrupt line enabled

// 8253 control word fields.
constexpr uint8_t ControlChannelShift = 6;  // bits 7-6: channel
constexpr uint8_t ControlAccessShift = 4;   // bits 5-4: 0 latch, 1 low, 2 high, 3 low then high
constexpr uint8_t ControlModeShift = 1;     // bits 3-1: counting mode
constexpr uint8_t AccessLatch = 0;
constexpr uint8_t AccessLow = 1;
constexpr uint8_t AccessHigh = 2;
constexpr uint8_t AccessLowHigh = 3;
constexpr uint8_t SquareWaveMode = 3;   // mode 3: the count falls by two, twice a period
constexpr uint8_t BiosTimerMode = 3;    // the mode the BIOS programs at power-on
constexpr uint32_t FullReload = 65536;  // a reload value of 0 counts 65,536 clocks
constexpr uint64_t NanosecondsPerSecond = 1000000000;
constexpr uint64_t MilliClocksPerSecond = 1193181667;  // TimerClockHz in thousandths

// Status port bits.
constexpr uint8_t ColourStatusToggling = 0x09;  // 3DAh bit 0 display enable off, bit 3 vertical retrace
constexpr uint8_t MonoStatusToggling = 0x09;    // 3BAh bit 0 horizontal drive, bit 3 video
constexpr uint8_t HerculesRetraceBit = 0x80;    // 3BAh bit 7: vertical retrace on a Hercules card
constexpr uint8_t HerculesIdMask = 0x70;        // 3BAh bits 4-6: Hercules model

constexpr size_t CrtcRegisterCount = 32;  // index bits 0-4
constexpr uint8_t CrtcIndexMask = 0x1F;

struct TimerChannel {
  uint8_t mode = BiosTimerMode;
  uint8_t access = AccessLowHigh;
  uint32_t reload = FullReload;
  // The count runs from an origin: the host time it started, the clocks into the period
  // it started at, and the BIOS ticks counted before it.
  uint64_t origin_ns = 0;
  uint64_t origin_phase = 0;
  uint32_t origin_ticks = 0;
  bool write_high_next = false;
  uint8_t pending_low = 0;
  bool latched = false;
  uint16_t latch = 0;
  bool read_high_next = false;
};

struct Crtc {
  uint8_t index = 0;
  std::array<uint8_t, CrtcRegisterCount> registers{};
};

uint8_t pic_mask = PicResetMask;
TimerChannel timer;
Crtc mono_crtc;
Crtc colour_crtc;
bool colour_phase = false;
bool mono_phase = false;
uint8_t speaker = 0;
bool hercules_toggles = false;
uint8_t hercules_id = 0;

uint64_t clocks_since(uint64_t origin_ns) {
  const uint64_t now = host::clock::monotonic_ns();
  const uint64_t elapsed = now > origin_ns ? now - origin_ns : 0;
  const uint64_t seconds = elapsed / NanosecondsPerSecond;
  const uint64_t rest = elapsed % NanosecondsPerSecond;
  return (seconds * MilliClocksPerSecond + rest * MilliClocksPerSecond / NanosecondsPerSecond) / 1000;
}

struct TimerReading {
  uint16_t count;
  uint32_t ticks;
};

TimerReading read_timer() {
  const uint64_t clocks = timer.origin_phase + clocks_since(timer.origin_ns);
  const uint64_t into_period = clocks % timer.reload;
  const uint32_t ticks = timer.origin_ticks + static_cast<uint32_t>(clocks / timer.reload);
  // The count falls from reload - 1 to 0 and the tick comes as it reloads, so that
  // NOT count is exactly the clocks since the tick.
  uint32_t count = timer.reload - 1 - static_cast<uint32_t>(into_period);
  if (timer.mode == SquareWaveMode && timer.reload >= 2) {
    count = timer.reload - 2 * static_cast<uint32_t>(into_period % (timer.reload / 2));
  }
  return TimerReading{static_cast<uint16_t>(count), ticks};
}

// The BIOS tick interrupt's work, done when the program looks: 0040:006C up to date.
void store_tick_count(uint32_t ticks) {
  memory::write_word(bda::Segment, bda::TickCount, static_cast<uint16_t>(ticks & 0xFFFF));
  memory::write_word(bda::Segment, bda::TickCount + 2, static_cast<uint16_t>(ticks >> 16));
}

uint16_t sample_count() {
  const TimerReading reading = read_timer();
  store_tick_count(reading.ticks);
  return reading.count;
}

// A new reload value restarts the count; the ticks so far are kept.
void restart_timer(uint32_t reload) {
  const TimerReading reading = read_timer();
  timer.origin_ticks = reading.ticks;
  timer.origin_ns = host::clock::monotonic_ns();
  timer.origin_phase = 0;
  timer.reload = reload == 0 ? FullReload : reload;
}

void write_timer_control(uint8_t value) {
  if ((value >> ControlChannelShift) != 0) return;  // only channel 0 is wired
  const uint8_t access = (value >> ControlAccessShift) & 3;
  if (access == AccessLatch) {
    if (!timer.latched) {
      timer.latch = sample_count();
      timer.latched = true;
      timer.read_high_next = false;
    }
    return;
  }
  uint8_t mode = (value >> ControlModeShift) & 7;
  if (mode >= 6) mode -= 4;  // modes 6 and 7 are modes 2 and 3
  timer.mode = mode;
  timer.access = access;
  timer.write_high_next = false;
  timer.read_high_next = false;
  timer.latched = false;
}

void write_timer_data(uint8_t value) {
  switch (timer.access) {
    case AccessLow: restart_timer(value); break;
    case AccessHigh: restart_timer(static_cast<uint32_t>(value) << 8); break;
    default:
      if (!timer.write_high_next) {
        timer.pending_low = value;
        timer.write_high_next = true;
      } else {
        timer.write_high_next = false;
        restart_timer(timer.pending_low | (static_cast<uint32_t>(value) << 8));
      }
      break;
  }
}

uint8_t read_timer_data() {
  const uint16_t count = timer.latched ? timer.latch : sample_count();
  uint8_t byte = 0;
  if (timer.access == AccessLow) {
    byte = static_cast<uint8_t>(count & 0xFF);
    timer.latched = false;
  } else if (timer.access == AccessHigh) {
    byte = static_cast<uint8_t>(count >> 8);
    timer.latched = false;
  } else if (!timer.read_high_next) {
    byte = static_cast<uint8_t>(count & 0xFF);
    timer.read_high_next = true;
  } else {
    byte = static_cast<uint8_t>(count >> 8);
    timer.read_high_next = false;
    timer.latched = false;
  }
  return byte;
}

// Every read flips the retrace bits, so any wait for a retrace edge ends after a read or two.
uint8_t read_colour_status() {
  colour_phase = !colour_phase;
  return colour_phase ? ColourStatusToggling : 0;
}

uint8_t read_mono_status() {
  mono_phase = !mono_phase;
  uint8_t status = mono_phase ? MonoStatusToggling : 0;
  if (hercules_toggles && mono_phase) status |= HerculesRetraceBit;
  return static_cast<uint8_t>(status | (hercules_id & HerculesIdMask));
}

const Crtc& active_crtc() {
  return memory::read_word(bda::Segment, bda::CrtcPort) == MonoCrtcIndex ? mono_crtc : colour_crtc;
}

}  // namespace

void power_on_ports(const MachineProfile& profile) {
  pic_mask = PicResetMask;
  timer = TimerChannel{};
  timer.origin_ns = host::clock::monotonic_ns();
  timer.origin_phase = profile.timer_start_clocks % FullReload;
  timer.origin_ticks = static_cast<uint32_t>(profile.timer_start_clocks / FullReload);
  store_tick_count(timer.origin_ticks);
  mono_crtc = Crtc{};
  colour_crtc = Crtc{};
  colour_phase = false;
  mono_phase = false;
  speaker = 0;
  hercules_toggles = profile.hercules_retrace_toggles;
  hercules_id = profile.hercules_id_bits;
}

uint8_t in_byte(uint16_t port) {
  cpu::service_point();
  switch (port) {
    case PicCommand:
      // Request and in-service registers alike: nothing waits, because each latch of
      // the timer brings 0040:006C up to date itself.
      return 0;
    case PicMask: return pic_mask;
    case TimerChannel0: return read_timer_data();
    case Speaker: return speaker;
    case MonoCrtcIndex: return mono_crtc.index;
    case MonoCrtcData: return mono_crtc.registers[mono_crtc.index];
    case MonoStatus: return read_mono_status();
    case ColourCrtcIndex: return colour_crtc.index;
    case ColourCrtcData: return colour_crtc.registers[colour_crtc.index];
    case ColourStatus: return read_colour_status();
    default: return 0xFF;  // nothing answers: the bus floats high
  }
}

void out_byte(uint16_t port, uint8_t value) {
  cpu::service_point();
  switch (port) {
    case PicMask: pic_mask = value; break;
    case TimerChannel0: write_timer_data(value); break;
    case TimerControl: write_timer_control(value); break;
    case Speaker: speaker = value; break;
    case MonoCrtcIndex: mono_crtc.index = value & CrtcIndexMask; break;
    case MonoCrtcData: mono_crtc.registers[mono_crtc.index] = value; break;
    case ColourCrtcIndex: colour_crtc.index = value & CrtcIndexMask; break;
    case ColourCrtcData: colour_crtc.registers[colour_crtc.index] = value; break;
    default: break;
  }
}

uint16_t crtc_cursor_location() {
  const Crtc& crtc = active_crtc();
  return static_cast<uint16_t>((crtc.registers[CrtcCursorHigh] << 8) | crtc.registers[CrtcCursorLow]);
}

uint16_t crtc_cursor_shape() {
  const Crtc& crtc = active_crtc();
  return static_cast<uint16_t>((crtc.registers[CrtcCursorStart] << 8) | crtc.registers[CrtcCursorEnd]);
}

}  // namespace pc::ports
