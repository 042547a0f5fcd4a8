// The run timer: the interval timer's count with the BIOS tick count as one 32-bit value,
// and the run time shown as minutes, seconds and hundredths.
#pragma once
#include <cstdint>

namespace vnl {

using TickCount = uint32_t;

extern int32_t TimerOverhead;
extern TickCount RunStartTicks;

void StartRunTimer();  // exit procedure, channel 0 to mode 2, CalibrateTimer
void CalibrateTimer();
TickCount ReadTicks();
double ElapsedMilliseconds(TickCount start, TickCount end);
void ShowRunTime();
// The run time text for a span in seconds: minutes ":" seconds "." hundredths.
void RunTimeParts(double seconds, int16_t& minutes, int16_t& wholeSeconds, char hundredths[3]);

}  // namespace vnl
