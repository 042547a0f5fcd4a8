// The host's clocks: monotonic time for the interval timer, local time for DOS.
#pragma once
#include <cstdint>

namespace host::clock {

uint64_t monotonic_ns();
// The same clock as the kernel last noted it, to the timer tick (a few milliseconds): a
// quarter of the cost, for the checks made at every service point.
uint64_t monotonic_coarse_ns();

// Reads the local time zone once, at start, where memory is surest; the C library would
// otherwise fall back to UTC without a word when it finds no memory for the zone later.
void load_time_zone();

struct LocalTime {
  uint16_t year;
  uint8_t month, day, day_of_week;  // day_of_week 0 = Sunday
  uint8_t hour, minute, second, hundredths;
};
LocalTime local_now();

}  // namespace host::clock
