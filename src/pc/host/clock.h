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

// Local time of a moment, and the moment of a local time (seconds since the epoch), both
// by the zone read at start: the zone is fixed for the run, as on DOS. A local time the
// clocks passed twice is the earlier moment; one they jumped over counts in the offset
// before the jump (02:30 where 02:00 became 03:00 is 03:30), as mktime gives it.
LocalTime local_time(int64_t seconds);
int64_t from_local_time(const LocalTime& local);

}  // namespace host::clock
