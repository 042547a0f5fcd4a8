// A power loss at any moment of a rewrite: what the host's file-service hook saw the rewrite
// do (writes with their bytes, cuts, syncs, time sets), and every state of the file that a
// file system may leave after a crash at any point of it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace crashtest {

struct Step {
  enum class Kind : uint8_t { Write, Cut, Sync, Time };
  Kind kind = Kind::Write;
  int64_t offset = 0;  // a write's place; a cut's new length
  std::string bytes;   // what a write wrote
};

// Records the steps made through host::files from Start to Stop, the bytes of each write
// read back at once through the writer's own descriptor.
void Start();
std::vector<Step> Stop();

// What a crash may leave of a file that held before, durable, when the steps are cut after
// any of them: everything before the last barrier (a sync) reached the device; of each write
// since, any of its pieces (aligned to piece bytes) did or did not, in any combination; the
// size is the one after any step since the barrier, sizes reaching the device in order.
// Every combination where there are at most limit of them at a crash point, else limit
// chosen at random (from seed). Each state once.
std::vector<std::string> CrashStates(const std::string& before, const std::vector<Step>& steps, int64_t piece,
                                     size_t limit, uint32_t seed);

}  // namespace crashtest
