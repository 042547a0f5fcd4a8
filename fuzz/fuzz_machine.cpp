// Fuzzing support: the screen machine, a scratch directory, caught halts, file helpers.
#include "fuzz_machine.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <set>

#include "archive/archive_journal.h"
#include "driver_machine.h"
#include "pc/dos_files.h"

namespace vnlfuzz {

namespace {

// The descriptors open in this process, from the kernel's list.
std::set<int> OpenNow() {
  std::set<int> open;
  DIR* listing = opendir("/proc/self/fd");
  if (listing == nullptr) return open;
  const int own = dirfd(listing);
  while (const dirent* entry = readdir(listing)) {
    if (entry->d_name[0] == '.') continue;
    const int descriptor = std::atoi(entry->d_name);
    if (descriptor != own) open.insert(descriptor);
  }
  closedir(listing);
  return open;
}

std::set<int> OpenAtStart;
std::string StartDirectory;
std::string ScratchDirectory;
std::unique_ptr<vnltest::ScratchDir> ScratchHolder;  // removed with everything in it at exit

void ChangeTo(const std::string& directory) {
  if (chdir(directory.c_str()) != 0) {
    std::perror(directory.c_str());
    std::abort();
  }
}

}  // namespace

void RestartMachine() {
  drivertest::StartScreenMachine();
  pc::dos::io_result();
}

void StartFuzzMachine() {
  setenv("TZ", "UTC", 1);
  tzset();
  StartDirectory = std::filesystem::current_path().string();
  ScratchHolder = std::make_unique<vnltest::ScratchDir>();  // changes into it
  ScratchDirectory = ScratchHolder->path();
  // The journal of the archives fuzzed stays in the scratch directory.
  setenv("VNL_HOME", (ScratchDirectory + "/state").c_str(), 1);
  ChangeTo(StartDirectory);
  RestartMachine();
  OpenAtStart = OpenNow();
}

InScratch::InScratch() { ChangeTo(ScratchDirectory); }
InScratch::~InScratch() { ChangeTo(StartDirectory); }

void CloseLeftOpen() {
  vnl::CloseRunJournals();  // the run's end: its journal is closed, never left to a stale handle
  for (const int descriptor : OpenNow()) {
    if (OpenAtStart.count(descriptor) != 0) continue;
    // Only files: the sanitizers' own pipes (the symbolizer's) stay open.
    char target[2] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(descriptor);
    if (readlink(link.c_str(), target, sizeof target) > 0 && target[0] == '/') close(descriptor);
  }
}

const vnltest::ScratchDir& Scratch() { return *ScratchHolder; }

timespec Modification(const std::string& name) {
  struct stat facts {};
  stat(name.c_str(), &facts);
  return facts.st_mtim;
}

void SetModification(const std::string& name, const timespec& when) {
  const timespec times[2] = {when, when};
  utimensat(AT_FDCWD, name.c_str(), times, 0);
}

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

void Finding(const std::string& what) {
  std::fprintf(stderr, "FINDING: %s\n", what.c_str());
  ChangeTo(StartDirectory);  // libFuzzer writes the input where it was asked to
  std::abort();
}

}  // namespace vnlfuzz
