// The report's texts: the 12-hour clock, the date in words, four hexadecimal digits and the
// nine lines of one report.
#include <gtest/gtest.h>

#include <vector>

#include "failure/error_report.h"

namespace vnl {
namespace {

// Checks the functions that build the report's texts, with values passed in directly, so no
// machine is powered on. Tables pair inputs with exact texts for the hexadecimal word, the time
// and the date; the last two tests check how ReportLines joins such pieces into nine lines.
TEST(HexWord, GivesFourUpperCaseDigitsWithLeadingZeros) {
  const struct {
    uint16_t value;
    const char* expected;
  } cases[] = {{0x0000, "0000"}, {0x0001, "0001"}, {0x00A0, "00A0"}, {0x1A2F, "1A2F"},
               {0xBEEF, "BEEF"}, {0xF000, "F000"}, {0xFFFF, "FFFF"}};
  for (const auto& c : cases) EXPECT_EQ(HexWord(c.value), c.expected) << c.value;
}

TEST(ReportTimeText, UsesTheTwelveHourClockOfTheReport) {
  // Hour 0 becomes 12 a.m. and hour 12 stays 12 p.m.; from 13 on, 12 is taken off, and a one-digit
  // result gets a blank in front: 15 gives " 3".
  const struct {
    uint8_t hour, minute, second;
    const char* expected;
  } cases[] = {
      {0, 0, 0, "12:00:00 a.m."},    {0, 15, 9, "12:15:09 a.m."},   {0, 59, 59, "12:59:59 a.m."},
      {1, 0, 0, "1:00:00 a.m."},     {9, 0, 0, "9:00:00 a.m."},     {9, 5, 3, "9:05:03 a.m."},
      {10, 0, 0, "10:00:00 a.m."},   {11, 59, 59, "11:59:59 a.m."}, {12, 0, 0, "12:00:00 p.m."},
      {12, 30, 0, "12:30:00 p.m."},  {12, 59, 59, "12:59:59 p.m."}, {13, 0, 0, " 1:00:00 p.m."},
      {15, 4, 5, " 3:04:05 p.m."},   {21, 9, 9, " 9:09:09 p.m."},   {22, 0, 0, "10:00:00 p.m."},
      {23, 59, 59, "11:59:59 p.m."},
  };
  for (const auto& c : cases) {
    // The last field is 99 in each case and must neither show nor round up: 23:59:59 stays
    // 11:59:59 p.m.
    EXPECT_EQ(ReportTimeText(pc::dos::Time{c.hour, c.minute, c.second, 99}), c.expected)
        << int{c.hour} << ":" << int{c.minute} << ":" << int{c.second};
  }
}

TEST(ReportDateText, NamesTheDayAndTheMonth) {
  // The fourth number is the weekday, counted from 0 for Sunday, so 2 is Tuesday and 6 is
  // Saturday.
  const struct {
    pc::dos::Date date;
    const char* expected;
  } cases[] = {
      {{1993, 3, 2, 2}, "Tuesday March 2, 1993"},         {{1980, 1, 1, 2}, "Tuesday January 1, 1980"},
      {{2025, 12, 31, 3}, "Wednesday December 31, 2025"}, {{2026, 9, 20, 0}, "Sunday September 20, 2026"},
      {{2107, 2, 28, 6}, "Saturday February 28, 2107"},
  };
  for (const auto& c : cases) EXPECT_EQ(ReportDateText(c.date), c.expected);
}

TEST(ReportLines, HoldTheNineLinesOfOneReport) {
  // The two blanks after "at" are the joining blank and the one that the time itself brings.
  const std::vector<PString> expected = {
      "",
      "VNL.EXE encountered an error on",
      "Tuesday March 2, 1993 at  3:04:05 p.m.  Please report the following:",
      "========================================================",
      "",
      "           Runtime error 204 at location 0000:1A2F",
      "           FATAL ERROR: Invalid pointer operation",
      "",
      "--------------------------------------------------------",
  };
  EXPECT_EQ(ReportLines("VNL.EXE", "Tuesday March 2, 1993", " 3:04:05 p.m.", 204, {0x0000, 0x1A2F}), expected);
}

TEST(ReportLines, RightAlignTheNumberAndKeepAnEmptyProgramName) {
  const std::vector<PString> lines = ReportLines("", "Sunday January 6, 1980", "12:00:00 a.m.", 2, {0x0001, 0x00FF});
  // Stops here on a wrong count, so the indexes below stay inside the vector.
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[1], " encountered an error on");
  // The number is filled to three places with blanks, not with zeros.
  EXPECT_EQ(lines[5], "           Runtime error   2 at location 0001:00FF");
  EXPECT_EQ(lines[6], "           DOS ERROR: File not found");
}

}  // namespace
}  // namespace vnl
