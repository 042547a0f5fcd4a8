// The packed DOS date and time: its fields, the calendar it checks them by, the names.
#include "pc/dos_date.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using pc::dos::DateTimeFields;

TEST(DosDate, FieldsSitWhereArchivesKeepThem) {
  const struct {
    DateTimeFields fields;
    uint32_t packed;
  } cases[] = {
      {{1980, 1, 1, 0, 0, 0}, 0x00210000u},
      {{1993, 1, 15, 10, 25, 0}, 0x1A2F5320u},
      {{2005, 12, 31, 23, 59, 58}, 0x339FBF7Du},
      {{2107, 12, 31, 23, 59, 58}, 0xFF9FBF7Du},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pc::dos::pack_date_time(c.fields), c.packed) << std::hex << c.packed;
    const DateTimeFields back = pc::dos::unpack_date_time(c.packed);
    EXPECT_EQ(back.year, c.fields.year);
    EXPECT_EQ(back.month, c.fields.month);
    EXPECT_EQ(back.day, c.fields.day);
    EXPECT_EQ(back.hour, c.fields.hour);
    EXPECT_EQ(back.minute, c.fields.minute);
    EXPECT_EQ(back.second, c.fields.second);
  }
}

// Every bit belongs to one field: unpacking and packing again gives the value back.
TEST(DosDate, PackUndoesUnpack) {
  for (uint64_t value = 0; value <= 0xFFFFFFFFu; value += 0x0001DCBB) {
    const auto packed = static_cast<uint32_t>(value);
    ASSERT_EQ(pc::dos::pack_date_time(pc::dos::unpack_date_time(packed)), packed) << std::hex << packed;
  }
}

TEST(DosDate, OddSecondsRoundDown) {
  EXPECT_EQ(pc::dos::pack_date_time({2021, 6, 15, 14, 30, 21}), pc::dos::pack_date_time({2021, 6, 15, 14, 30, 20}));
}

TEST(DosDate, ValidDatesAndTimes) {
  const struct {
    DateTimeFields fields;
    bool valid;
  } cases[] = {
      {{2024, 2, 29, 0, 0, 0}, true},      // a leap year
      {{2000, 2, 29, 0, 0, 0}, true},      // every 400 years
      {{2100, 2, 29, 0, 0, 0}, false},     // not every 100
      {{2023, 2, 29, 0, 0, 0}, false},     // nor any other year
      {{2023, 4, 31, 0, 0, 0}, false},     // a 30-day month
      {{2023, 12, 31, 23, 59, 58}, true},  // the last moment of a year
      {{2023, 0, 1, 0, 0, 0}, false},      // month 0
      {{2023, 13, 1, 0, 0, 0}, false},     // month 13, which the 4 bits hold
      {{2023, 1, 0, 0, 0, 0}, false},      // day 0
      {{2023, 1, 1, 24, 0, 0}, false},     // hour 24
      {{2023, 1, 1, 0, 60, 0}, false},     // minute 60
      {{2023, 1, 1, 0, 0, 60}, false},     // step 30, which the 5 bits hold
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pc::dos::valid_date_time(c.fields), c.valid)
        << c.fields.year << "-" << int{c.fields.month} << "-" << int{c.fields.day} << " " << int{c.fields.hour} << ":"
        << int{c.fields.minute} << ":" << int{c.fields.second};
  }
}

TEST(DosDate, NamesOfMonthsAndDays) {
  EXPECT_EQ(pc::dos::month_name(1), "January");
  EXPECT_EQ(pc::dos::month_name(12), "December");
  EXPECT_EQ(pc::dos::month_name(0), "");
  EXPECT_EQ(pc::dos::month_name(13), "");
  EXPECT_EQ(pc::dos::day_name(0), "Sunday");
  EXPECT_EQ(pc::dos::day_name(6), "Saturday");
  EXPECT_EQ(pc::dos::day_name(-1), "");
  EXPECT_EQ(pc::dos::day_name(7), "");
}

}  // namespace
