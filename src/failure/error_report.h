// The runtime-error report: nine lines appended to PELLIMOR.ERR and a framed message.
#pragma once
#include <cstdint>
#include <vector>

#include "pc/dos_system.h"
#include "pc/runtime.h"
#include "textutil/text_utilities.h"

namespace vnl {

void InstallErrorReport();
// A run that may write nothing (a dry run) frames its runtime error without a report file.
void WriteNoReportFile();
void RuntimeErrorReport();
PString ReportDateText();
PString ReportTimeText();
PString HexWord(uint16_t value);

// The same texts for a given date and time, as DOS gives them.
PString ReportDateText(const pc::dos::Date& date);
PString ReportTimeText(const pc::dos::Time& time);

// The nine lines one runtime error appends to the report file, without their line ends.
std::vector<PString> ReportLines(const PString& programName, const PString& dateText, const PString& timeText,
                                 uint16_t number, pc::runtime::CodeLocation location);

}  // namespace vnl
