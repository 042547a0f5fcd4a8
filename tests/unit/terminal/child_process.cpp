// Child processes for tests of process ends and standard input.
#include "child_process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace vnltest {

ChildResult RunInChild(const std::function<void()>& body, const std::string& stdin_bytes) {
  int input[2], output[2];
  if (pipe(input) != 0 || pipe(output) != 0) return {-1, ""};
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
  // Small inputs fit the pipe whole; the child reads them when it wants.
  if (!stdin_bytes.empty()) {
    [[maybe_unused]] const ssize_t written = write(input[1], stdin_bytes.data(), stdin_bytes.size());
  }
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
