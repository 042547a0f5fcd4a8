// Packed DOS dates and times of host file times.
#include "pc/dos_file_time.h"

#include "pc/host/host_files.h"

namespace pc::dos {
namespace {

constexpr uint16_t FirstYear = 1980;  // year 0 of the packed date
constexpr uint16_t LastYear = 2107;   // year 127, the largest the 7 bits hold
// 1 January 1980 00:00:00, the earliest packed value and the stand-in for invalid ones.
constexpr uint32_t EarliestPacked = (uint32_t{(1u << 5) | 1u}) << 16;
// 31 December 2107 23:59:58, the latest packed value.
constexpr uint32_t LatestPacked = (uint32_t{(127u << 9) | (12u << 5) | 31u} << 16) | (23u << 11) | (59u << 5) | 29u;

bool leap_year(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

unsigned days_in_month(unsigned year, unsigned month) {
  static constexpr uint8_t Days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leap_year(year) ? 29 : Days[month - 1];
}

}  // namespace

uint32_t pack_local_time(int64_t seconds) {
  // An archive's date is packed three times (by the search, the rewrite and the dating), and
  // the zone is read once at start: the last answer is kept.
  static int64_t last_seconds = 0;
  static uint32_t last_packed = 0;
  static bool known = false;
  if (known && seconds == last_seconds) return last_packed;
  const host::clock::LocalTime local = host::files::local_time(seconds);
  uint32_t packed;
  if (local.year < FirstYear) {
    packed = EarliestPacked;
  } else if (local.year > LastYear) {
    packed = LatestPacked;
  } else {
    const uint32_t date =
        (static_cast<uint32_t>(local.year - FirstYear) << 9) | (uint32_t{local.month} << 5) | local.day;
    const uint32_t time = (uint32_t{local.hour} << 11) | (uint32_t{local.minute} << 5) | (local.second / 2u);
    packed = (date << 16) | time;
  }
  last_seconds = seconds;
  last_packed = packed;
  known = true;
  return packed;
}

bool valid_packed_time(uint32_t packed) {
  const unsigned year = FirstYear + ((packed >> 25) & 0x7F);
  const unsigned month = (packed >> 21) & 0x0F;
  const unsigned day = (packed >> 16) & 0x1F;
  const unsigned hour = (packed >> 11) & 0x1F;
  const unsigned minute = (packed >> 5) & 0x3F;
  const unsigned two_seconds = packed & 0x1F;
  return month >= 1 && month <= 12 && day >= 1 && day <= days_in_month(year, month) && hour <= 23 &&
         minute <= 59 && two_seconds <= 29;
}

int64_t unpack_local_time(uint32_t packed) {
  if (!valid_packed_time(packed)) packed = EarliestPacked;
  host::clock::LocalTime local{};
  local.year = static_cast<uint16_t>(FirstYear + ((packed >> 25) & 0x7F));
  local.month = static_cast<uint8_t>((packed >> 21) & 0x0F);
  local.day = static_cast<uint8_t>((packed >> 16) & 0x1F);
  local.hour = static_cast<uint8_t>((packed >> 11) & 0x1F);
  local.minute = static_cast<uint8_t>((packed >> 5) & 0x3F);
  local.second = static_cast<uint8_t>((packed & 0x1F) * 2);
  return host::files::from_local_time(local);
}

}  // namespace pc::dos
