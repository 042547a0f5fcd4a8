// Dating an archive by policy: the newest member from a walk of the central directory, the
// date it had before the run, or the moment of the rewrite.
#include "archive/archive_dates.h"

#include "run/run_calls.h"

namespace vnl {

ArchiveDatePlan PlanArchiveDate(pc::dos::File& archive, const DirectoryWalk& walk) {
  ArchiveDatePlan plan;
  switch (Settings.DateMode) {
    case DateMode::Latest:
      plan.SetsDate = true;
      plan.Date = walk.NewestMember;
      plan.NewestMember = walk.NewestMember;
      break;
    case DateMode::Original:
      plan.SetsDate = true;
      plan.Date = Dates.DirectoryDate;
      break;
    default:
      // Current (and any other value): the write gives the archive the moment of the rewrite.
      return plan;
  }
  if (!pc::dos::may_set_file_time(archive)) plan.Failure = FailureReason::DateNotSettable;
  return plan;
}

void ApplyArchiveDate(pc::dos::File& archive, const ArchiveDatePlan& plan) {
  Dates.LatestMember = plan.NewestMember;
  if (!plan.SetsDate) return;
  pc::dos::set_file_time(archive, plan.Date);
  if (pc::dos::io_result() != pc::dos::error::None) StopRun(FatalKind::DateNotSet);
}

void ApplyArchiveDateUnwritten(pc::dos::File& archive, const ArchiveDatePlan& plan) {
  Dates.LatestMember = plan.NewestMember;
  if (!plan.SetsDate) {
    pc::dos::set_file_time_now(archive);
  } else if (!pc::dos::file_time_is(archive, plan.Date)) {
    pc::dos::set_file_time(archive, plan.Date);
  }
  if (pc::dos::io_result() != pc::dos::error::None) StopRun(FatalKind::DateNotSet);
}

}  // namespace vnl
