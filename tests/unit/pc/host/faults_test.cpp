// Real faults in a child process become runtime errors: the number, the faulting code's
// location, the exit chain run and the number as the exit code.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>

#include "pc/host/faults.h"
#include "pc/host/process.h"
#include "pc/machine.h"
#include "pc/runtime.h"

namespace {

// The write end of the pipe, set only in the child. It is global because the output and exit
// callbacks have no argument to carry it.
int OutputDescriptor = -1;

// Writes straight to the descriptor: the child ends with _exit, which would drop text left in a
// stream's buffer.
void WriteToParent(std::string_view text) {
  const ssize_t written = ::write(OutputDescriptor, text.data(), text.size());
  (void)written;
}

// Stands as the exit procedure. Its line proves that the chain ran and shows which exit code was
// set by then.
void ReportChainToParent() { WriteToParent("chain ran with " + std::to_string(pc::runtime::exit_code) + "\n"); }

struct ChildEnd {
  int exitCode = -1;  // -1: killed by a signal
  std::string output;
};

// Nothing above the body catches: an exception ends as it would in the program.
void RunUncaught(void (*body)()) noexcept { body(); }

// Runs body in a child with the fault handlers installed, as the program runs.
ChildEnd RunInChild(void (*body)()) {
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeEnds[0]);
    ::dup2(pipeEnds[1], STDOUT_FILENO);  // the last-resort line goes to standard output
    OutputDescriptor = pipeEnds[1];
    pc::power_on(pc::host_profile(25));
    // Fork copies the parent's state, so a location left by an earlier test is cleared before the
    // fault sets its own.
    pc::runtime::error_location = {};
    pc::runtime::bind_output(WriteToParent);
    // _exit skips the exit handlers and stream flushes copied from the test process.
    pc::runtime::set_process_end([](int code) { ::_exit(code); });
    pc::runtime::exit_proc = ReportChainToParent;
    // Installed after the output, the process end and the exit chain are set, since a fault makes
    // use of all three.
    host::faults::install();
    // A body that returns without failing leads to exit code 99, which no test here expects.
    RunUncaught(body);
    ::_exit(99);
  }
  ::close(pipeEnds[1]);
  ChildEnd end;
  char chunk[512];
  // The pipe is emptied before waitpid; a child blocked on a full pipe would never end, and
  // neither would the wait.
  for (ssize_t got; (got = ::read(pipeEnds[0], chunk, sizeof chunk)) > 0;)
    end.output.append(chunk, static_cast<size_t>(got));
  ::close(pipeEnds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFEXITED(status)) end.exitCode = WEXITSTATUS(status);
  return end;
}

// The code offset the runtime-error line names, or 0 when there is no such line.
uint32_t ReportedOffset(const std::string& output, int number) {
  char expectedStart[32];
  std::snprintf(expectedStart, sizeof expectedStart, "Runtime error %03d at ", number);
  const size_t at = output.find(expectedStart);
  if (at == std::string::npos) return 0;
  unsigned segment = 0, offset = 0;
  // Both halves are hexadecimal. For "0001:0A3C" the result is 0x00010A3C, the segment in the
  // upper 16 bits.
  if (std::sscanf(output.c_str() + at + std::char_traits<char>::length(expectedStart), "%4X:%4X.", &segment, &offset) !=
      2)
    return 0;
  return segment << 16 | offset;
}

// A location inside the function that faulted.
void ExpectLocationIn(const ChildEnd& end, int number, void (*function)()) {
  const uint32_t start = host::process::code_offset(reinterpret_cast<const void*>(function));
  const uint32_t reported = ReportedOffset(end.output, number);
  constexpr uint32_t FunctionReach = 1024;  // bytes of code a small function spans
  EXPECT_GE(reported, start) << end.output;
  EXPECT_LT(reported, start + FunctionReach) << end.output;
}

// Volatile keeps the compiler from working out these values beforehand, so the division, the write
// and the recursion really happen at run time.
volatile int Divisor = 0;
volatile int Quotient = 0;
volatile bool KeepRecursing = true;
int* volatile Nowhere = nullptr;

// Kept out of line so the fault lies within this function's own code, and free of the sanitizer,
// which would otherwise report the division itself.
__attribute__((noinline, no_sanitize("undefined"))) void DivideByZero() { Quotient = 7 / Divisor; }

__attribute__((noinline, no_sanitize("address", "undefined"))) void WriteThroughNull() { *Nowhere = 1; }

// The volatile frame takes at least 256 bytes a call, and the addition after the call prevents a
// tail call that would use no stack.
__attribute__((noinline)) int Recurse(int depth) {
  volatile char frame[256];
  frame[0] = static_cast<char>(depth);
  if (!KeepRecursing) return frame[0];
  return Recurse(depth + 1) + frame[0];
}
__attribute__((noinline)) void ExhaustTheStack() { Quotient = Recurse(0); }

TEST(FaultHandling, DivisionByZeroIsRuntimeError200AtTheDivision) {
  const ChildEnd end = RunInChild(DivideByZero);
  EXPECT_EQ(end.exitCode, 200);
  EXPECT_NE(end.output.find("chain ran with 200\n"), std::string::npos) << end.output;
  ExpectLocationIn(end, 200, DivideByZero);
}

TEST(FaultHandling, AnInvalidPointerIsRuntimeError204AtTheAccess) {
  const ChildEnd end = RunInChild(WriteThroughNull);
  EXPECT_EQ(end.exitCode, 204);
  EXPECT_NE(end.output.find("chain ran with 204\n"), std::string::npos) << end.output;
  ExpectLocationIn(end, 204, WriteThroughNull);
}

TEST(FaultHandling, AnExhaustedStackIsRuntimeError202) {
  const ChildEnd end = RunInChild(ExhaustTheStack);
  EXPECT_EQ(end.exitCode, 202);
  EXPECT_NE(end.output.find("chain ran with 202\n"), std::string::npos) << end.output;
  // The stack runs out in Recurse, not in ExhaustTheStack, so the location is measured from
  // Recurse.
  const uint32_t recurse = host::process::code_offset(reinterpret_cast<const void*>(&Recurse));
  EXPECT_GE(ReportedOffset(end.output, 202), recurse) << end.output;
  EXPECT_LT(ReportedOffset(end.output, 202), recurse + 1024) << end.output;
}

TEST(FaultHandling, AFaultInsideTheExitChainStillEndsWithANumber) {
  const ChildEnd end = RunInChild([] {
    // Replaces the reporting procedure, so no "chain ran" line is expected. The second fault's 204
    // takes over from the 200 that started the chain.
    pc::runtime::exit_proc = [] { WriteThroughNull(); };
    DivideByZero();
  });
  EXPECT_EQ(end.exitCode, 204) << end.output;
  EXPECT_NE(end.output.find("Runtime error 204 at "), std::string::npos) << end.output;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool SanitizedHeap = true;  // the sanitizer's allocator ends the process itself
#else
constexpr bool SanitizedHeap = false;
#endif

TEST(FaultHandling, AnExhaustedHeapIsRuntimeError203) {
  if (SanitizedHeap) GTEST_SKIP() << "the sanitizer's allocator reports exhaustion itself";
  const ChildEnd viaNew = RunInChild([] {
    std::string huge;
    // 2^46 bytes is 64 TiB, below the string's own size limit, so it is the allocation that fails
    // and not the length check.
    huge.reserve(std::string::size_type{1} << 46);
  });
  EXPECT_EQ(viaNew.exitCode, 203);
  EXPECT_NE(viaNew.output.find("chain ran with 203\n"), std::string::npos) << viaNew.output;

  const ChildEnd viaGetMem = RunInChild([] { pc::runtime::get_mem(size_t{1} << 46); });
  EXPECT_EQ(viaGetMem.exitCode, 203);
  EXPECT_NE(viaGetMem.output.find("Runtime error 203 at "), std::string::npos) << viaGetMem.output;
}

TEST(FaultHandling, AnUncaughtRangeFailureIsRuntimeError201) {
  const ChildEnd end = RunInChild([] {
    const std::string shortText = "abc";
    // Position 10 lies beyond the 3 characters, so substr throws std::out_of_range. Adding the
    // volatile Divisor, which is 0, hides the constant from the compiler.
    Quotient = static_cast<int>(shortText.substr(static_cast<size_t>(Divisor) + 10).size());
  });
  EXPECT_EQ(end.exitCode, 201);
  EXPECT_NE(end.output.find("chain ran with 201\n"), std::string::npos) << end.output;
}

}  // namespace
