// The host's clocks.
#include "pc/host/clock.h"

#include <cerrno>
#include <ctime>

#include "tables/error_numbers.h"
#include "pc/host/support_calls.h"

namespace host::clock {

uint64_t monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t monotonic_coarse_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

void load_time_zone() {
  using pc::errors::HeapOverflow;
  errno = 0;
  tzset();
  if (errno == ENOMEM) support::calls().run_error(HeapOverflow);
}

LocalTime local_now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm parts{};
  localtime_r(&ts.tv_sec, &parts);
  return LocalTime{static_cast<uint16_t>(parts.tm_year + 1900), static_cast<uint8_t>(parts.tm_mon + 1),
                   static_cast<uint8_t>(parts.tm_mday),         static_cast<uint8_t>(parts.tm_wday),
                   static_cast<uint8_t>(parts.tm_hour),         static_cast<uint8_t>(parts.tm_min),
                   static_cast<uint8_t>(parts.tm_sec),          static_cast<uint8_t>(ts.tv_nsec / 10000000)};
}

}  // namespace host::clock
