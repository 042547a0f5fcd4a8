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

namespace {

constexpr int64_t SecondsPerDay = 86400;

// Days from 1 January 1970 of a date of the proleptic Gregorian calendar.
int64_t days_from_civil(int64_t year, unsigned month, unsigned day) {
  year -= month <= 2 ? 1 : 0;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto year_of_era = static_cast<unsigned>(year - era * 400);
  const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + static_cast<int64_t>(day_of_era) - 719468;
}

// The zone's offset from UTC at a moment. localtime_r works from the zone already loaded;
// mktime would look at the zone file again at every call.
int64_t offset_at(int64_t seconds) {
  const time_t moment = static_cast<time_t>(seconds);
  tm parts{};
  localtime_r(&moment, &parts);
  return parts.tm_gmtoff;
}

}  // namespace

LocalTime local_time(int64_t seconds) {
  const time_t moment = static_cast<time_t>(seconds);
  tm parts{};
  localtime_r(&moment, &parts);
  return LocalTime{static_cast<uint16_t>(parts.tm_year + 1900), static_cast<uint8_t>(parts.tm_mon + 1),
                   static_cast<uint8_t>(parts.tm_mday),         static_cast<uint8_t>(parts.tm_wday),
                   static_cast<uint8_t>(parts.tm_hour),         static_cast<uint8_t>(parts.tm_min),
                   static_cast<uint8_t>(parts.tm_sec),          0};
}

int64_t from_local_time(const LocalTime& local) {
  // The clock's reading taken as UTC; the moment lies within 14 hours of it.
  const int64_t wall = days_from_civil(local.year, local.month, local.day) * SecondsPerDay +
                       local.hour * 3600 + local.minute * 60 + local.second;
  // The offsets a day either side: between them the zone changes at most once.
  const int64_t before = offset_at(wall - SecondsPerDay);
  const int64_t after = offset_at(wall + SecondsPerDay);
  // The moment read in the offset before the change, and in the one after it.
  const int64_t in_before = wall - before;
  const int64_t in_after = wall - after;
  if (offset_at(in_before) == before) return in_before;  // no change, or a reading passed twice
  if (offset_at(in_after) == after) return in_after;
  return in_before;  // a reading the clocks jumped over
}

}  // namespace host::clock
