// The shared run records: what this run does, how far the batch is, the comment, the
// dates of the archive being edited, the cursor shape found at start.
#pragma once
#include <cstdint>
#include <vector>

#include "run/archive_count.h"
#include "textutil/text_utilities.h"

namespace vnl {

enum class DateMode : uint8_t { Latest = 0, Original = 1, Current = 2 };

struct RunSettings {
  bool StripMode = false;
  vnl::DateMode DateMode = vnl::DateMode::Latest;
  PString CommentFilePath;         // at most 79 characters; also holds "STRIP"
  PString FileMask;                // at most 79 characters, upper case: the first mask, as shown
  std::vector<PString> FileMasks;  // every mask as given, searched in this order
  PString HomeDir;                 // the program's home directory, ending in a separator
  PString TotalText;               // at most 5 digits; a larger count shows as "99999+"
};

struct RunCounters {
  ArchiveCount FilesProcessed = 0;
  ArchiveCount ErrorsDetected = 0;
};

struct CommentBuffer {
  uint8_t* Data = nullptr;  // heap block of Length bytes
  uint16_t Length = 0;
};

// Packed DOS dates and times (date high, time low), as the archive code reads them.
struct ArchiveDates {
  uint32_t DirectoryDate = 0;       // the date the archive had before the run touched it
  bool DirectoryDateTaken = false;  // set by the rewrite once it has the archive open
  uint32_t LatestMember = 0;
};

// The exit code of a fatal stop.
constexpr uint16_t FatalExitCode = 1;

enum class FatalKind : uint8_t { NoArchives = 1, CommentUnreadable = 2, DateNotSet = 3 };

constexpr uint8_t MaxPathText = 79;    // paths and setting values as texts
constexpr uint8_t MaxTotalDigits = 5;  // the total's field in the progress text

extern RunSettings Settings;
extern RunCounters Counters;
extern CommentBuffer Comment;
extern ArchiveDates Dates;
extern uint16_t SavedCursorShape;

}  // namespace vnl
