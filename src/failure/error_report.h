// The runtime-error report: nine lines appended to PELLIMOR.ERR and a framed message.
#pragma once
#include <cstdint>

#include "textutil/text_utilities.h"

namespace vnl {

void InstallErrorReport();
void RuntimeErrorReport();
PString ReportDateText();
PString ReportTimeText();
PString HexWord(uint16_t value);

}  // namespace vnl
