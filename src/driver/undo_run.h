// The undo run (--undo): the newest journaled run over each mask's directory put back,
// archive by archive, shown as a run.
#pragma once

namespace vnl {

// The batch of an undo, in place of RunBatch: a fatal stop when no directory has a run left
// to put back.
void RunUndoBatch();

}  // namespace vnl
