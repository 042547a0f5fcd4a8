// Child processes for tests of process ends and standard input.
#include "child_process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace vnltest {

ChildResult RunInChild(const std::function<void()>& body, const std::string& stdin_bytes) {
  int input[2], output[2];
  if (pipe(input) != 0 || pipe(output) != 0) return {-1, ""};
  // Input that fits the pipe is in it before the child starts, so "typed ahead" holds, and
  // a child that ends without reading cannot kill us with SIGPIPE.
  constexpr size_t SurelyFitsAPipe = 4096;
  const auto send = [&] {
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    [[maybe_unused]] const ssize_t written = write(input[1], stdin_bytes.data(), stdin_bytes.size());
    std::signal(SIGPIPE, previous);
  };
  const bool sent_first = stdin_bytes.size() <= SurelyFitsAPipe;
  if (sent_first && !stdin_bytes.empty()) send();
  // What the test runner printed but has not written yet must not reach the child's output
  // when the child flushes its copy of the buffer.
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    dup2(input[0], 0);
    dup2(output[1], 1);
    close(input[0]);
    close(input[1]);
    close(output[0]);
    close(output[1]);
    body();
    _exit(0);
  }
  close(input[0]);
  close(output[1]);
  if (!sent_first) send();
  close(input[1]);
  std::string captured;
  char chunk[4096];
  for (ssize_t got; (got = read(output[0], chunk, sizeof chunk)) > 0;) captured.append(chunk, static_cast<size_t>(got));
  close(output[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, captured};
}

}  // namespace vnltest
