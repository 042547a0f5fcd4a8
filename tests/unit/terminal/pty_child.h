// Running a piece of a test in a child whose standard input and output are a pseudo-
// terminal of 80 x 25, as a real terminal would be.
#pragma once
#include <functional>
#include <string>

namespace vnltest {

struct PtyResult {
  int exit_code;       // -1 when it did not exit normally
  std::string output;  // everything the child sent to the terminal
};

// body runs in the child; once it calls ready(), keys are typed into the terminal.
PtyResult RunInPty(const std::function<void(const std::function<void()>& ready)>& body,
                   const std::string& keys = "");

}  // namespace vnltest
