// The run timer: the interval timer's count with the BIOS tick count as one 32-bit value,
// and the run time shown as minutes, seconds and hundredths.
#pragma once
#include <cstdint>

#include "textutil/text_utilities.h"

namespace vnl {

using TickCount = uint32_t;

extern int32_t TimerOverhead;
extern TickCount RunStartTicks;

void StartRunTimer();  // exit procedure, channel 0 to mode 2, CalibrateTimer
void CalibrateTimer();
TickCount ReadTicks();
double ElapsedMilliseconds(TickCount start, TickCount end);
void ShowRunTime();
// The run time text for a span in seconds: minutes ":" seconds "." hundredths, the
// hundredths rounded while the whole seconds are cut off.
PString RunTimeText(double seconds);

}  // namespace vnl
