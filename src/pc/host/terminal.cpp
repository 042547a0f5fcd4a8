// Terminal modes and output through termios and write(2).
#include "pc/host/terminal.h"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace host::terminal {
namespace {
termios saved_modes{};
termios raw_modes{};
int raw_fd = -1;
volatile sig_atomic_t raw_active = 0;
}  // namespace

bool is_terminal(int fd) { return isatty(fd) == 1; }

Size size_of(int fd) {
  winsize window{};
  if (ioctl(fd, TIOCGWINSZ, &window) != 0) return {};
  return Size{window.ws_row, window.ws_col};
}

bool raw_mode_on(int fd) {
  if (tcgetattr(fd, &saved_modes) != 0) return false;
  raw_modes = saved_modes;
  raw_modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);  // ISIG stays
  raw_modes.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP);
  raw_modes.c_cc[VMIN] = 1;
  raw_modes.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &raw_modes) != 0) return false;
  raw_fd = fd;
  raw_active = 1;
  return true;
}

void raw_mode_off() {
  if (!raw_active) return;
  raw_active = 0;
  tcsetattr(raw_fd, TCSANOW, &saved_modes);
}

void raw_mode_again() {
  if (raw_fd < 0) return;
  if (tcsetattr(raw_fd, TCSANOW, &raw_modes) == 0) raw_active = 1;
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

}  // namespace host::terminal
