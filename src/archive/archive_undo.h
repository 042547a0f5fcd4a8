// Putting back the end an archive had before a journaled run, when the archive still ends
// exactly as that run left it.
#pragma once
#include <cstdint>

#include "archive/journal_records.h"
#include "textutil/text_utilities.h"

namespace vnl {

// 0: the old end and date are back; 1: the archive was left as it is, ArchiveFailure says
// why. The same exclusive hold and read-back as a rewrite; nothing is written in a dry run.
int16_t PutBackArchiveEnd(const PString& archivePath, const JournalEntry& entry, const JournalRun& run);

}  // namespace vnl
