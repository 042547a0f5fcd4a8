// Reading keys from a descriptor with poll(2) and read(2).
#include "pc/host/key_source.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <unistd.h>
#include <vector>

#include "pc/host/clock.h"

namespace host::keys {
namespace {
constexpr size_t ReadChunk = 256;        // bytes taken per read
constexpr uint64_t NsPerMs = 1'000'000;  // poll(2) counts in milliseconds
}  // namespace

// Never yet seen empty: what is there at the first look was typed before the start, and
// an ESC with nothing behind it is a lone ESC at once.
KeySource::KeySource(int fd, bool timed) : fd_(fd), timed_(timed), last_quiet_ns_(0) {}

void KeySource::poll(uint64_t now_ns) {
  std::vector<uint16_t> found;
  const uint64_t arrival_ns = std::min(last_quiet_ns_, now_ns);
  bool drained = false;  // read up to what is there
  while (!ended_ && keys_.size() + found.size() < QueueLimit) {
    pollfd input{fd_, POLLIN, 0};
    if (::poll(&input, 1, 0) <= 0) {  // nothing there (or a signal)
      last_quiet_ns_ = now_ns;
      drained = true;
      break;
    }
    char bytes[ReadChunk];
    const ssize_t got = read(fd_, bytes, sizeof bytes);
    if (got > 0) {
      parser_.feed(std::string_view(bytes, static_cast<size_t>(got)), arrival_ns, found);
      continue;
    }
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) break;
    ended_ = true;  // end of file, a hung-up terminal or no input at all
  }
  parser_.settle(now_ns, ended_ || (!timed_ && drained), found);
  keys_.insert(keys_.end(), found.begin(), found.end());
}

void KeySource::wait() {
  poll(host::clock::monotonic_ns());  // what is there already came before the wait
  if (has_key() || ended_) return;
  int timeout_ms = -1;  // no deadline: until bytes or a signal come
  if (const auto deadline = parser_.deadline()) {
    const uint64_t now = host::clock::monotonic_ns();
    timeout_ms = *deadline > now ? static_cast<int>((*deadline - now + NsPerMs - 1) / NsPerMs) : 0;
  }
  pollfd input{fd_, POLLIN, 0};
  ::poll(&input, 1, timeout_ms);
  const uint64_t now = host::clock::monotonic_ns();
  last_quiet_ns_ = now;  // whatever woke the wait has only just come
  poll(now);
}

uint16_t KeySource::take_key() {
  const uint16_t key = keys_.front();
  keys_.pop_front();
  return key;
}

}  // namespace host::keys
