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
  PString CommentFileSpelling;     // the same as the settings spelled it, for the look-up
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

// Packed DOS dates and times (date high, time low), as the archive code reads them. The
// batch and the rewrite share DirectoryDate: see doc/architecture.md, "Hand-offs".
struct ArchiveDates {
  uint32_t DirectoryDate = 0;       // the date the archive had before the run touched it
  bool DirectoryDateTaken = false;  // set by the rewrite once it has the archive open
  uint32_t LatestMember = 0;
  uint32_t RestoredDate = 0;        // the date an undo gave the archive back
};

// The host-level options: whole arguments, never searched as switch text.
struct HostOptions {
  bool DryRun = false;   // --dry-run, -n: every archive checked, nothing written
  bool FailExit = false; // --fail: a completed run with failed archives exits 2
  bool SyncEach = false; // --sync: each changed archive written with barriers
  bool Undo = false;     // --undo: the newest journaled run over the directory put back
};

// Why the archive in progress was left alone, for the line on standard error. The archive
// code sets it on every way it leaves an archive alone; the batch clears it per archive.
enum class FailureReason : uint8_t {
  None,
  NotAnArchive,       // no end record a reader would take
  ReadersDisagree,    // another end record a reader could take instead
  DirectoryDamaged,   // the central directory does not check out
  InUse,              // another process has it open
  Locked,             // another process holds a lock on it
  ChangedMeanwhile,   // another process changed it while it was checked
  PermissionDenied,   // the account may not open or write it
  DateNotSettable,    // the account may not set its date
  SharedHardLink,     // more than one link, one another user may have made
  ReadOnlyFileSystem,
  DiskFull,
  IoError,            // input or output error
  NotSelfExtractor,   // an .EXE without the self-extractor's mark
  Vanished,           // gone, or no longer a regular file
  WriteFailed,        // the new tail did not read back as written; the old one is back
  ChangedSinceRun,    // an undo: its end is no longer what the journaled run wrote
  ReplacedSinceRun,   // an undo: another file stands under its name
};

// The plain words for a reason, as standard error shows them after the path.
const char* FailureReasonText(FailureReason reason);
// The reason a DOS error code of a failed open, read or write gives.
FailureReason FailureReasonOf(uint16_t dosCode);

// The exit code of a fatal stop.
constexpr uint16_t FatalExitCode = 1;

enum class FatalKind : uint8_t { NoArchives = 1, CommentUnreadable = 2, DateNotSet = 3, NothingToUndo = 4 };

constexpr uint8_t MaxPathText = 79;    // paths and setting values as texts
constexpr uint8_t MaxTotalDigits = 5;  // the total's field in the progress text

extern RunSettings Settings;
extern RunCounters Counters;
extern CommentBuffer Comment;
extern ArchiveDates Dates;
extern HostOptions Options;
extern FailureReason ArchiveFailure;
extern uint16_t SavedCursorShape;

}  // namespace vnl
