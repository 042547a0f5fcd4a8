// The clock read at every sixteenth service point, held to a read at every one: the same
// keys typed and the same Ctrl-Breaks give the program the same keys and breaks, and a
// break is taken at the same service point either way.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "child_process.h"
#include "pc/bios_keyboard.h"
#include "pc/host/session.h"
#include "pc/interrupts.h"
#include "pc/machine.h"

namespace {

// One step of a script: bytes typed, or a Ctrl-C (SIGINT to the program itself), and the
// keys the program is to read before the next step.
struct Step {
  std::string typed;  // empty: a Ctrl-C
  int keys;
};

int breaks_taken = 0;
void take_break() { ++breaks_taken; }

std::string hex_word(uint16_t word) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text(4, '0');
  for (int i = 3; i >= 0; --i, word = static_cast<uint16_t>(word >> 4)) text[static_cast<size_t>(i)] = digits[word & 0xF];
  return text;
}

// Runs the script headless, keys from a pipe the script writes into as a typist would, the
// clock looked at every clock_every service points. What the program saw, one line each:
// every key read, and for every break the service point it arrived at.
std::string run_script(unsigned clock_every, const std::vector<Step>& script) {
  const auto result = vnltest::RunInChild([clock_every, &script] {
    int typing[2];
    if (pipe(typing) != 0) _exit(3);
    dup2(typing[0], 0);
    close(typing[0]);
    unsetenv("VNL_ROWS");
    host::session::start();
    pc::power_on(pc::host_profile(host::session::screen_rows()));
    host::session::set_clock_every(clock_every);
    pc::interrupts::set_vector(pc::interrupts::CtrlBreak, take_break);
    std::string seen;
    for (const Step& step : script) {
      const int breaks_before = breaks_taken;
      int points = 0;
      if (step.typed.empty()) {
        kill(getpid(), SIGINT);
      } else if (write(typing[1], step.typed.data(), step.typed.size()) != static_cast<ssize_t>(step.typed.size())) {
        _exit(4);
      }
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      for (int read = 0; read < step.keys;) {
        if (std::chrono::steady_clock::now() > deadline) {
          seen += "no key came\n";
          break;
        }
        ++points;
        if (!pc::bios::keyboard::key_waiting()) continue;
        if (breaks_taken != breaks_before && step.typed.empty())
          seen += "break at service point " + std::to_string(points) + "\n";
        seen += "key " + hex_word(pc::bios::keyboard::wait_key()) + "\n";
        ++read;
      }
    }
    [[maybe_unused]] const ssize_t written = write(1, seen.data(), seen.size());
    _exit(0);
  });
  EXPECT_EQ(result.exit_code, 0);
  return result.output;
}

TEST(ServicePoints, ClockEverySixteenthGivesWhatEveryTimeGives) {
  const std::vector<Step> script = {
      {"a", 1},          // a plain key
      {"", 1},           // Ctrl-C after a quiet stretch: the break key 0000h
      {"\x1b[A", 1},     // an escape sequence: one extended key
      {"\x1b", 1},       // a lone ESC, after its 30 ms
      {"bc", 2},         // two keys in one read
      {"", 1},           // two breaks in a row
      {"", 1},
      {"\r", 1},
  };
  const std::string expected =
      "key 1E61\n"
      "break at service point 1\n"
      "key 0000\n"
      "key 4800\n"
      "key 011B\n"
      "key 3062\n"
      "key 2E63\n"
      "break at service point 1\n"
      "key 0000\n"
      "break at service point 1\n"
      "key 0000\n"
      "key 1C0D\n";
  const std::string counted = run_script(host::session::ClockEvery, script);
  const std::string every_time = run_script(1, script);
  EXPECT_EQ(counted, every_time);
  EXPECT_EQ(every_time, expected);
}

}  // namespace
