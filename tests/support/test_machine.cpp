// Test support: machine power-on with caught halts, scratch directories.
#include "test_machine.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "pc/dos_files.h"
#include "pc/runtime.h"

namespace vnltest {

namespace {
// Gives tests a machine whose program end is an exception, and a directory of their own to work
// in. PowerOn installs this handler, so a halt unwinds to the test as ProcessEnded with its exit
// code. ScratchDir moves the whole process into its directory, so relative names resolve there
// until it is destroyed.
void ThrowProcessEnded(int code) { throw ProcessEnded{code}; }
}  // namespace

void PowerOn(const pc::MachineProfile& profile) {
  pc::power_on(profile);
  // Runtime state outlives a test in the same process, so what an earlier halt set is cleared
  // here.
  pc::runtime::exit_proc = nullptr;
  pc::runtime::exit_code = 0;
  pc::runtime::error_location = {};
  pc::runtime::bind_output(nullptr);
  pc::runtime::set_process_end(ThrowProcessEnded);
}

ScratchDir::ScratchDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vnl-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern then holds the real path.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  previous_ = std::filesystem::current_path().string();
  std::filesystem::current_path(path_);
  pc::dos::release_held_directories();  // a directory text names another directory here
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // Leaves before removing, or the process would stand in a deleted directory; the error_code
  // forms keep the destructor from throwing.
  std::filesystem::current_path(previous_, ignored);
  pc::dos::release_held_directories();
  // Give write permission back so read-only fixtures can be removed.
  Shell("chmod -R u+w '" + path_ + "' 2>/dev/null");
  std::filesystem::remove_all(path_, ignored);
}

void ScratchDir::write(const std::string& name, const std::string& bytes) const {
  std::ofstream out(file(name), std::ios::binary);
  out << bytes;
}

// A file that cannot be opened reads as an empty string.
std::string ScratchDir::read(const std::string& name) const {
  std::ifstream in(file(name), std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string ScratchDir::copyCorpus(const std::string& corpusName, const std::string& as) const {
  const std::string target = file(as.empty() ? corpusName : as);
  std::filesystem::copy_file(std::string(VNL_CORPUS_DIR) + "/" + corpusName, target,
                             std::filesystem::copy_options::overwrite_existing);
  return target;
}

int Shell(const std::string& command) {
  const int status = std::system(command.c_str());
  // system gives a wait status, not an exit code; a shell ended by a signal gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ShellOutput(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  std::array<char, 4096> chunk{};
  size_t got;
  while ((got = fread(chunk.data(), 1, chunk.size(), pipe)) > 0) output.append(chunk.data(), got);
  // The command's exit status is dropped; a failed command shows only in its output.
  pclose(pipe);
  return output;
}

}  // namespace vnltest
