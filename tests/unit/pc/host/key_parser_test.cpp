// Keyboard bytes to BIOS keys: a table of raw byte strings with their arrival times.
#include "pc/host/key_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
using namespace host::keys;

// The parser's clock counts nanoseconds, so the tables can be written in milliseconds: 30 becomes
// 30,000,000.
constexpr uint64_t Ms = 1'000'000;

// The bytes of one read, which all share one arrival time.
struct Chunk {
  uint64_t at_ms;
  std::string bytes;
};

struct Case {
  const char* name;
  std::vector<Chunk> chunks;
  uint64_t settle_at_ms;  // when the parser looks again after the last chunk
  bool input_ended;
  std::vector<uint16_t> keys;
};

// Each case gets a new parser, so no held ESC leaks into the next. Both calls append to the same
// list, which therefore keeps the order of the keys. The final settle brings no bytes, only a
// later time or the end of the input, and that is what can release a held ESC.
std::vector<uint16_t> parse(const Case& c) {
  KeyParser parser;
  std::vector<uint16_t> keys;
  for (const Chunk& chunk : c.chunks) parser.feed(chunk.bytes, chunk.at_ms * Ms, keys);
  parser.settle(c.settle_at_ms * Ms, c.input_ended, keys);
  return keys;
}

// A key is a BIOS word with the scan code in the high byte and the character in the low one: 1E61h
// is scan code 1Eh with 'a' (61h). Extended keys such as Delete, 5300h, have a zero low byte.
TEST(KeyParser, RawByteStrings) {
  // The window is closed at exactly 30 ms: at 29 the ESC is still held, at 30 it is a key. Only
  // the byte after ESC is timed; once '[' has come in time, the rest may take as long as it likes.
  // If the input ends inside a sequence, its bytes come out one by one: ESC [ 1 gives Escape,
  // 1A5Bh and 0231h.
  const Case cases[] = {
      {"plain letters", {{0, "aZ1"}}, 0, false, {0x1E61, 0x2C5A, 0x0231}},
      {"Enter is 0Dh", {{0, "\r"}}, 0, false, {EnterKey}},
      {"terminal Backspace", {{0, "\x7f"}}, 0, false, {BackspaceKey}},
      {"lone ESC waits for its window", {{0, "\x1b"}}, 29, false, {}},
      {"lone ESC after 30 ms", {{0, "\x1b"}}, 30, false, {EscapeKey}},
      {"lone ESC at the end of the input", {{0, "\x1b"}}, 0, true, {EscapeKey}},
      {"Up as CSI", {{0, "\x1b[A"}}, 0, false, {UpKey}},
      {"Up as SS3 (application cursor keys)", {{0, "\x1bOA"}}, 0, false, {UpKey}},
      {"arrows in a row", {{0, "\x1b[B\x1b[D\x1b[C"}}, 0, false, {DownKey, LeftKey, RightKey}},
      {"sequence split within 30 ms", {{0, "\x1b"}, {12, "[A"}}, 12, false, {UpKey}},
      {"the rest of a sequence may come late", {{0, "\x1b["}, {50, "A"}}, 50, false, {UpKey}},
      {"a begun sequence waits for its rest", {{0, "\x1b[1;5"}}, 500, false, {}},
      {"'[' in time, then slowly on", {{0, "\x1b"}, {20, "["}, {90, "1"}, {200, "~"}}, 200, false, {0x4700}},
      {"'[' after the window is a key of its own", {{0, "\x1b"}, {31, "[A"}}, 31, false, {EscapeKey, 0x1A5B, 0x1E41}},
      {"ESC then a letter is two keys", {{0, "\x1bx"}}, 0, false, {EscapeKey, 0x2D78}},
      {"ESC ESC", {{0, "\x1b\x1b"}}, 40, false, {EscapeKey, EscapeKey}},
      {"Delete with a number", {{0, "\x1b[3~"}}, 0, false, {0x5300}},
      {"Page Down", {{0, "\x1b[6~"}}, 0, false, {0x5100}},
      {"F1 as SS3", {{0, "\x1bOP"}}, 0, false, {0x3B00}},
      {"F5 as CSI 15~", {{0, "\x1b[15~"}}, 0, false, {0x3F00}},
      {"F12", {{0, "\x1b[24~"}}, 0, false, {0x8600}},
      {"Linux console F1", {{0, "\x1b[[A"}}, 0, false, {0x3B00}},
      {"Ctrl-Up gives Up", {{0, "\x1b[1;5A"}}, 0, false, {UpKey}},
      {"unknown sequence is one extended key", {{0, "\x1b[200~x"}}, 0, false, {UnknownExtendedKey, 0x2D78}},
      {"cut sequence gives its bytes back", {{0, "\x1b[1"}}, 0, true, {EscapeKey, 0x1A5B, 0x0231}},
      {"byte beyond the US keyboard", {{0, "\xe9"}}, 0, false, {0x00E9}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse(c), c.keys) << c.name;
}

TEST(KeyParser, DeadlineOnlyWhileSomethingIsHeld) {
  KeyParser parser;
  std::vector<uint16_t> keys;
  EXPECT_FALSE(parser.deadline().has_value());
  parser.feed("\x1b", 100 * Ms, keys);
  ASSERT_TRUE(parser.deadline().has_value());
  // The deadline counts from the time the ESC arrived: 100 ms plus the window of 30.
  EXPECT_EQ(*parser.deadline(), 130 * Ms);
  // The sequence completes 1 ms later, so the deadline goes and a single Up comes out, with no
  // Escape before it.
  parser.feed("[A", 101 * Ms, keys);
  EXPECT_FALSE(parser.deadline().has_value());
  EXPECT_EQ(keys, std::vector<uint16_t>{UpKey});
  parser.feed("\x1b[", 200 * Ms, keys);  // a sequence begun has no deadline: its rest may be slow
  EXPECT_FALSE(parser.deadline().has_value());
}

}  // namespace
