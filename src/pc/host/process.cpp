// The running process: load base and executable path.
#include "pc/host/process.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#ifdef VNL_COVERAGE
extern "C" void __gcov_dump(void);
#endif

extern "C" char __executable_start;  // provided by the linker at the load base

namespace host::process {

uint32_t code_offset(const void* code_address) {
  const auto base = reinterpret_cast<uintptr_t>(&__executable_start);
  const auto address = reinterpret_cast<uintptr_t>(code_address);
  return static_cast<uint32_t>(address - base);
}

bool prepare_standard_descriptors() {
  constexpr int StandardDescriptors = 3;
  for (int fd = 0; fd < StandardDescriptors; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is this one, as the ones below are open.
    const int opened = open("/dev/null", O_RDWR | O_NOCTTY);
    if (opened != fd) {
      if (opened >= 0) close(opened);
      return false;
    }
  }
  std::signal(SIGPIPE, SIG_IGN);
  return true;
}

std::string executable_path() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return {};
  return std::string(path, static_cast<size_t>(length));
}

void flush_coverage() {
#ifdef VNL_COVERAGE
  __gcov_dump();
#endif
}

}  // namespace host::process
