// The BIOS key buffer, Ctrl-Break as the PC delivers it, and keys from standard input.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "child_process.h"
#include "pc/bios_keyboard.h"
#include "pc/host/key_parser.h"
#include "pc/host/session.h"
#include "pc/interrupts.h"
#include "pc/machine.h"
#include "pc/memory.h"
#include "test_machine.h"

namespace {
namespace keyboard = pc::bios::keyboard;

int break_calls = 0;
bool buffer_was_empty_in_handler = false;
void count_break() {
  ++break_calls;
  buffer_was_empty_in_handler = !keyboard::key_waiting();
}

struct KeyboardTest : ::testing::Test {
  void SetUp() override {
    vnltest::PowerOn();
    break_calls = 0;
    pc::interrupts::set_vector(pc::interrupts::CtrlBreak, count_break);
  }
  void TearDown() override {
    pc::interrupts::set_vector(pc::interrupts::CtrlBreak, nullptr);
    pc::cpu::enable_interrupts();
  }
};

TEST_F(KeyboardTest, KeysComeOutInOrderAndWaitingTakesNothing) {
  keyboard::store_key(0x1E61);
  keyboard::store_key(0x011B);
  EXPECT_TRUE(keyboard::key_waiting());
  EXPECT_TRUE(keyboard::key_waiting());
  EXPECT_EQ(keyboard::wait_key(), 0x1E61);
  EXPECT_EQ(keyboard::wait_key(), 0x011B);
  EXPECT_FALSE(keyboard::key_waiting());
}

TEST_F(KeyboardTest, BufferHoldsFifteenKeysAndDropsTheRestAcrossTheWrap) {
  // Move head and tail near the end of the buffer first, so the keys wrap round.
  for (int i = 0; i < 10; ++i) keyboard::store_key(0x0100);
  for (int i = 0; i < 10; ++i) keyboard::wait_key();
  for (uint16_t key = 1; key <= 20; ++key) keyboard::store_key(key);
  EXPECT_TRUE(keyboard::buffer_full());
  for (uint16_t key = 1; key <= 15; ++key) EXPECT_EQ(keyboard::wait_key(), key);
  EXPECT_FALSE(keyboard::key_waiting());
  const uint16_t head = pc::memory::read_word(pc::bda::Segment, pc::bda::KeyboardHead);
  EXPECT_GE(head, pc::bda::KeyboardBuffer);
  EXPECT_LT(head, pc::bda::KeyboardBufferEnd);
}

TEST_F(KeyboardTest, WaitingWhenNoKeyCanComeGivesZero) { EXPECT_EQ(keyboard::wait_key(), 0x0000); }

TEST_F(KeyboardTest, CtrlBreakEmptiesTheBufferRunsTheHandlerAndStoresKeyZero) {
  keyboard::store_key(0x1E61);
  pc::interrupts::raise_ctrl_break();
  EXPECT_EQ(break_calls, 1);
  EXPECT_TRUE(buffer_was_empty_in_handler);
  EXPECT_TRUE(keyboard::key_waiting());
  EXPECT_EQ(keyboard::wait_key(), 0x0000);
  EXPECT_FALSE(keyboard::key_waiting());
}

TEST_F(KeyboardTest, CtrlBreakWaitsWhileInterruptsAreDisabled) {
  pc::cpu::disable_interrupts();
  pc::interrupts::raise_ctrl_break();
  pc::cpu::service_point();
  EXPECT_EQ(break_calls, 0);
  pc::cpu::enable_interrupts();
  EXPECT_EQ(break_calls, 1);
  pc::cpu::service_point();
  EXPECT_EQ(break_calls, 1);
}

// Standard input as the key source, in a child whose stdin is a pipe: the keys one by
// one in order (none lost to the 15-key buffer), then the end of input as key 0.
TEST(KeysFromStandardInput, PipeBytesAreKeysThenTheInputEnds) {
  std::string typed;
  for (int i = 0; i < 40; ++i) typed += static_cast<char>('a' + i % 26);
  typed += "\x1b[A\r\x1b";
  const auto result = vnltest::RunInChild(
      [] {
        host::session::start();
        pc::power_on(pc::host_profile(host::session::screen_rows()));
        std::string seen;
        for (;;) {
          const uint16_t key = keyboard::wait_key();
          char word[8];
          std::snprintf(word, sizeof word, "%04X ", key);
          seen += word;
          if (key == 0) break;
        }
        fputs(seen.c_str(), stdout);
        fflush(stdout);
        _exit(host::session::input_ended() ? 3 : 4);
      },
      typed);
  std::string expected;
  for (int i = 0; i < 40; ++i) {
    char word[8];
    std::snprintf(word, sizeof word, "%04X ", host::keys::key_of_byte(static_cast<uint8_t>('a' + i % 26)));
    expected += word;
  }
  expected += "4800 1C0D 011B 0000 ";
  EXPECT_EQ(result.exit_code, 3);
  EXPECT_EQ(result.output, expected);
}

// Keys waiting in the pipe when the machine starts are in the buffer at the first look.
TEST(KeysFromStandardInput, KeysTypedAheadAreThereAtOnce) {
  const auto result = vnltest::RunInChild(
      [] {
        host::session::start();
        pc::memory::clear();
        pc::cpu::service_point();  // the keys are read while the keyboard is still off
        pc::power_on(pc::host_profile(host::session::screen_rows()));
        const bool waiting = keyboard::key_waiting();
        _exit(waiting && keyboard::wait_key() == host::keys::EscapeKey ? 0 : 1);
      },
      "\x1b");
  EXPECT_EQ(result.exit_code, 0);
}

// SIGINT only sets a flag; the next service point plays it as the Ctrl-Break key.
TEST(KeysFromStandardInput, InterruptSignalIsCtrlBreakAtTheNextServicePoint) {
  const auto result = vnltest::RunInChild([] {
    host::session::start();
    pc::power_on(pc::host_profile(host::session::screen_rows()));
    // The child inherits the count of whatever test ran before it in this process.
    break_calls = 0;
    pc::interrupts::set_vector(pc::interrupts::CtrlBreak, count_break);
    raise(SIGINT);
    const int before = break_calls;
    pc::cpu::service_point();
    _exit(before == 0 && break_calls == 1 ? 0 : 10 + break_calls);
  });
  EXPECT_EQ(result.exit_code, 0);
}

}  // namespace
