// The walk of the central directory an end record describes, before anything is written:
// every header must carry its signature and lie, with its name, extra field and comment,
// within the directory, and name a local header in front of the directory; it gives the
// newest member date. The walk reads the fixed headers only.
#pragma once
#include <cstdint>

#include "archive/archive_tail.h"
#include "archive/end_record.h"
#include "run/run_records.h"

namespace vnl {

struct DirectoryWalk {
  FailureReason Failure = FailureReason::None;  // None when every entry checked out
  uint32_t NewestMember = 0;                    // packed DOS date and time; 0 for no entries

  bool Walked() const { return Failure == FailureReason::None; }
};

// The entries the directory counts, in directory order; members beyond the count do not
// count.
DirectoryWalk WalkCentralDirectory(const ArchiveBytes& archive, const CentralDirectory& directory);

}  // namespace vnl
