// The shared run records, one of each for the whole run.
#include "run/run_records.h"

namespace vnl {

RunSettings Settings;
RunCounters Counters;
CommentBuffer Comment;
ArchiveDates Dates;
uint16_t SavedCursorShape = 0;

}  // namespace vnl
