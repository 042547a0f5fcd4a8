// The picture language: fields, date and time pictures, the texts of packed DOS dates and
// the current date and time.
#include <gtest/gtest.h>

#include "archive/date_time_text.h"
#include "pc/dos_date.h"
#include "pc/dos_system.h"
#include "test_machine.h"

namespace vnl {
namespace {

struct FieldCase {
  const char* picture;
  char letter;
  int16_t value;
  const char* expected;
};

// A lower-case run is looked for first, and an upper-case one only if there is none. The field's
// first letter decides between zero and blank, so "dD" gives "05". Numbers are right-aligned and
// lose their leading digits when the field is short; names are left-aligned, cut or padded with
// blanks, and a number without a name gives blanks.
TEST(FillPictureField, FieldsOfNumbersAndNames) {
  const FieldCase cases[] = {
      {"dd", 'd', 5, "05"},
      {"DD", 'd', 5, " 5"},  // upper case: a blank in place of the zero
      {"dD", 'd', 5, "05"},
      {"d", 'd', 15, "5"},  // only the rightmost digits fit
      {"yy", 'y', 1993, "93"},
      {"yy", 'y', 2000, "00"},
      {"yyyy", 'y', 1993, "1993"},
      {"yyyyyy", 'y', 1993, "001993"},
      {"mm-mm", 'm', 7, "07-mm"},  // only the first field is filled
      {"MM/mm", 'm', 7, "MM/07"},  // the lower-case field is found first
      {"MM/DD", 'm', 7, " 7/DD"},
      {"abc", 'd', 5, "abc"},
      {"nnn", 'n', 1, "Jan"},
      {"NNN", 'n', 1, "JAN"},
      {"Nnnn", 'n', 9, "NSep"},  // the field begins at the first lower-case letter
      {"nnnnnnnnnn", 'n', 9, "September "},
      {"(nnnnnnnnn)", 'n', 5, "(May      )"},
      {"nnn", 'n', 13, "   "},  // no such month
      {"nnn", 'n', 0, "   "},
      {"www", 'w', 0, "Sun"},
      {"WWW", 'w', 6, "SAT"},
      {"wwwwwwwww", 'w', 3, "Wednesday"},
      {"ww", 'w', 7, "  "},
  };
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(std::string(c.picture) + " " + c.letter + " " + std::to_string(c.value));
    // A copy, because FillPictureField changes the picture in place.
    PString picture = c.picture;
    FillPictureField(picture, c.letter, c.value);
    EXPECT_EQ(picture, c.expected);
  }
}

// Unlike FillPictureField, which stops after one field, this replaces all matches wherever they
// stand.
TEST(ReplacePictureLetter, EveryOccurrenceInEitherCase) {
  PString picture = "mM/dd/Mm";
  ReplacePictureLetter(picture, 'm', ' ');
  EXPECT_EQ(picture, "  /dd/  ");
  PString accented = "y\x98Y";  // ÿ is no 'y' of a picture
  ReplacePictureLetter(accented, 'y', '-');
  EXPECT_EQ(accented, "-\x98-");
}

struct DateCase {
  const char* picture;
  int16_t day, month, year;
  const char* expected;
};

TEST(FormatDateParts, DatePictures) {
  // The text keeps the picture's width: "Friday" is padded to the nine letters of its field, so
  // the comma follows three blanks, and trailing blanks in a picture survive.
  const DateCase cases[] = {
      {"mm/dd/yy", 15, 1, 1993, "01/15/93"},
      {"mm/dd/yy  ", 15, 1, 1993, "01/15/93  "},
      {"mm/dd/yy ", 15, 1, 1993, "01/15/93 "},
      {"MM/DD/YY", 5, 1, 1993, " 1/ 5/93"},
      {"MM/DD/YY", 15, 11, 1993, "11/15/93"},
      {"mm/dd/yy", 1, 1, 2000, "01/01/00"},
      {"dd.mm.yyyy", 31, 12, 3999, "31.12.3999"},
      {"wwwwwwwww, nnnnnnnnn dd, yyyy", 15, 1, 1993, "Friday   , January   15, 1993"},
      {"WWW NNN dd", 29, 2, 2000, "TUE FEB 29"},
      {"WWW nnn DD", 1, 1, 1600, "SAT Jan  1"},
      {"yyyy-mm-dd", 29, 2, 1600, "1600-02-29"},
  };
  for (const DateCase& c : cases) {
    SCOPED_TRACE(c.picture);
    EXPECT_EQ(FormatDateParts(c.picture, c.day, c.month, c.year), c.expected);
  }
}

TEST(FormatDateParts, PicturesAreCutToFortyCharacters) {
  // 36 dots and the eight characters of the date make 44. The cut to 40 leaves "mm/d", and the
  // single 'd' has room only for the last digit of 15.
  const PString picture = PString(36, '.') + "mm/dd/yy";
  EXPECT_EQ(FormatDateParts(picture, 15, 1, 1993), PString(36, '.') + "01/5");
}

// Letters of the picture turn to blanks and the other characters stay, so columns still line up.
// DateToDayNumber's -1 can thus be passed straight on, and other numbers outside the calendar act
// the same.
TEST(FormatDate, NoValidDateLeavesBlanksAndSeparators) {
  EXPECT_EQ(FormatDate("mm/dd/yy", -1), "  /  /  ");
  EXPECT_EQ(FormatDate("MM/DD/YY", -1), "  /  /  ");
  EXPECT_EQ(FormatDate("w n, d. y!", -1), "   ,  .  !");
  EXPECT_EQ(FormatDate("mm/dd/yy", DateToDayNumber(29, 2, 2001)), "  /  /  ");
  EXPECT_EQ(FormatDate("mm/dd/yy", -7), "  /  /  ");
  EXPECT_EQ(FormatDate("mm/dd/yy", 876582), "  /  /  ");  // past the calendar's end
}

TEST(FormatDate, ByDayNumber) {
  EXPECT_EQ(FormatDate("mm/dd/yy", 143555), "01/15/93");
  EXPECT_EQ(FormatDate("mm/dd/yyyy", 0), "01/01/1600");
  EXPECT_EQ(FormatDate("mm/dd/yyyy", 876581), "12/31/3999");
  EXPECT_EQ(FormatDate("www", 138792), "Tue");
}

struct TimeCase {
  const char* picture;
  uint8_t hours, minutes, seconds;
  const char* expected;
};

// A lower-case 't' switches to the twelve-hour clock: hour 0 shows as 12 am, 12 as 12 pm and 13 as
// 01 pm. The 't' itself becomes 'a' or 'p', and an 'e' then becomes the 'm'. Without it the hours
// run from 0 to 23.
TEST(FormatTime, TwelveAndTwentyFourHours) {
  const TimeCase cases[] = {
      {"hh:mm te", 0, 0, 0, "12:00 am"},
      {"hh:mm te", 12, 0, 0, "12:00 pm"},
      {"hh:mm te", 13, 5, 0, "01:05 pm"},
      {"hh:mm te", 9, 5, 0, "09:05 am"},
      {"hh:mm te", 11, 59, 59, "11:59 am"},
      {"hh:mm te", 23, 59, 58, "11:59 pm"},
      {"hh:mm te", 10, 25, 0, "10:25 am"},
      {"hh:mmt", 0, 0, 0, "12:00a"},
      {"hh:mmt", 12, 0, 0, "12:00p"},
      {"hh:mmt", 13, 5, 0, "01:05p"},
      {"hh:mmt", 9, 5, 0, "09:05a"},
      {"hh:mm:ss", 13, 5, 9, "13:05:09"},
      {"hh:mm", 0, 0, 0, "00:00"},
      {"HH:MM", 9, 5, 0, " 9: 5"},
      {"HH:mm te", 9, 5, 0, " 9:05 am"},
      {"hh:mm e", 9, 5, 0, "09:05 e"},  // without 't' an 'e' is an ordinary character
      {"hh:mm:ss te", 18, 30, 15, "06:30:15 pm"},
      {"hh:mm Te", 18, 30, 0, "18:30 Te"},  // only a lower-case 't' asks for am/pm
      {"t", 23, 0, 0, "p"},
  };
  for (const TimeCase& c : cases) {
    SCOPED_TRACE(std::string(c.picture) + " " + std::to_string(c.hours) + ":" + std::to_string(c.minutes));
    // FormatTime takes seconds from midnight, so each case goes through TimeToSeconds first.
    EXPECT_EQ(FormatTime(c.picture, TimeToSeconds(c.hours, c.minutes, c.seconds)), c.expected);
  }
}

struct PackedCase {
  DosDateTime value;
  const char* expected;
};

// Values need not be a real date or time, only fit their bits: month 13 or minute 63 is packed as
// it stands. Seconds are stored in steps of two, which is why the latest time used is 23:59:58.
constexpr DosDateTime Packed(unsigned year, unsigned month, unsigned day, unsigned hours, unsigned minutes,
                             unsigned seconds) {
  return pc::dos::pack_date_time({static_cast<uint16_t>(year), static_cast<uint8_t>(month), static_cast<uint8_t>(day),
                                  static_cast<uint8_t>(hours), static_cast<uint8_t>(minutes),
                                  static_cast<uint8_t>(seconds)});
}

TEST(DosDateTimeText, PackedValues) {
  // 0x1A2F5320 taken apart: the high word 0x1A2F holds year 13 from 1980, month 1 and day 15; the
  // low word 0x5320 holds 10 hours, 25 minutes and 0 seconds. Date and time are judged apart: a
  // bad date is blanked while its time still shows, and a time past midnight wraps without moving
  // the date. All bits set gives month 15, hence no date, and 31:63:62, which wraps to 08:04.
  const PackedCase cases[] = {
      {0, "  /  /    12:00 am"},
      {0x1A2F5320, "01/15/93  10:25 am"},
      {0x339FBF7D, "12/31/05  11:59 pm"},
      {Packed(2000, 1, 1, 0, 0, 0), "01/01/00  12:00 am"},
      {Packed(2000, 2, 29, 12, 0, 0), "02/29/00  12:00 pm"},
      {Packed(2001, 2, 29, 13, 5, 0), "  /  /    01:05 pm"},   // no leap year
      {Packed(1993, 1, 15, 10, 63, 0), "01/15/93  11:03 am"},  // carried; the date stays
      {Packed(1993, 1, 15, 23, 60, 0), "01/15/93  12:00 am"},
      {Packed(1993, 1, 15, 24, 0, 0), "01/15/93  12:00 am"},
      {Packed(1980, 1, 1, 0, 0, 0), "01/01/80  12:00 am"},
      {Packed(2107, 12, 31, 23, 59, 58), "12/31/07  11:59 pm"},
      {Packed(1999, 13, 1, 9, 5, 0), "  /  /    09:05 am"},
      {Packed(1999, 4, 31, 9, 5, 0), "  /  /    09:05 am"},
      {0xFFFFFFFF, "  /  /    08:04 am"},
  };
  for (const PackedCase& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(DosDateTimeText(c.value), c.expected);
  }
}

// The text is written straight into place: it must be what the pictures give.
TEST(DosDateTimeText, WhatItsPicturesGive) {
  // The counter has 64 bits because a 32-bit one would wrap and never pass the limit. The step is
  // odd and larger than 0xFFFF, so both the low bits and the date word change on each pass, over
  // some 35,000 values.
  for (uint64_t value = 0; value <= 0xFFFFFFFFu; value += 0x0001DCBB) {
    const auto packed = static_cast<DosDateTime>(value);
    const pc::dos::DateTimeFields fields = pc::dos::unpack_date_time(packed);
    const SecondsOfDay time = TimeToSeconds(fields.hour, fields.minute, fields.second);
    // Many of these values hold no valid date; DateToDayNumber then gives -1 and FormatDate the
    // blanks, so no case has to be left out.
    ASSERT_EQ(DosDateTimeText(packed),
              FormatDate("mm/dd/yy", DateToDayNumber(fields.day, fields.month, static_cast<int16_t>(fields.year))) +
                  "  " + FormatTime("hh:mm te", time))
        << value;
  }
}

TEST(DosDateTimeText, AlwaysEighteenCharacters) {
  // Eight characters of date, two blanks and eight of time, whether or not the date is valid. The
  // coarse step tries 258 values.
  for (uint64_t value = 0; value <= 0xFFFFFFFFu; value += 0x00FEDCBB) {
    ASSERT_EQ(DosDateTimeText(static_cast<DosDateTime>(value)).size(), 18u) << value;
  }
}

// Formats the current moment and compares with what the DOS clock says, once date and time
// stand still across the call.
template <typename Format, typename Expected>
void ExpectCurrent(Format format, Expected expected) {
  // Three attempts are enough unless the clock ticks during each of them; a tick only means
  // another try, not a failure.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const pc::dos::Date dateBefore = pc::dos::get_date();
    const pc::dos::Time timeBefore = pc::dos::get_time();
    const PString text = format();
    const pc::dos::Date date = pc::dos::get_date();
    const pc::dos::Time time = pc::dos::get_time();
    // Comparing the second covers minute and hour as well, since over so short a span they cannot
    // change without it.
    if (dateBefore.day != date.day || timeBefore.second != time.second) continue;
    EXPECT_EQ(text, expected(date, time));
    return;
  }
  FAIL() << "the clock did not stand still";
}

TEST(FormatToday, TheCurrentDate) {
  vnltest::PowerOn();
  // The expected text comes from FormatDateParts, which the fixed dates above already hold to
  // known results.
  ExpectCurrent([] { return FormatToday("mm/dd/yy  "); },
                [](const pc::dos::Date& date, const pc::dos::Time&) {
                  return FormatDateParts("mm/dd/yy  ", date.day, date.month, static_cast<int16_t>(date.year));
                });
  // -1 would mean that the clock's date lies outside the calendar.
  EXPECT_NE(TodayDayNumber(), -1);
}

TEST(FormatNow, TheCurrentTime) {
  vnltest::PowerOn();
  // The picture shows no seconds, but the expected text still goes through TimeToSeconds, as
  // FormatTime takes nothing else.
  ExpectCurrent([] { return FormatNow("hh:mmt"); },
                [](const pc::dos::Date&, const pc::dos::Time& time) {
                  return FormatTime("hh:mmt", TimeToSeconds(time.hour, time.minute, time.second));
                });
}

}  // namespace
}  // namespace vnl
