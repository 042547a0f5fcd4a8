// Packed DOS dates and times of host file times.
#include "pc/dos_file_time.h"

#include "pc/dos_date.h"
#include "pc/host/clock.h"

namespace pc::dos {
namespace {

// 1 January 1980 00:00:00, the earliest packed value and the stand-in for invalid ones.
constexpr uint32_t EarliestPacked = pack_date_time({PackedFirstYear, 1, 1, 0, 0, 0});
// 31 December 2107 23:59:58, the latest packed value.
constexpr uint32_t LatestPacked = pack_date_time({PackedLastYear, 12, 31, 23, 59, 58});

}  // namespace

uint32_t pack_local_time(int64_t seconds) {
  // An archive's date is packed three times (by the search, the rewrite and the dating), and
  // the zone is read once at start: the last answer is kept.
  static int64_t last_seconds = 0;
  static uint32_t last_packed = 0;
  static bool known = false;
  if (known && seconds == last_seconds) return last_packed;
  const host::clock::LocalTime local = host::clock::local_time(seconds);
  uint32_t packed;
  if (local.year < PackedFirstYear) {
    packed = EarliestPacked;
  } else if (local.year > PackedLastYear) {
    packed = LatestPacked;
  } else {
    packed = pack_date_time({local.year, local.month, local.day, local.hour, local.minute, local.second});
  }
  last_seconds = seconds;
  last_packed = packed;
  known = true;
  return packed;
}

bool valid_packed_time(uint32_t packed) { return valid_date_time(unpack_date_time(packed)); }

int64_t unpack_local_time(uint32_t packed) {
  if (!valid_packed_time(packed)) packed = EarliestPacked;
  const DateTimeFields fields = unpack_date_time(packed);
  host::clock::LocalTime local{};
  local.year = fields.year;
  local.month = fields.month;
  local.day = fields.day;
  local.hour = fields.hour;
  local.minute = fields.minute;
  local.second = fields.second;
  return host::clock::from_local_time(local);
}

}  // namespace pc::dos
