// Dates and times as short texts: a Gregorian calendar counted in days from 1 January 1600,
// a clock counted in seconds from midnight, and pictures whose letters stand for fields.
#include "archive/date_time_text.h"

#include <cstring>

#include "pc/dos_date.h"
#include "pc/dos_system.h"

namespace vnl {

namespace {

// Put in place of every '/' of a date picture and every ':' of a time picture.
constexpr char DateSeparator = '/';
constexpr char TimeSeparator = ':';
// The am/pm marker is written in lower case.
constexpr bool UpperCaseAmPm = false;
constexpr char AmLetter = 'a';  // hours 0 to 11
constexpr char PmLetter = 'p';  // hours 12 to 23
// Pictures are cut to this many characters, and so is every formatted result.
constexpr size_t LongestPicture = 40;
// A number field's value is right-aligned in this many characters before it is placed.
constexpr size_t NumberTextWidth = 40;
// The calendar's range.
constexpr int16_t FirstYear = 1600;
constexpr int16_t LastYear = 3999;
constexpr DayNumber LastDayNumber = 876581;  // 31 December 3999
constexpr DayNumber NoDate = -1;
// Days of 1600 before 1 March, where the count from March begins.
constexpr DayNumber DaysBeforeMarch1600 = 60;
constexpr int32_t DaysIn400Years = 146097;
constexpr int32_t DaysIn4Years = 1461;
constexpr int32_t SecondsPerHour = 3600;
constexpr int32_t SecondsPerMinute = 60;
constexpr int32_t SecondsPerDay = 86400;
constexpr int32_t HoursPerDay = 24;
constexpr uint8_t Noon = 12;
// The longest form of what DosDateTimeText shows.
constexpr size_t DosDateTimeTextLength = 20;

constexpr int16_t MonthCount = 12;

// The letter in either case; an accented letter is never taken for a field letter.
bool IsLetter(char c, char letter) { return c == letter || c == UpCaseChar(letter); }
bool IsUpper(char c, char letter) { return c != letter && c == UpCaseChar(letter); }

// The text that a field of the letter receives for the value, before it is placed.
PString FieldValueText(char letter, int16_t value, size_t width) {
  if (letter == 'n' || letter == 'w') {
    const std::string_view name = letter == 'n' ? pc::dos::month_name(value) : pc::dos::day_name(value);
    return PadRight(CutTo(PString(name), width), static_cast<uint8_t>(width));
  }
  return PadLeft(LongToStr(value), NumberTextWidth);
}

}  // namespace

bool IsLeapYear(int16_t year) { return pc::dos::leap_year(year); }

int16_t DaysInMonth(int16_t month, int16_t year) { return static_cast<int16_t>(pc::dos::days_in_month(year, month)); }

bool IsValidDate(int16_t day, int16_t month, int16_t year) {
  return day >= 1 && year >= FirstYear && year <= LastYear && month >= 1 && month <= MonthCount &&
         day <= DaysInMonth(month, year);
}

DayNumber DateToDayNumber(int16_t day, int16_t month, int16_t year) {
  if (!IsValidDate(day, month, year)) return NoDate;
  // The count from March cannot reach back before 1 March 1600.
  if (year == FirstYear && month == 1) return day - 1;
  if (year == FirstYear && month == 2) return day + 30;
  const int32_t fromMarch = month > 2 ? month - 3 : month + 9;
  const int32_t y = (month > 2 ? year : year - 1) - FirstYear;
  return (y % 100) * DaysIn4Years / 4 + (y / 100) * DaysIn400Years / 4 + (153 * fromMarch + 2) / 5 + day + 59;
}

void DayNumberToDate(DayNumber number, int16_t& day, int16_t& month, int16_t& year) {
  if (number < 0) {
    day = month = year = 0;
    return;
  }
  if (number < 31) {
    day = static_cast<int16_t>(number + 1), month = 1, year = FirstYear;
    return;
  }
  if (number < DaysBeforeMarch1600) {
    day = static_cast<int16_t>(number - 30), month = 2, year = FirstYear;
    return;
  }
  // Wide enough for every 32-bit number.
  const int64_t t = 4 * (int64_t{number} - 59) - 1;
  const int64_t u = 4 * ((t % DaysIn400Years) / 4) + 3;
  int64_t y = 100 * (t / DaysIn400Years) + u / DaysIn4Years;
  const int64_t v = 5 * (((u % DaysIn4Years) + 4) / 4) - 3;
  int64_t m = v / 153;
  day = static_cast<int16_t>(((v % 153) + 5) / 5);
  if (m < 10) {
    m += 3;
  } else {
    m -= 9;
    y += 1;
  }
  month = static_cast<int16_t>(m);
  year = static_cast<int16_t>(y + FirstYear);
}

int16_t DayOfWeek(DayNumber number) { return static_cast<int16_t>((int64_t{number} + 6) % 7); }

DayNumber TodayDayNumber() {
  const pc::dos::Date today = pc::dos::get_date();
  return DateToDayNumber(today.day, today.month, static_cast<int16_t>(today.year));
}

SecondsOfDay TimeToSeconds(uint8_t hours, uint8_t minutes, uint8_t seconds) {
  return ((hours % HoursPerDay) * SecondsPerHour + minutes * SecondsPerMinute + seconds) % SecondsPerDay;
}

void SecondsToTime(SecondsOfDay number, uint8_t& hours, uint8_t& minutes, uint8_t& seconds) {
  // A count outside the day is carried into it, as TimeToSeconds carries.
  number %= SecondsPerDay;
  if (number < 0) number += SecondsPerDay;
  hours = static_cast<uint8_t>(number / SecondsPerHour);
  minutes = static_cast<uint8_t>((number - SecondsPerHour * hours) / SecondsPerMinute);
  seconds = static_cast<uint8_t>(number - SecondsPerHour * hours - SecondsPerMinute * minutes);
}

SecondsOfDay NowSeconds() {
  const pc::dos::Time now = pc::dos::get_time();
  return TimeToSeconds(now.hour, now.minute, now.second);
}

void FillPictureField(PString& picture, char letter, int16_t value) {
  size_t start = picture.find(letter);
  if (start == PString::npos) start = picture.find(UpCaseChar(letter));
  if (start == PString::npos) return;
  size_t end = start;
  while (end < picture.size() && IsLetter(picture[end], letter)) ++end;

  const bool isName = letter == 'n' || letter == 'w';
  const PString text = FieldValueText(letter, value, end - start);
  size_t next = text.size();  // characters of the value text still to place
  for (size_t i = end; i-- > start && next > 0;) {
    char c = text[--next];
    const bool upper = IsUpper(picture[i], letter);
    if (isName && upper) c = UpCaseChar(c);
    if (!isName && c == ' ' && !upper) c = '0';
    picture[i] = c;
  }
}

void ReplacePictureLetter(PString& picture, char letter, char character) {
  for (char& c : picture)
    if (IsLetter(c, letter)) c = character;
}

PString FormatDateParts(const PString& picture, int16_t day, int16_t month, int16_t year) {
  PString text = CutTo(picture, LongestPicture);
  const DayNumber number = DateToDayNumber(day, month, year);
  FillPictureField(text, 'm', month);
  FillPictureField(text, 'd', day);
  FillPictureField(text, 'y', year);
  FillPictureField(text, 'n', month);
  // A date that is none has no weekday either.
  FillPictureField(text, 'w', number == NoDate ? int16_t{-1} : DayOfWeek(number));
  ReplacePictureLetter(text, '/', DateSeparator);
  return text;
}

PString FormatDate(const PString& picture, DayNumber number) {
  if (number < 0 || number > LastDayNumber) {
    PString text = CutTo(picture, LongestPicture);
    for (char letter : {'m', 'n', 'd', 'y', 'w'}) ReplacePictureLetter(text, letter, ' ');
    ReplacePictureLetter(text, '/', DateSeparator);
    return text;
  }
  int16_t day, month, year;
  DayNumberToDate(number, day, month, year);
  return FormatDateParts(picture, day, month, year);
}

PString FormatTime(const PString& picture, SecondsOfDay number) {
  PString text = CutTo(picture, LongestPicture);
  uint8_t hours, minutes, seconds;
  SecondsToTime(number, hours, minutes, seconds);

  size_t markerEnd = PString::npos;  // where the 'm' of "am"/"pm" goes
  const size_t marker = text.find('t');
  if (marker != PString::npos) {
    const char letter = hours < Noon ? AmLetter : PmLetter;
    text[marker] = UpperCaseAmPm ? UpCaseChar(letter) : letter;
    markerEnd = text.find('e');
    if (hours == 0) hours = Noon;
    if (hours > Noon) hours = static_cast<uint8_t>(hours - Noon);
  }
  FillPictureField(text, 'h', hours);
  FillPictureField(text, 'm', minutes);
  FillPictureField(text, 's', seconds);
  ReplacePictureLetter(text, ':', TimeSeparator);
  // Only now, so that this 'm' is never taken for the minutes field.
  if (markerEnd != PString::npos) text[markerEnd] = UpperCaseAmPm ? 'M' : 'm';
  return text;
}

PString FormatToday(const PString& picture) { return FormatDate(picture, TodayDayNumber()); }

PString FormatNow(const PString& picture) { return FormatTime(picture, NowSeconds()); }

PString DosDateTimeText(DosDateTime value) {
  PString text;
  AppendDosDateTimeText(text, value);
  return text;
}

namespace {

constexpr size_t ShownDateTimeLength = 18;  // "mm/dd/yy  hh:mm te"

// The text of a packed value, as the pictures "mm/dd/yy" and "hh:mm te" would give it.
void WriteDosDateTimeText(char (&text)[ShownDateTimeLength], DosDateTime value);

}  // namespace

void AppendDosDateTimeText(PString& out, DosDateTime value) {
  // A batch shows the same few dates line after line: the texts of the last two are kept.
  struct KeptText {
    DosDateTime value = 0;
    bool made = false;
    char text[ShownDateTimeLength] = {};
  };
  static KeptText kept[2];
  static size_t older = 0;
  for (const KeptText& entry : kept) {
    if (entry.made && entry.value == value) {
      out.append(entry.text, sizeof entry.text);
      return;
    }
  }
  KeptText& entry = kept[older];
  older ^= 1;
  WriteDosDateTimeText(entry.text, value);
  entry.value = value;
  entry.made = true;
  out.append(entry.text, sizeof entry.text);
}

namespace {

void WriteDosDateTimeText(char (&out)[ShownDateTimeLength], DosDateTime value) {
  const pc::dos::DateTimeFields fields = pc::dos::unpack_date_time(value);
  // What FormatDate and FormatTime make of the pictures "mm/dd/yy" and "hh:mm te",
  // written straight into place: every result line shows two of these.
  char text[] = "  /  /    hh:mm am";
  static_assert(sizeof text - 1 <= DosDateTimeTextLength && sizeof text - 1 == ShownDateTimeLength);
  const auto twoDigits = [&text](size_t at, int value) {
    text[at] = static_cast<char>('0' + value / 10 % 10);
    text[at + 1] = static_cast<char>('0' + value % 10);
  };
  if (IsValidDate(fields.day, fields.month, static_cast<int16_t>(fields.year))) {
    twoDigits(0, fields.month);
    twoDigits(3, fields.day);
    twoDigits(6, fields.year);
  }
  uint8_t hour, minute, second;
  SecondsToTime(TimeToSeconds(fields.hour, fields.minute, fields.second), hour, minute, second);
  text[16] = hour < Noon ? AmLetter : PmLetter;
  if (hour == 0) hour = Noon;
  if (hour > Noon) hour = static_cast<uint8_t>(hour - Noon);
  twoDigits(10, hour);
  twoDigits(13, minute);
  std::memcpy(out, text, sizeof out);
}

}  // namespace

}  // namespace vnl
