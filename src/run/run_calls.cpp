// The calls the archive code makes upward, as the run installed them.
#include "run/run_calls.h"

#include "pc/runtime.h"

namespace vnl {

namespace {

StepCall InstalledStep = nullptr;
FatalCall InstalledFatal = nullptr;

}  // namespace

void InstallRunCalls(StepCall step, FatalCall fatal) {
  InstalledStep = step;
  InstalledFatal = fatal;
}

void StepRun() {
  if (InstalledStep != nullptr) InstalledStep();
}

void StopRun(FatalKind kind) {
  if (InstalledFatal != nullptr) InstalledFatal(kind);
  pc::runtime::halt(FatalExitCode);
}

}  // namespace vnl
