// Terminal modes and output through termios and write(2).
#include "pc/host/terminal.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace host::terminal {
namespace {
// One terminal's modes as found, and as VNL set them.
struct HeldModes {
  termios saved{};
  termios changed{};
  int fd = -1;
  volatile sig_atomic_t active = 0;
};
HeldModes keyboard_modes;  // standard input in raw mode
HeldModes screen_modes;    // the terminal drawn on, when the keys come from elsewhere

bool change_modes(HeldModes& held, int fd, void (*change)(termios&)) {
  if (tcgetattr(fd, &held.saved) != 0) return false;
  held.changed = held.saved;
  change(held.changed);
  if (tcsetattr(fd, TCSANOW, &held.changed) != 0) return false;
  held.fd = fd;
  held.active = 1;
  return true;
}

void modes_back(HeldModes& held) {
  if (!held.active) return;
  held.active = 0;
  tcsetattr(held.fd, TCSANOW, &held.saved);
}

void modes_again(HeldModes& held) {
  if (held.fd < 0) return;
  if (tcsetattr(held.fd, TCSANOW, &held.changed) == 0) held.active = 1;
}
}  // namespace

bool is_terminal(int fd) { return isatty(fd) == 1; }

bool can_draw(int fd, const char* term) {
  if (term == nullptr || *term == '\0' || std::strcmp(term, "dumb") == 0) return false;
  return is_terminal(fd);
}

bool same_terminal(int fd, int other_fd) {
  struct stat one {
  }, other{};
  if (fstat(fd, &one) != 0 || fstat(other_fd, &other) != 0) return false;
  return S_ISCHR(one.st_mode) && S_ISCHR(other.st_mode) && one.st_rdev == other.st_rdev;
}

Size size_of(int fd) {
  winsize window{};
  if (ioctl(fd, TIOCGWINSZ, &window) != 0) return {};
  return Size{window.ws_row, window.ws_col};
}

bool raw_mode_on(int fd) {
  return change_modes(keyboard_modes, fd, [](termios& modes) {
    modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);  // ISIG stays
    modes.c_lflag |= NOFLSH;  // Ctrl-C must not discard frame bytes the mirror counts as shown
    modes.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP);
    modes.c_cc[VMIN] = 1;
    modes.c_cc[VTIME] = 0;
  });
}

bool quiet_mode_on(int fd) {
  return change_modes(screen_modes, fd, [](termios& modes) {
    modes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
    modes.c_lflag |= NOFLSH;
  });
}

void discard_typed_ahead(int fd) { tcflush(fd, TCIFLUSH); }

void raw_mode_off() {
  modes_back(keyboard_modes);
  modes_back(screen_modes);
}

void raw_mode_again() {
  modes_again(keyboard_modes);
  modes_again(screen_modes);
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Someone left the descriptor non-blocking: wait as a blocking write would.
      pollfd output{fd, POLLOUT, 0};
      if (poll(&output, 1, -1) < 0 && errno != EINTR) return false;
      continue;
    }
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

int own_nonblocking(int fd) {
  struct stat facts {};
  if (fstat(fd, &facts) != 0 || !(S_ISFIFO(facts.st_mode) || (S_ISCHR(facts.st_mode) && is_terminal(fd)))) return -1;
  char path[32];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  const int own = ::open(path, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (own < 0) return -1;
  struct stat again {};
  // The same file: an anonymous pipe or terminal opened again is the very one.
  if (fstat(own, &again) != 0 || again.st_dev != facts.st_dev || again.st_ino != facts.st_ino ||
      again.st_rdev != facts.st_rdev) {
    close(own);
    return -1;
  }
  return own;
}

bool write_all_unless(int fd, std::string_view bytes, bool (*give_up)()) {
  constexpr int LookEveryMs = 20;  // how often a wait asks give_up
  while (!bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<size_t>(written));
      continue;
    }
    if (written < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    if (written == 0) return false;
    if (give_up != nullptr && give_up()) return false;
    pollfd output{fd, POLLOUT, 0};
    if (poll(&output, 1, LookEveryMs) < 0 && errno != EINTR) return false;
  }
  return true;
}

void Output::open(int fd) {
  fd_ = fd;
  // Opening the terminal again gives a description of our own: O_NONBLOCK on the shared
  // one would leave the shell, and anyone else writing there, with failing writes.
  char path[32];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  const int own = ::open(path, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (own < 0) return;
  if (!same_terminal(own, fd)) {
    close(own);
    return;
  }
  fd_ = own;
  own_ = true;
}

bool Output::busy() {
  if (!held_.empty()) write_some();
  if (!held_.empty()) return true;
  // A serial line counts what it has not sent yet; a pseudo-terminal always answers 0.
  int queued = 0;
  return ioctl(fd_, TIOCOUTQ, &queued) == 0 && queued > 0;
}

bool Output::write_some() {
  while (!held_.empty() && !failed_) {
    const ssize_t written = write(fd_, held_.data(), held_.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (written <= 0) {
      failed_ = true;
      held_.clear();
      break;
    }
    held_.erase(0, static_cast<size_t>(written));
    stalled_ = false;
  }
  return !failed_;
}

bool Output::send(std::string_view bytes) {
  if (failed_ || fd_ < 0) return false;
  if (!own_) {
    failed_ = !write_all(fd_, bytes);
    return !failed_;
  }
  held_.append(bytes);
  return write_some();
}

bool Output::finish(bool (*stop)(), int limit_ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms < 0 ? 0 : limit_ms);
  // Once a wait has found the terminal not read, later ones do not wait again for it.
  while (write_some() && !held_.empty() && !stalled_) {
    if (stop != nullptr && stop()) break;  // poll(2) returns early for the signal
    int wait_ms = StallLimitMs;
    if (limit_ms >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      wait_ms = std::min<int>(wait_ms, static_cast<int>(left.count()));
    }
    pollfd output{fd_, POLLOUT, 0};
    const int ready = poll(&output, 1, wait_ms);
    stalled_ = ready == 0 && wait_ms == StallLimitMs;  // the terminal took nothing: it is not being read
    if (ready < 0 && errno != EINTR) break;
  }
  return !failed_ && held_.empty();
}

}  // namespace host::terminal
