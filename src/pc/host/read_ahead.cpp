// Reading ahead on a cold cache.
#include "pc/host/read_ahead.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

namespace host::read_ahead {
namespace {

// Read only, never waiting (a lease held elsewhere refuses the open at once, a FIFO answers
// at once), no link followed, no terminal taken, and the access time left alone where the
// file's owner or root may ask for that.
int open_to_look(int directory, const std::string& name) {
  constexpr int Flags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
  const int descriptor = ::openat(directory, name.c_str(), Flags | O_NOATIME);
  if (descriptor >= 0 || errno != EPERM) return descriptor;
  return ::openat(directory, name.c_str(), Flags);
}

Tail ask_on(int descriptor) {
  struct stat facts {};
  if (::fstat(descriptor, &facts) != 0 || !S_ISREG(facts.st_mode) || facts.st_size <= 0) return Tail::Unknown;
  // A read that refuses to wait tells whether the end is in memory.
  char last = 0;
  iovec into{&last, 1};
  const ssize_t got = ::preadv2(descriptor, &into, 1, facts.st_size - 1, RWF_NOWAIT);
  if (got == 1) return Tail::InMemory;
  if (got >= 0 || errno != EAGAIN) return Tail::Unknown;
  const off_t from = facts.st_size > TailBytes ? facts.st_size - TailBytes : 0;
  ::posix_fadvise(descriptor, from, facts.st_size - from, POSIX_FADV_WILLNEED);
  return Tail::Asked;
}

}  // namespace

Tail ask_for_tail(int directory, const std::string& name) {
  const int descriptor = open_to_look(directory, name);
  if (descriptor < 0) return Tail::Unknown;
  const Tail tail = ask_on(descriptor);
  ::close(descriptor);
  return tail;
}

}  // namespace host::read_ahead
