// The packed DOS date and time and the calendar it counts in: leap years, month lengths, names.
#pragma once
#include <cstdint>
#include <string_view>

namespace pc::dos {

// The fields of a packed value: date in the high word (years from 1980 in 7 bits, month in 4,
// day in 5), time in the low word (hour in 5 bits, minute in 6, seconds in two-second steps).
struct DateTimeFields {
  uint16_t year;
  uint8_t month;
  uint8_t day;
  uint8_t hour;
  uint8_t minute;
  uint8_t second;
};

inline constexpr uint16_t PackedFirstYear = 1980;  // year 0 of the packed date
inline constexpr uint16_t PackedLastYear = 2107;   // year 127, the largest the 7 bits hold

constexpr bool leap_year(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// The days of the month (1 to 12) in the year; 0 for any other month.
constexpr int days_in_month(int year, int month) {
  constexpr uint8_t Days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && leap_year(year) ? 29 : Days[month - 1];
}

// The packed value of the fields, each cut to its bits and none checked: a field out of range
// packs as it is, which is how archives carry invalid dates. Odd seconds round down.
constexpr uint32_t pack_date_time(const DateTimeFields& fields) {
  const uint32_t date = ((static_cast<uint32_t>(fields.year - PackedFirstYear) & 0x7Fu) << 9) |
                        ((fields.month & 0x0Fu) << 5) | (fields.day & 0x1Fu);
  const uint32_t time = ((fields.hour & 0x1Fu) << 11) | ((fields.minute & 0x3Fu) << 5) | ((fields.second / 2u) & 0x1Fu);
  return (date << 16) | time;
}

// The fields of a packed value, as they are: check them with valid_date_time before trusting.
constexpr DateTimeFields unpack_date_time(uint32_t packed) {
  return {static_cast<uint16_t>(PackedFirstYear + ((packed >> 25) & 0x7F)),
          static_cast<uint8_t>((packed >> 21) & 0x0F),
          static_cast<uint8_t>((packed >> 16) & 0x1F),
          static_cast<uint8_t>((packed >> 11) & 0x1F),
          static_cast<uint8_t>((packed >> 5) & 0x3F),
          static_cast<uint8_t>((packed & 0x1F) * 2)};
}

// True when the fields are a real date and time of day.
constexpr bool valid_date_time(const DateTimeFields& fields) {
  return fields.month >= 1 && fields.month <= 12 && fields.day >= 1 &&
         fields.day <= days_in_month(fields.year, fields.month) && fields.hour <= 23 && fields.minute <= 59 &&
         fields.second <= 59;
}

// "January" for month 1 to "December" for 12; empty for any other month.
constexpr std::string_view month_name(int month) {
  constexpr std::string_view Names[12] = {"January", "February", "March",     "April",   "May",      "June",
                                          "July",    "August",   "September", "October", "November", "December"};
  return month >= 1 && month <= 12 ? Names[month - 1] : std::string_view{};
}

// "Sunday" for day 0 of the week to "Saturday" for 6; empty for any other day.
constexpr std::string_view day_name(int day_of_week) {
  constexpr std::string_view Names[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  return day_of_week >= 0 && day_of_week <= 6 ? Names[day_of_week] : std::string_view{};
}

}  // namespace pc::dos
