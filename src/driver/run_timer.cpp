// The run timer: channel 0 of the interval timer in mode 2, read together with the BIOS
// tick count, so that a span is measured in timer input clocks.
#include "driver/run_timer.h"

#include <cstdio>

#include "driver/screen_layout.h"
#include "pc/interrupts.h"
#include "pc/memory.h"
#include "pc/ports.h"
#include "pc/runtime.h"
#include "screen/screen_writing.h"
#include "screen/text_colours.h"

namespace vnl {

int32_t TimerOverhead = 0;
TickCount RunStartTicks = 0;

namespace {

constexpr uint8_t Channel0Mode2 = 0x34;        // channel 0, low then high byte, rate generator
constexpr uint8_t Channel0Mode3 = 0x36;        // channel 0, low then high byte, square wave
constexpr uint8_t LatchChannel0 = 0x00;        // latch channel 0's count
constexpr uint8_t ReadRequestRegister = 0x0A;  // OCW3: the next read of port 20h gives the IRR
constexpr uint8_t MaskAll = 0xFF;              // every interrupt masked at the controller
constexpr uint8_t TimerRequest = 0x01;         // IRR bit 0: a timer tick is pending
constexpr uint16_t FreshPeriod = 0x00FF;       // clocks into a period while a tick may still pend

constexpr int32_t OverheadBeforeCalibration = 0x7FFF;
// The cheapest of ten pairs is the cost of a read: a thousand cost start-up 0.3 ms and
// find the same least difference.
constexpr int CalibrationPairs = 10;
constexpr double MillisecondsPerSecond = 1000.0;
constexpr double CountRange = 4294967296.0;  // 2^32: a negative difference read as unsigned
constexpr int16_t SecondsPerMinute = 60;

constexpr uint8_t TimeRow = layout::BarRow;
constexpr uint8_t LabelColumn = 3;
constexpr uint8_t TimeColumn = 13;
constexpr uint8_t LabelForeground = colour::LightRed;
constexpr uint8_t TimeForeground = colour::Yellow;

pc::runtime::ExitProc SavedExitProc = nullptr;

void ProgramChannel0(uint8_t mode) {
  pc::ports::out_byte(pc::ports::TimerControl, mode);
  pc::cpu::io_delay();
  pc::ports::out_byte(pc::ports::TimerChannel0, 0x00);  // reload 0: 65,536 clocks a period
  pc::cpu::io_delay();
  pc::ports::out_byte(pc::ports::TimerChannel0, 0x00);
}

// At every end the timer chip gets its usual 18.2 Hz square wave back.
void RunTimerExit() {
  pc::runtime::exit_proc = SavedExitProc;
  ProgramChannel0(Channel0Mode3);
}

}  // namespace

void StartRunTimer() {
  SavedExitProc = pc::runtime::exit_proc;
  pc::runtime::exit_proc = RunTimerExit;
  ProgramChannel0(Channel0Mode2);
  CalibrateTimer();
}

void CalibrateTimer() {
  TimerOverhead = OverheadBeforeCalibration;
  for (int pair = 0; pair < CalibrationPairs; ++pair) {
    const TickCount first = ReadTicks();
    const TickCount second = ReadTicks();
    const auto difference = static_cast<int32_t>(second - first);
    if (difference < TimerOverhead) TimerOverhead = difference;
  }
}

TickCount ReadTicks() {
  pc::cpu::disable_interrupts();
  pc::ports::out_byte(pc::ports::PicCommand, ReadRequestRegister);
  pc::ports::out_byte(pc::ports::TimerControl, LatchChannel0);
  const uint8_t requests = pc::ports::in_byte(pc::ports::PicCommand);
  const uint8_t countLow = pc::ports::in_byte(pc::ports::TimerChannel0);
  const uint8_t countHigh = pc::ports::in_byte(pc::ports::TimerChannel0);
  const auto low = static_cast<uint16_t>(~((countHigh << 8) | countLow));
  const uint8_t mask = pc::ports::in_byte(pc::ports::PicMask);
  pc::ports::out_byte(pc::ports::PicMask, MaskAll);
  uint16_t high = pc::memory::read_word(pc::bda::Segment, pc::bda::TickCount);
  pc::ports::out_byte(pc::ports::PicMask, mask);
  pc::cpu::enable_interrupts();
  // A tick the counter has begun but the BIOS has not yet counted.
  if ((requests & TimerRequest) != 0 && low <= FreshPeriod) ++high;
  return (TickCount{high} << 16) | low;
}

double ElapsedMilliseconds(TickCount start, TickCount end) {
  const TickCount span = end - (start + static_cast<TickCount>(TimerOverhead));
  double clocks = static_cast<int32_t>(span);
  if (clocks < 0) clocks += CountRange;
  return clocks * MillisecondsPerSecond / pc::ports::TimerClockHz;
}

PString RunTimeText(double seconds) {
  char rounded[32];
  std::snprintf(rounded, sizeof rounded, "%.2f", seconds);
  const PString fraction(rounded);
  const PString hundredths = fraction.size() >= 2 ? fraction.substr(fraction.size() - 2) : fraction;
  const auto whole = static_cast<int16_t>(seconds);  // cut off, not rounded
  const int16_t minutes = whole / SecondsPerMinute;
  const int16_t rest = static_cast<int16_t>(whole - SecondsPerMinute * minutes);
  return FormatLong("@@", minutes) + ":" + FormatLong("@@", rest) + "." + hundredths;
}

void ShowRunTime() {
  const TickCount end = ReadTicks();
  const double seconds = ElapsedMilliseconds(RunStartTicks, end) / MillisecondsPerSecond;
  PutText(LabelColumn, TimeRow, LabelForeground, layout::BannerBackground, "Run Time: ");
  PutText(TimeColumn, TimeRow, TimeForeground, layout::BannerBackground, RunTimeText(seconds));
}

}  // namespace vnl
