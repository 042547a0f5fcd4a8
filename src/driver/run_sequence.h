// The run from entry to exit: the sequence, loading the comment, the batch, fatal stops.
#pragma once

#include "run/run_records.h"

namespace vnl {

// The start-up steps of every part, in their order, before the run.
void StartUp();

[[noreturn]] void RunProgram();
// The first long option, before the screen starts: "--version" writes the name and
// version as one line to standard output, "--help" the usage text, both exit with 0 and
// draw nothing; any other says so on standard error, and the run shows the help screen.
void AnswerLongOption();
void LoadComment();
// A comment file that cannot be stamped: its host path, how it was named and why, then
// the fatal stop.
[[noreturn]] void CommentUnreadable(const PString& name, const char* reason);
void RunBatch();
// The status row's "Commenting File N of M" (Stripping, Restoring in those runs): the
// archives taken so far of the run's total.
void ShowProgressText();
// One waiting key is taken per archive; ESC ends the batch.
bool EscapePressed();
// Everything the batch changed reaches the device before the summary says Done!.
void SyncWrittenFiles();
[[noreturn]] void FatalError(FatalKind kind);

// The name the batch hands over, resolved against the mask's directory.
PString ArchivePathFor(const PString& fileMask, const PString& foundName);

// The name of the archive the batch is handling, as the directory search gave it, and the
// mask that found it. Set before each rewrite; the result line and the log line read them
// (doc/architecture.md, "Hand-offs", tells who sets and reads what).
extern PString CurrentArchiveName;
extern PString CurrentArchiveMask;
// How the comment file was named, for the line of a comment file that cannot be read:
// "the default" or "COMMENTFILE= in" and the settings file's path.
extern PString CommentFileNamedBy;

}  // namespace vnl
