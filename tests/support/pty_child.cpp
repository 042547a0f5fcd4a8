// A child on a pseudo-terminal, for tests of the terminal session.
#include "pty_child.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace vnltest {

PtyResult RunInPty(const std::function<void(const std::function<void()>& ready)>& body, const PtyOptions& options) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return {-1, ""};
  const winsize size{static_cast<unsigned short>(options.rows), static_cast<unsigned short>(options.columns), 0, 0};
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
    body([&] { [[maybe_unused]] const ssize_t told = write(sync[1], "r", 1); });
    _exit(0);
  }
  close(sync[1]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.deadline_seconds);
  std::string output;
  int readies = 0;
  bool sync_open = true;
  bool timed_out = false;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    timed_out = left.count() <= 0;
    if (timed_out) break;
    const bool reading = readies >= options.reading_waits_for || !sync_open;
    pollfd ends[2] = {{reading ? master : -1, POLLIN, 0}, {sync_open ? sync[0] : -1, POLLIN, 0}};
    if (poll(ends, 2, static_cast<int>(left.count())) < 0) break;
    if (ends[1].revents != 0) {
      char byte;
      if (read(sync[0], &byte, 1) == 1) {
        if (++readies == 1 && !options.keys.empty()) {
          [[maybe_unused]] const ssize_t written = write(master, options.keys.data(), options.keys.size());
        }
      } else {
        sync_open = false;  // the child (and whatever it forked) has ended
      }
    }
    if (ends[0].revents != 0) {
      char chunk[4096];
      const ssize_t got = read(master, chunk, sizeof chunk);
      if (got <= 0) break;  // EIO: the child has ended and the terminal closed
      output.append(chunk, static_cast<size_t>(got));
    }
  }
  close(sync[0]);
  if (timed_out) kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  close(master);
  return {!timed_out && WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

PtyResult RunInPty(const std::function<void(const std::function<void()>& ready)>& body, const std::string& keys) {
  PtyOptions options;
  options.keys = keys;
  options.deadline_seconds = 10;
  return RunInPty(body, options);
}

}  // namespace vnltest
