// The run from entry to exit: the sequence, loading the comment, the batch, fatal stops.
#pragma once

#include "run/run_records.h"

namespace vnl {

// The start-up steps of every part, in their order, before the run.
void StartUp();

[[noreturn]] void RunProgram();
// "--version" as the first long option: the name and version as one line on standard
// output, exit code 0, no screen. Runs before the screen starts.
void AnswerVersionOption();
void LoadComment();
void RunBatch();
[[noreturn]] void FatalError(FatalKind kind);

// The name the batch hands over, resolved against the mask's directory.
PString ArchivePathFor(const PString& fileMask, const PString& foundName);

// The name of the archive the batch is handling, as the directory search gave it, and the
// mask that found it. Set before each rewrite; the result line and the log line read them
// (doc/architecture.md, "Hand-offs", tells who sets and reads what).
extern PString CurrentArchiveName;
extern PString CurrentArchiveMask;

}  // namespace vnl
