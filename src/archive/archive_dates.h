// Dating an archive by policy: newest member, original date, or now. The date is planned
// before anything is written (from the walk of the directory; whether the account may set
// it), and set after the write.
#pragma once
#include <cstdint>

#include "archive/central_directory.h"
#include "pc/dos_files.h"
#include "run/run_records.h"

namespace vnl {

// The date the policy gives an archive.
struct ArchiveDatePlan {
  FailureReason Failure = FailureReason::None;  // None when the date can be given
  bool SetsDate = false;                        // Latest and Original set one; Current keeps the write's
  uint32_t Date = 0;                            // packed DOS date and time to set
  uint32_t NewestMember = 0;                    // Latest: the newest member's date; else 0

  bool Planned() const { return Failure == FailureReason::None; }
};

// Latest takes the newest member the walk found. A date to set needs an account that owns
// the archive or may set any file's times (Current needs neither).
ArchiveDatePlan PlanArchiveDate(pc::dos::File& archive, const DirectoryWalk& walk);

// After the write, with the archive still open: the planned date is set. A date that cannot
// be set now, though the plan found it could, ends the run (DateNotSet).
void ApplyArchiveDate(pc::dos::File& archive, const ArchiveDatePlan& plan);
// Where nothing was written: the planned date is set only when the archive has another; in
// Current mode the archive is dated now, as the write would have dated it. A date that
// cannot be set ends the run (DateNotSet).
void ApplyArchiveDateUnwritten(pc::dos::File& archive, const ArchiveDatePlan& plan);

}  // namespace vnl
