// The session on a real (pseudo-)terminal: raw mode and its restoring, the frame limit,
// keys typed, and what the end leaves behind.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "pc/bios_keyboard.h"
#include "pc/bios_video.h"
#include "pc/host/session.h"
#include "pc/interrupts.h"
#include "pc/machine.h"
#include "pc/memory.h"
#include "pty_child.h"

namespace {

void start_machine() {
  unsetenv("VNL_ROWS");
  unsetenv("COLORTERM");
  setenv("TERM", "xterm", 1);
  host::session::start();
  pc::power_on(pc::host_profile(host::session::screen_rows()));
}

void put(int row, int column, char character, uint8_t attribute = 0x07) {
  const auto offset = static_cast<uint16_t>((row * 80 + column) * 2);
  pc::memory::write_byte(0xB800, offset, static_cast<uint8_t>(character));
  pc::memory::write_byte(0xB800, static_cast<uint16_t>(offset + 1), attribute);
}

// The child's exit code tells what it saw of its own terminal's modes.
int modes_code(bool raw) {
  termios modes{};
  tcgetattr(0, &modes);
  const bool canonical = modes.c_lflag & ICANON, echo = modes.c_lflag & ECHO, signals = modes.c_lflag & ISIG;
  const bool as_expected = raw ? (!canonical && !echo && signals) : (canonical && echo && signals);
  return as_expected ? 0 : 1;
}

TEST(TerminalSession, RawModeWithSignalsDuringTheRunAndTheModesBackAtTheEnd) {
  const auto during = vnltest::RunInPty([](auto&) {
    start_machine();
    _exit(modes_code(true));
  });
  EXPECT_EQ(during.exit_code, 0);
  const auto after = vnltest::RunInPty([](auto&) {
    start_machine();
    if (fork() == 0) {  // the run ends in a child; its parent looks at the terminal after
      host::session::end_process(0);
    }
    int status;
    wait(&status);
    _exit(modes_code(false));
  });
  EXPECT_EQ(after.exit_code, 0);
}

TEST(TerminalSession, AtMostOneFramePerSixtiethOfASecondUnlessForced) {
  const auto result = vnltest::RunInPty([](auto&) {
    start_machine();
    host::session::frame(true);
    usleep(20'000);               // a frame's time has passed
    put(0, 0, 'A');
    host::session::frame(false);  // due: A goes at once
    put(0, 0, 'B');
    host::session::frame(false);  // too soon after A: held back
    [[maybe_unused]] const ssize_t marked = write(1, "|", 1);
    put(0, 1, 'C');
    host::session::frame(true);   // forced: B and C go
    _exit(0);
  });
  const std::string& out = result.output;
  const size_t a = out.find('A'), mark = out.find('|'), b = out.find('B'), c = out.find('C');
  ASSERT_NE(a, std::string::npos);
  ASSERT_NE(b, std::string::npos);
  EXPECT_LT(a, mark);
  EXPECT_LT(mark, b);
  EXPECT_EQ(c, b + 1);  // B and C left in one frame, one run of cells
}

TEST(TerminalSession, TheEndDrawsTheLastPictureAndRestoresWithoutAnAlternateScreen) {
  const auto result = vnltest::RunInPty([](auto&) {
    start_machine();
    pc::bios::video::set_cursor_shape(0x2000);  // the program hides the cursor
    put(5, 10, 'Z', 0x1E);
    host::session::end_process(9);
  });
  EXPECT_EQ(result.exit_code, 9);
  EXPECT_NE(result.output.find("\x1b[6;11H\x1b[93;44mZ"), std::string::npos);
  // Colours, cursor style and the cursor itself come back, last, and a line end after them
  // puts the shell's prompt on a clean line (the terminal's ONLCR makes its LF CR LF).
  const std::string restore = "\x1b[0m\x1b[0 q\x1b[?25h\r\r\n";
  ASSERT_GE(result.output.size(), restore.size());
  EXPECT_EQ(result.output.substr(result.output.size() - restore.size()), restore);
  EXPECT_EQ(result.output.find("\x1b[?1049"), std::string::npos);
  EXPECT_EQ(result.output.find("\x1b[?47"), std::string::npos);
}

TEST(TerminalSession, KeysTypedAreBiosKeys) {
  const auto result = vnltest::RunInPty(
      [](const auto& ready) {
        start_machine();
        ready();
        const uint16_t up = pc::bios::keyboard::wait_key();
        const uint16_t escape = pc::bios::keyboard::wait_key();  // alone: after its 30 ms
        _exit(up == 0x4800 && escape == 0x011B ? 0 : 1);
      },
      "\x1b[A\x1b");
  EXPECT_EQ(result.exit_code, 0);
}

int breaks_seen = 0;
void note_break() { ++breaks_seen; }

// Ctrl-C while the program waits for a key: the wait ends with the Ctrl-Break key 0000h.
TEST(TerminalSession, CtrlCEndsAWaitForAKey) {
  const auto result = vnltest::RunInPty([](auto&) {
    start_machine();
    pc::interrupts::set_vector(pc::interrupts::CtrlBreak, note_break);
    const pid_t waiting = getpid();
    if (fork() == 0) {
      usleep(50'000);
      kill(waiting, SIGINT);
      _exit(0);
    }
    const uint16_t key = pc::bios::keyboard::wait_key();
    _exit(key == 0x0000 && breaks_seen == 1 ? 0 : 1);
  });
  EXPECT_EQ(result.exit_code, 0);
}

}  // namespace
