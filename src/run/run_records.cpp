// The shared run records, one of each for the whole run.
#include "run/run_records.h"

#include "tables/error_numbers.h"

namespace vnl {

// Holds the run's shared state as plain globals and puts failures into words. A DOS error code
// becomes a reason in FailureReasonOf, and FailureReasonText gives the phrase for that reason.
// Neither function reads or sets the globals, so storing a reason in ArchiveFailure is left to the
// caller.
RunSettings Settings;
RunCounters Counters;
CommentBuffer Comment;
ArchiveDates Dates;
HostOptions Options;
FailureReason ArchiveFailure = FailureReason::None;
uint16_t SavedCursorShape = 0;

// The result is a string literal: it is never null, stays valid for the whole run and must not be
// freed.
const char* FailureReasonText(FailureReason reason) {
  switch (reason) {
    case FailureReason::None: break;
    case FailureReason::NotAnArchive: return "not a ZIP archive";
    case FailureReason::ReadersDisagree: return "readers disagree about its end";
    case FailureReason::DirectoryDamaged: return "the directory is damaged";
    case FailureReason::InUse: return "in use by another process";
    case FailureReason::Locked: return "locked by another process";
    case FailureReason::ChangedMeanwhile: return "changed by another process";
    case FailureReason::PermissionDenied: return "permission denied";
    case FailureReason::DateNotSettable: return "its date cannot be set by this account";
    case FailureReason::SharedHardLink: return "a second name another user may have linked";
    case FailureReason::ReadOnlyFileSystem: return "read-only file system";
    case FailureReason::DiskFull: return "disk full";
    case FailureReason::IoError: return "input or output error";
    case FailureReason::NotSelfExtractor: return "not a self-extracting archive";
    case FailureReason::Vanished: return "no longer a regular file";
    case FailureReason::WriteFailed: return "the new end did not read back; the old one is back";
    case FailureReason::ChangedSinceRun: return "changed since the run, left as it is";
    case FailureReason::ReplacedSinceRun: return "another file since the run, left as it is";
  }
  // Reached for None and for a value outside the enumerators.
  return "could not be changed";
}

// Call it only after a failure: codes without a case, 0 included, come out as IoError. Reasons
// found by checking an archive, such as NotAnArchive, never come from here.
FailureReason FailureReasonOf(uint16_t dosCode) {
  namespace error = pc::errors;
  switch (dosCode) {
    case error::FileNotFound:
    case error::PathNotFound: return FailureReason::Vanished;
    case error::AccessDenied: return FailureReason::PermissionDenied;
    case error::SharingViolation: return FailureReason::InUse;
    case error::LockViolation: return FailureReason::Locked;
    case error::SharedHardLink: return FailureReason::SharedHardLink;
    case error::DiskWriteError: return FailureReason::DiskFull;
    case error::WriteProtected: return FailureReason::ReadOnlyFileSystem;
    default: return FailureReason::IoError;
  }
}

}  // namespace vnl
