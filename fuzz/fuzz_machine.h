// Fuzzing support: the machine as the program finds it, in a scratch directory of its own;
// the program's halts caught, and the descriptors a halt leaves open given back.
#pragma once
#include <sys/stat.h>

#include <optional>
#include <string>

#include "test_machine.h"

namespace vnlfuzz {

// Once per process: the screen machine started, local time as UTC (so packed dates read back
// the same everywhere), and a fresh scratch directory made.
void StartFuzzMachine();

// The current directory is the scratch directory while one of these lives; libFuzzer's own
// relative paths (corpus, artifacts, logs) keep meaning the directory it was started in.
class InScratch {
 public:
  InScratch();
  ~InScratch();
  InScratch(const InScratch&) = delete;
  InScratch& operator=(const InScratch&) = delete;
};

// Runs the step; gives the exit code when the program halted in it (FatalError, a runtime
// error), nothing when it returned. After a halt the machine is started afresh and every
// descriptor opened since the step began is closed, as DOS closes files at the program's end.
template <class Step>
std::optional<int> HaltOf(Step step);

// The scratch directory, for its files.
const vnltest::ScratchDir& Scratch();
timespec Modification(const std::string& name);
void SetModification(const std::string& name, const timespec& when);
bool SameTime(const timespec& a, const timespec& b);

// A fault the harness found: the message, and libFuzzer keeps the input.
[[noreturn]] void Finding(const std::string& what);
inline void Require(bool holds, const std::string& what) {
  if (!holds) Finding(what);
}

// Closes every file the program left open since the fuzz machine started.
void CloseLeftOpen();
void RestartMachine();

template <class Step>
std::optional<int> HaltOf(Step step) {
  try {
    step();
    return std::nullopt;
  } catch (const vnltest::ProcessEnded& ended) {
    CloseLeftOpen();
    RestartMachine();
    return ended.code;
  }
}

}  // namespace vnlfuzz
