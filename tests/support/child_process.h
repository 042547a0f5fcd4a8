// Running a piece of a test in a child process, for code that ends the process or takes
// over standard input and output.
#pragma once
#include <functional>
#include <string>

namespace vnltest {

struct ChildResult {
  int exit_code;       // -1 when it did not exit normally
  std::string output;  // what it wrote to standard output
};

// Runs body in a child whose standard input reads stdin_bytes (then ends) and whose
// standard output is captured. The child ends with body's process end, or with 0.
ChildResult RunInChild(const std::function<void()>& body, const std::string& stdin_bytes = "");

}  // namespace vnltest
