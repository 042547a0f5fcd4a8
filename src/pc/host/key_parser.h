// Bytes from the keyboard (or a pipe) as BIOS key words: scan code high, character low.
// A lone ESC is character 27; ESC followed within 30 ms by '[' or 'O' begins an escape
// sequence (the rest of it may come later), and the whole sequence is one extended key
// (character 0).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host::keys {

constexpr uint64_t EscapeWindowNs = 30'000'000;  // how soon '[' or 'O' must follow ESC

// BIOS key words the host gives for keys a test or a reader looks for.
constexpr uint16_t EscapeKey = 0x011B;
constexpr uint16_t EnterKey = 0x1C0D;
constexpr uint16_t BackspaceKey = 0x0E08;
constexpr uint16_t UpKey = 0x4800;
constexpr uint16_t DownKey = 0x5000;
constexpr uint16_t LeftKey = 0x4B00;
constexpr uint16_t RightKey = 0x4D00;
constexpr uint16_t UnknownExtendedKey = 0x0000;  // a sequence with no PC key of its own

class KeyParser {
 public:
  // Bytes that arrived at now_ns; finished keys are appended to keys.
  void feed(std::string_view bytes, uint64_t now_ns, std::vector<uint16_t>& keys);
  // Time has passed, or the input has ended: an ESC whose window has closed becomes a lone
  // ESC, and at the end a sequence cut short gives its bytes back as ordinary keys.
  void settle(uint64_t now_ns, bool input_ended, std::vector<uint16_t>& keys);
  // While an ESC waits for its next byte: when settle should look again.
  std::optional<uint64_t> deadline() const;

 private:
  void take(char byte, uint64_t now_ns, std::vector<uint16_t>& keys);
  void give_back(std::vector<uint16_t>& keys);

  std::string held_;  // ESC and the sequence so far
  uint64_t held_since_ = 0;
};

// The key word for one ordinary byte (US keyboard scan codes).
uint16_t key_of_byte(uint8_t byte);
// The key word of a whole escape sequence (ESC included).
uint16_t key_of_sequence(std::string_view sequence);

}  // namespace host::keys
