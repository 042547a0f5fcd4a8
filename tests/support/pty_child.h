// Running a piece of a test in a child whose standard input and output are a pseudo-
// terminal of 80 x 25 (or as told), as a real terminal would be.
#pragma once
#include <functional>
#include <string>

namespace vnltest {

struct PtyResult {
  int exit_code;       // -1 when it did not exit normally (or was killed at the deadline)
  std::string output;  // everything the child sent to the terminal
};

struct PtyOptions {
  int rows = 25;
  int columns = 80;
  std::string keys;  // typed into the terminal at the child's first ready()
  // The terminal reads nothing until the child has called ready() this many times (or has
  // ended): its output queue fills as on a link that does not keep up.
  int reading_waits_for = 0;
  int deadline_seconds = 30;  // then the child is killed
};

// body runs in the child and may call ready() to move the test on.
PtyResult RunInPty(const std::function<void(const std::function<void()>& ready)>& body, const PtyOptions& options);
PtyResult RunInPty(const std::function<void(const std::function<void()>& ready)>& body, const std::string& keys = "");

}  // namespace vnltest
