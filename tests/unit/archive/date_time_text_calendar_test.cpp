// The calendar counted in days from 1 January 1600, and the clock in seconds from midnight.
#include <gtest/gtest.h>

#include "archive/date_time_text.h"

namespace vnl {
namespace {

// A century year is a leap year only when 400 divides it: 1600 and 2000 are, while 1700, 1900 and
// 2100 are not.
TEST(Calendar, LeapYearsAndMonthLengths) {
  EXPECT_TRUE(IsLeapYear(1600));
  EXPECT_FALSE(IsLeapYear(1700));
  EXPECT_FALSE(IsLeapYear(1900));
  EXPECT_TRUE(IsLeapYear(2000));
  EXPECT_TRUE(IsLeapYear(2004));
  EXPECT_FALSE(IsLeapYear(2001));
  EXPECT_FALSE(IsLeapYear(2100));
  // The index is the month itself; the zeros at 0 and 13 stand for months that do not exist.
  // February has 28 because 2001 is no leap year.
  const int16_t lengths[] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31, 0};
  for (int16_t month = 0; month <= 13; ++month) {
    SCOPED_TRACE(month);
    EXPECT_EQ(DaysInMonth(month, 2001), lengths[month]);
  }
  EXPECT_EQ(DaysInMonth(2, 2000), 29);
  EXPECT_EQ(DaysInMonth(-1, 2000), 0);
}

TEST(Calendar, ValidDates) {
  // The calendar runs from 1 January 1600 to 31 December 3999, both included; the dates one day
  // outside either end are refused below.
  EXPECT_TRUE(IsValidDate(1, 1, 1600));
  EXPECT_TRUE(IsValidDate(31, 12, 3999));
  EXPECT_TRUE(IsValidDate(29, 2, 2000));
  EXPECT_FALSE(IsValidDate(29, 2, 1900));
  EXPECT_FALSE(IsValidDate(29, 2, 2001));
  EXPECT_FALSE(IsValidDate(31, 12, 1599));
  EXPECT_FALSE(IsValidDate(1, 1, 4000));
  EXPECT_FALSE(IsValidDate(0, 1, 1980));
  EXPECT_FALSE(IsValidDate(1, 0, 1980));
  EXPECT_FALSE(IsValidDate(1, 13, 1980));
  EXPECT_FALSE(IsValidDate(31, 4, 1980));
  EXPECT_FALSE(IsValidDate(-1, 1, 1980));
}

struct DayCase {
  int16_t day, month, year;
  DayNumber number;
  int16_t weekday;  // 0 Sunday
};

// 1 January 1980 worked out: 380 years of 365 days give 138700, and 95 multiples of four less
// 1700, 1800 and 1900 add 92, so 138792. For the weekday, 138792 leaves 3 when divided by 7;
// counted on from Saturday, 6, that is 9, or 2 after the week wraps: Tuesday.
TEST(Calendar, WorkedDayNumbers) {
  const DayCase cases[] = {
      {1, 1, 1600, 0, 6},  // a Saturday
      {31, 1, 1600, 30, 1},     {1, 2, 1600, 31, 2},
      {29, 2, 1600, 59, 2},     {1, 3, 1600, 60, 3},  // where the count from March begins
      {1, 1, 1980, 138792, 2},                        // a Tuesday
      {15, 1, 1993, 143555, 5},                       // a Friday
      {29, 2, 2000, 146156, 2}, {31, 12, 3999, 876581, 5},
  };
  for (const DayCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.day) + "." + std::to_string(c.month) + "." + std::to_string(c.year));
    EXPECT_EQ(DateToDayNumber(c.day, c.month, c.year), c.number);
    EXPECT_EQ(DayOfWeek(c.number), c.weekday);
    int16_t day = 0, month = 0, year = 0;
    DayNumberToDate(c.number, day, month, year);
    EXPECT_EQ(day, c.day);
    EXPECT_EQ(month, c.month);
    EXPECT_EQ(year, c.year);
  }
}

// Zero cannot mean "no date", since it is the number of 1 January 1600.
TEST(Calendar, NoValidDateGivesMinusOne) {
  EXPECT_EQ(DateToDayNumber(0, 0, 1980), -1);
  EXPECT_EQ(DateToDayNumber(29, 2, 2001), -1);
  EXPECT_EQ(DateToDayNumber(32, 1, 1980), -1);
  EXPECT_EQ(DateToDayNumber(1, 1, 4000), -1);
  EXPECT_EQ(DateToDayNumber(31, 12, 1599), -1);
}

// Walks the whole range a day at a time, the plain way, and holds both conversions and the
// weekday to it.
TEST(Calendar, RoundTripOverTheWholeRange) {
  int16_t day = 1, month = 1, year = 1600;
  int16_t weekday = 6;
  // 2400 years of 365 days and 582 leap days make 876582 days, numbered 0 to 876581.
  for (DayNumber number = 0; number <= 876581; ++number) {
    ASSERT_EQ(DateToDayNumber(day, month, year), number) << day << "." << month << "." << year;
    int16_t d = 0, m = 0, y = 0;
    DayNumberToDate(number, d, m, y);
    // ASSERT stops at the first wrong day; otherwise one slip could report hundreds of thousands
    // of failures.
    ASSERT_TRUE(d == day && m == month && y == year) << number;
    ASSERT_EQ(DayOfWeek(number), weekday) << number;
    weekday = static_cast<int16_t>((weekday + 1) % 7);
    // The walk takes its month lengths from DaysInMonth, which has its own test above. After 29
    // February 1600 the day becomes 30, more than 29, so it turns to 1 March.
    if (++day > DaysInMonth(month, year)) {
      day = 1;
      if (++month > 12) month = 1, ++year;
    }
  }
  // The step after the last day must land in 4000; any other year means the walk itself went
  // astray.
  EXPECT_EQ(year, 4000);
}

struct TimeCase {
  uint8_t hours, minutes, seconds;
  SecondsOfDay expected;
};

TEST(Clock, OutOfRangeValuesAreCarried) {
  // The sum is taken modulo a day of 86400 seconds: 31:63:62 is 111600 + 3780 + 62 = 115442, less
  // 86400 leaves 29042.
  const TimeCase cases[] = {
      {0, 0, 0, 0},   {10, 25, 0, 37500},  {23, 59, 59, 86399}, {10, 63, 0, 39780},  // 11:03
      {23, 60, 0, 0},                                                                // midnight
      {24, 0, 0, 0},  {31, 63, 62, 29042},  // the largest packed DOS time: 08:04:02
      {0, 0, 62, 62},
  };
  for (const TimeCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.hours) + ":" + std::to_string(c.minutes) + ":" + std::to_string(c.seconds));
    EXPECT_EQ(TimeToSeconds(c.hours, c.minutes, c.seconds), c.expected);
  }
}

TEST(Clock, SecondsSplitIntoTheTime) {
  for (SecondsOfDay number : {0, 59, 60, 3599, 3600, 37500, 43200, 86399}) {
    SCOPED_TRACE(number);
    // 99 is out of range for all three, so a value that SecondsToTime failed to write shows up in
    // the checks below.
    uint8_t h = 99, m = 99, s = 99;
    SecondsToTime(number, h, m, s);
    EXPECT_LT(h, 24);
    EXPECT_LT(m, 60);
    EXPECT_LT(s, 60);
    EXPECT_EQ(TimeToSeconds(h, m, s), number);
  }
  uint8_t h, m, s;
  SecondsToTime(86399, h, m, s);
  EXPECT_EQ(h, 23);
  EXPECT_EQ(m, 59);
  EXPECT_EQ(s, 59);
  SecondsToTime(86400 + 61, h, m, s);  // carried into the next day
  EXPECT_EQ(h, 0);
  EXPECT_EQ(m, 1);
  EXPECT_EQ(s, 1);
}

}  // namespace
}  // namespace vnl
