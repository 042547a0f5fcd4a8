// The session on a real (pseudo-)terminal: raw mode and its restoring, the frame limit,
// keys typed, and what the end leaves behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "pc/bios_keyboard.h"
#include "pc/bios_video.h"
#include "pc/host/session.h"
#include "pc/host/signals.h"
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

// The child's exit code tells what it saw of its own terminal's modes: raw with signals
// that flush nothing, or as the terminal was.
int modes_code(bool raw, int fd = 0) {
  termios modes{};
  tcgetattr(fd, &modes);
  const bool canonical = modes.c_lflag & ICANON, echo = modes.c_lflag & ECHO, signals = modes.c_lflag & ISIG;
  const bool no_flush = modes.c_lflag & NOFLSH;
  const bool as_expected = raw ? (!canonical && !echo && signals && no_flush)
                               : (canonical && echo && signals && !no_flush);
  return as_expected ? 0 : 1;
}

// A picture that differs from the last in every cell.
void fill_screen(char character) {
  for (int row = 0; row < 25; ++row) {
    for (int column = 0; column < 80; ++column) put(row, column, character);
  }
}

size_t count_of(const std::string& text, char character) {
  size_t found = 0;
  for (const char c : text) found += c == character;
  return found;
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

// Keys from elsewhere, the picture on a terminal: typing on that terminal is not echoed
// onto the picture, and Ctrl-C there throws away no frame; at the end both as they were.
TEST(TerminalSession, NoEchoOnTheTerminalDrawnWhenTheKeysComeFromElsewhere) {
  const auto keys_from_nowhere = [] {
    const int nothing = open("/dev/null", O_RDONLY);
    dup2(nothing, 0);
    close(nothing);
    start_machine();
  };
  const auto during = vnltest::RunInPty([&](auto&) {
    keys_from_nowhere();
    termios modes{};
    tcgetattr(1, &modes);
    _exit(!(modes.c_lflag & ECHO) && (modes.c_lflag & NOFLSH) && (modes.c_lflag & ISIG) ? 0 : 1);
  });
  EXPECT_EQ(during.exit_code, 0);
  const auto after = vnltest::RunInPty([&](auto&) {
    keys_from_nowhere();
    if (fork() == 0) host::session::end_process(0);
    int status;
    wait(&status);
    _exit(modes_code(false, 1));
  });
  EXPECT_EQ(after.exit_code, 0);
}

// Ctrl-C while frames wait in the terminal's output queue: the line discipline must not
// throw them away, since the mirror counts them as shown.
TEST(TerminalSession, CtrlCThrowsAwayNoFrameBytes) {
  vnltest::PtyOptions options;
  options.keys = "\x03";          // Ctrl-C, typed at the first ready()
  options.reading_waits_for = 2;  // the frames are still queued when Ctrl-C comes
  const auto result = vnltest::RunInPty(
      [](const auto& ready) {
        start_machine();
        // More than the 4 KB the terminal's reader buffers: the last frame waits in the
        // pseudo-terminal's own queue, which a flush on Ctrl-C empties.
        for (const char character : std::string("abcdQ")) {
          fill_screen(character);
          host::session::frame(false);
          usleep(17'000);
        }
        ready();
        for (int waited = 0; !host::signals::break_waiting() && waited < 10'000; ++waited) usleep(1000);
        ready();
        host::session::end_process(host::signals::break_waiting() ? 0 : 1);
      },
      options);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(count_of(result.output, 'Q'), 25u * 80u);
}

// Ctrl-C no longer empties the terminal's input queue itself: the keys typed before it
// still go with it, never to the shell after the run.
TEST(TerminalSession, CtrlCThrowsAwayTheKeysTypedBeforeIt) {
  vnltest::PtyOptions options;
  options.keys = "abc\x03";
  const auto result = vnltest::RunInPty(
      [](const auto& ready) {
        start_machine();
        ready();
        for (int waited = 0; !host::signals::break_waiting() && waited < 10'000; ++waited) usleep(1000);
        host::session::service();  // the break is taken, then the keys are looked at
        const uint16_t key = pc::bios::keyboard::wait_key();
        _exit(key == 0x0000 && pc::bios::keyboard::buffer_empty() ? 0 : 1);  // the Ctrl-Break key alone
      },
      options);
  EXPECT_EQ(result.exit_code, 0);
}

// A terminal that reads nothing: frames are skipped rather than waited for, and the last
// picture still arrives whole once the terminal reads.
TEST(TerminalSession, ATerminalThatDoesNotReadHoldsUpNoFrame) {
  vnltest::PtyOptions options;
  options.reading_waits_for = 1;
  const auto result = vnltest::RunInPty(
      [](const auto& ready) {
        start_machine();
        for (int frame = 0; frame < 100; ++frame) {  // far more than the terminal's queue holds
          fill_screen(static_cast<char>('a' + frame % 26));
          host::session::frame(false);
          usleep(17'000);  // each one due
        }
        ready();
        fill_screen('Z');
        host::session::end_process(0);
      },
      options);
  EXPECT_EQ(result.exit_code, 0) << "the frames were waited for";
  EXPECT_EQ(count_of(result.output, 'Z'), 25u * 80u);
}

// SIGTERM ends the run while the terminal reads nothing at all: the last frame waits for
// the terminal only while it takes bytes.
TEST(TerminalSession, ABreakSignalEndsTheRunWhileTheTerminalDoesNotRead) {
  vnltest::PtyOptions options;
  options.reading_waits_for = 1;  // never: the child never tells
  const auto result = vnltest::RunInPty(
      [](auto&) {
        start_machine();
        const pid_t running = getpid();
        if (fork() == 0) {
          usleep(300'000);
          kill(running, SIGTERM);
          _exit(0);
        }
        for (int frame = 0; !host::signals::break_waiting(); ++frame) {
          fill_screen(static_cast<char>('a' + frame % 26));
          host::session::frame(false);
          usleep(17'000);
        }
        host::session::end_process(255);
      },
      options);
  EXPECT_EQ(result.exit_code, 255);
}

TEST(TerminalSession, AtMostOneFramePerSixtiethOfASecondUnlessForced) {
  const auto result = vnltest::RunInPty([](auto&) {
    start_machine();
    host::session::frame(true);
    usleep(20'000);  // a frame's time has passed
    put(0, 0, 'A');
    host::session::frame(false);  // due: A goes at once
    put(0, 0, 'B');
    host::session::frame(false);  // too soon after A: held back
    [[maybe_unused]] const ssize_t marked = write(1, "|", 1);
    put(0, 1, 'C');
    host::session::frame(true);  // forced: B and C go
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
