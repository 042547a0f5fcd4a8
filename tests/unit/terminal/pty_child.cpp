// A child on a pseudo-terminal, for tests of the terminal session.
#include "pty_child.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace vnltest {

PtyResult RunInPty(const std::function<void(const std::function<void()>& ready)>& body, const std::string& keys) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return {-1, ""};
  const winsize size{25, 80, 0, 0};
  ioctl(master, TIOCSWINSZ, &size);
  const std::string slave_name = ptsname(master);
  int sync[2];
  if (pipe(sync) != 0) return {-1, ""};
  // What the test runner printed but has not written yet must not reach the child's output
  // when the child flushes its copy of the buffer.
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    setsid();
    const int slave = open(slave_name.c_str(), O_RDWR);  // becomes the controlling terminal
    dup2(slave, 0);
    dup2(slave, 1);
    close(slave);
    close(master);
    close(sync[0]);
    body([&] {
      [[maybe_unused]] const ssize_t told = write(sync[1], "r", 1);
      close(sync[1]);
    });
    _exit(0);
  }
  close(sync[1]);
  std::string output;
  bool typed = keys.empty();
  for (;;) {
    pollfd ends[2] = {{master, POLLIN, 0}, {typed ? -1 : sync[0], POLLIN, 0}};
    if (poll(ends, 2, 10000) <= 0) break;
    if (ends[1].revents != 0) {
      char byte;
      if (read(sync[0], &byte, 1) == 1) {
        [[maybe_unused]] const ssize_t written = write(master, keys.data(), keys.size());
      }
      typed = true;
    }
    if (ends[0].revents != 0) {
      char chunk[4096];
      const ssize_t got = read(master, chunk, sizeof chunk);
      if (got <= 0) break;  // EIO: the child has ended and the terminal closed
      output.append(chunk, static_cast<size_t>(got));
    }
  }
  close(sync[0]);
  close(master);
  int status = 0;
  waitpid(child, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

}  // namespace vnltest
