// Dates and times as short texts: the calendar, the clock and the picture language.
#pragma once
#include <cstdint>

#include "textutil/text_utilities.h"

namespace vnl {

using DosDateTime = uint32_t;
using DayNumber = int32_t;     // days since 1 January 1600; -1 no valid date
using SecondsOfDay = int32_t;  // 0..86399

bool IsLeapYear(int16_t year);
int16_t DaysInMonth(int16_t month, int16_t year);
bool IsValidDate(int16_t day, int16_t month, int16_t year);
DayNumber DateToDayNumber(int16_t day, int16_t month, int16_t year);
void DayNumberToDate(DayNumber number, int16_t& day, int16_t& month, int16_t& year);
int16_t DayOfWeek(DayNumber number);
DayNumber TodayDayNumber();

SecondsOfDay TimeToSeconds(uint8_t hours, uint8_t minutes, uint8_t seconds);
void SecondsToTime(SecondsOfDay number, uint8_t& hours, uint8_t& minutes, uint8_t& seconds);
SecondsOfDay NowSeconds();

void FillPictureField(PString& picture, char letter, int16_t value);
void ReplacePictureLetter(PString& picture, char letter, char character);
PString FormatDateParts(const PString& picture, int16_t day, int16_t month, int16_t year);
PString FormatDate(const PString& picture, DayNumber number);
PString FormatTime(const PString& picture, SecondsOfDay number);
PString FormatToday(const PString& picture);
PString FormatNow(const PString& picture);
PString DosDateTimeText(DosDateTime value);
// The same eighteen characters added to a text: no string of its own for each date.
void AppendDosDateTimeText(PString& text, DosDateTime value);

}  // namespace vnl
