// Local time both ways, by the zone read once: the same moments as the C library's own
// conversions, across every change of the offset in a year of several zones.
#include "pc/host/clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int64_t Minute = 60;
constexpr int64_t Hour = 3600;
constexpr int64_t Step = 5 * Minute;  // every fifth minute across each change

// The zone named in TZ for one test, the former TZ back after it.
class ZoneScope {
 public:
  explicit ZoneScope(const std::string& zone) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    ::setenv("TZ", zone.c_str(), 1);
    host::clock::load_time_zone();
  }
  ~ZoneScope() {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    host::clock::load_time_zone();
  }
  ZoneScope(const ZoneScope&) = delete;
  ZoneScope& operator=(const ZoneScope&) = delete;

 private:
  std::optional<std::string> saved_;
};

long offset_at(int64_t seconds) {
  const time_t moment = static_cast<time_t>(seconds);
  tm parts{};
  localtime_r(&moment, &parts);
  return parts.tm_gmtoff;
}

// The moments of 2021 just after which the zone's offset is another, found hour by hour.
std::vector<int64_t> changes_of_2021() {
  constexpr int64_t Start = 1609459200;  // 1 January 2021 00:00 UTC
  std::vector<int64_t> changes;
  for (int64_t at = Start; at < Start + 366 * 24 * Hour; at += Hour) {
    if (offset_at(at) == offset_at(at + Hour)) continue;
    int64_t low = at, high = at + Hour;  // the offset of low is the old one, of high the new
    while (high - low > 1) {
      const int64_t middle = low + (high - low) / 2;
      (offset_at(middle) == offset_at(at) ? low : high) = middle;
    }
    changes.push_back(high);
  }
  return changes;
}

bool same_reading(const host::clock::LocalTime& a, const host::clock::LocalTime& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute &&
         a.second == b.second;
}

int64_t library_moment(const host::clock::LocalTime& local) {
  tm parts{};
  parts.tm_year = local.year - 1900;
  parts.tm_mon = local.month - 1;
  parts.tm_mday = local.day;
  parts.tm_hour = local.hour;
  parts.tm_min = local.minute;
  parts.tm_sec = local.second;
  parts.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&parts));
}

host::clock::LocalTime utc_reading(int64_t seconds) {
  const time_t moment = static_cast<time_t>(seconds);
  tm parts{};
  gmtime_r(&moment, &parts);
  return host::clock::LocalTime{static_cast<uint16_t>(parts.tm_year + 1900), static_cast<uint8_t>(parts.tm_mon + 1),
                                static_cast<uint8_t>(parts.tm_mday),         static_cast<uint8_t>(parts.tm_wday),
                                static_cast<uint8_t>(parts.tm_hour),         static_cast<uint8_t>(parts.tm_min),
                                static_cast<uint8_t>(parts.tm_sec),          0};
}

class LocalTimeAcrossChanges : public testing::TestWithParam<const char*> {};

// Every reading of the hours around a change gives back its moment; a reading the clocks
// showed twice gives the first of the two, and mktime agrees wherever a reading is shown once.
TEST_P(LocalTimeAcrossChanges, ReadingsGiveTheirMoment) {
  const ZoneScope zone(GetParam());
  const std::vector<int64_t> changes = changes_of_2021();
  if (std::string(GetParam()) != ":UTC") {
    ASSERT_FALSE(changes.empty()) << "no tzdata for " << GetParam();
  }
  for (const int64_t change : changes) {
    const int64_t from = change - change % Step - 3 * Hour;
    for (int64_t moment = from; moment <= from + 6 * Hour; moment += Step) {
      const host::clock::LocalTime local = host::clock::local_time(moment);
      int64_t first = moment;
      bool shown_again = false;
      for (int64_t other = moment - 3 * Hour; other <= moment + 3 * Hour; other += Step) {
        if (other == moment || !same_reading(host::clock::local_time(other), local)) continue;
        first = std::min(first, other);
        shown_again = true;
      }
      EXPECT_EQ(host::clock::from_local_time(local), first) << GetParam() << " at " << moment;
      if (!shown_again) {
        EXPECT_EQ(library_moment(local), first) << GetParam() << " at " << moment;
      }
    }
  }
}

// A reading the clocks jumped over counts in the offset before the jump, as mktime gives
// it: 02:30 where 02:00 became 03:00 is the moment the clocks show 03:30.
TEST_P(LocalTimeAcrossChanges, ReadingsJumpedOverMoveOnByTheJump) {
  const ZoneScope zone(GetParam());
  for (const int64_t change : changes_of_2021()) {
    const long before = offset_at(change - 1);
    const long jump = offset_at(change) - before;
    for (int64_t into = 0; into < jump; into += Step) {
      const host::clock::LocalTime skipped = utc_reading(change + before + into);
      EXPECT_EQ(host::clock::from_local_time(skipped), change + into) << GetParam() << " at " << change;
      EXPECT_EQ(library_moment(skipped), change + into) << GetParam() << " at " << change;
    }
  }
}

// The zone is the one read at start: a later change of TZ is not seen until it is read again.
TEST(LocalTime, TheZoneIsReadOnce) {
  const ZoneScope zone(":Europe/Berlin");
  constexpr int64_t Midsummer = 1624276800;  // 21 June 2021 12:00 UTC, 14:00 in Berlin
  ::setenv("TZ", ":America/New_York", 1);
  EXPECT_EQ(host::clock::local_time(Midsummer).hour, 14);
  EXPECT_EQ(host::clock::from_local_time(host::clock::local_time(Midsummer)), Midsummer);
}

INSTANTIATE_TEST_SUITE_P(Zones, LocalTimeAcrossChanges,
                         testing::Values(":Europe/Berlin", ":America/New_York", ":Australia/Lord_Howe",
                                         ":America/Santiago", ":Asia/Tehran", ":UTC"));

}  // namespace
