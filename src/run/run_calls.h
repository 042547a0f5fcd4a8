// What the archive code may ask of the run above it: one step of the progress marker and
// the fatal stop. The run installs its own at start-up; until then a step does nothing and
// a fatal stop ends the program with its exit code.
#pragma once

#include "run/run_records.h"

namespace vnl {

using StepCall = void (*)();
using FatalCall = void (*)(FatalKind kind);  // does not return

void InstallRunCalls(StepCall step, FatalCall fatal);

void StepRun();
[[noreturn]] void StopRun(FatalKind kind);

}  // namespace vnl
