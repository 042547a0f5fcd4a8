// Test support: a powered-on virtual PC whose program ends are caught, and scratch
// directories on the real file system.
#pragma once
#include <string>

#include "pc/machine.h"

namespace vnltest {

// Thrown in place of the process's end, so a test can see a halt's exit code.
struct ProcessEnded {
  int code;
};

// Power the machine on with the profile; halts throw ProcessEnded.
void PowerOn(const pc::MachineProfile& profile = pc::host_profile(25));

// A fresh directory that is removed with everything in it at the end of the test; the
// current directory is changed into it and back.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  void write(const std::string& name, const std::string& bytes) const;
  std::string read(const std::string& name) const;
  // Copy a file of the bundled corpus of real archives into this directory.
  std::string copyCorpus(const std::string& corpusName, const std::string& as = "") const;

 private:
  std::string path_;
  std::string previous_;
};

// Run a shell command; gives its exit status.
int Shell(const std::string& command);
// Run a shell command; gives what it printed on standard output.
std::string ShellOutput(const std::string& command);

}  // namespace vnltest
