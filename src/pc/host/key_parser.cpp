// Keyboard bytes to BIOS key words.
#include "pc/host/key_parser.h"

#include <cstring>

namespace host::keys {
namespace {
constexpr char Escape = 0x1B;
constexpr size_t LongestSequence = 32;  // longer is no key sequence: dropped as unknown
constexpr uint8_t BackTabScan = 0x0F;   // Shift-Tab: scan code of Tab, character 0

constexpr uint16_t extended(uint8_t scan) { return static_cast<uint16_t>(scan << 8); }
constexpr uint16_t key(uint8_t scan, uint8_t character) { return static_cast<uint16_t>(scan << 8 | character); }

// US keyboard rows: the scan code of a row's first key and the characters on it.
struct KeyRow {
  uint8_t first_scan;
  const char* plain;
  const char* shifted;
};
constexpr KeyRow KeyRows[] = {
    {0x02, "1234567890-=", "!@#$%^&*()_+"},
    {0x10, "qwertyuiop[]", "QWERTYUIOP{}"},
    {0x1E, "asdfghjkl;'`", "ASDFGHJKL:\"~"},
    {0x2B, "\\zxcvbnm,./", "|ZXCVBNM<>?"},
};

uint8_t scan_of_character(char character) {
  for (const KeyRow& row : KeyRows) {
    for (const char* keys : {row.plain, row.shifted}) {
      if (const char* at = std::strchr(keys, character); at != nullptr && character != '\0') {
        return static_cast<uint8_t>(row.first_scan + (at - keys));
      }
    }
  }
  return 0;
}

// Final byte of CSI or SS3 with no number: cursor and function keys.
uint8_t scan_of_final(char final) {
  switch (final) {
    case 'A': return 0x48;  // Up
    case 'B': return 0x50;  // Down
    case 'C': return 0x4D;  // Right
    case 'D': return 0x4B;  // Left
    case 'E': return 0x4C;  // keypad 5
    case 'F': return 0x4F;  // End
    case 'H': return 0x47;  // Home
    case 'P': return 0x3B;  // F1
    case 'Q': return 0x3C;  // F2
    case 'R': return 0x3D;  // F3
    case 'S': return 0x3E;  // F4
    case 'Z': return BackTabScan;
    default: return 0;
  }
}

// CSI n ~: the VT220 editing and function keys.
uint8_t scan_of_tilde(int number) {
  switch (number) {
    case 1:
    case 7: return 0x47;  // Home
    case 2: return 0x52;  // Insert
    case 3: return 0x53;  // Delete
    case 4:
    case 8: return 0x4F;  // End
    case 5: return 0x49;  // Page Up
    case 6: return 0x51;  // Page Down
    case 11:
    case 12:
    case 13:
    case 14:
    case 15: return static_cast<uint8_t>(0x3B + number - 11);  // F1-F5
    case 17:
    case 18:
    case 19:
    case 20:
    case 21: return static_cast<uint8_t>(0x40 + number - 17);  // F6-F10
    case 23: return 0x85;                                      // F11
    case 24: return 0x86;                                      // F12
    default: return 0;
  }
}

bool is_parameter_or_intermediate(char byte) { return byte >= 0x20 && byte <= 0x3F; }
bool is_final(char byte) { return byte >= 0x40 && byte <= 0x7E; }
}  // namespace

uint16_t key_of_byte(uint8_t byte) {
  switch (byte) {
    case 0x1B: return EscapeKey;
    case 0x0D: return EnterKey;
    case 0x0A: return key(0x1C, 0x0A);  // Ctrl-Enter, and a pipe's line feed
    case 0x09: return key(0x0F, 0x09);  // Tab
    case 0x08:
    case 0x7F: return BackspaceKey;  // terminals send DEL for Backspace
    case 0x20: return key(0x39, 0x20);
    default: break;
  }
  if (byte >= 0x01 && byte <= 0x1A)
    return key(scan_of_character(static_cast<char>('a' + byte - 1)), byte);  // Ctrl-letter
  if (byte < 0x80) return key(scan_of_character(static_cast<char>(byte)), byte);
  return key(0, byte);  // no key of a US keyboard: the character alone
}

uint16_t key_of_sequence(std::string_view sequence) {
  if (sequence.size() < 3) return UnknownExtendedKey;
  const char final = sequence.back();
  if (sequence.substr(0, 3) == "\x1b[[") {
    // The Linux console's F1-F5: CSI [ A to CSI [ E.
    return final >= 'A' && final <= 'E' ? extended(static_cast<uint8_t>(0x3B + final - 'A')) : UnknownExtendedKey;
  }
  if (final == '~' && sequence[1] == '[') {
    int number = 0;
    for (const char digit : sequence.substr(2)) {
      if (digit < '0' || digit > '9') break;  // ";modifier" follows
      number = number * 10 + (digit - '0');
    }
    return extended(scan_of_tilde(number));
  }
  return extended(scan_of_final(final));  // modifiers (CSI 1;5A) give the plain key
}

void KeyParser::give_back(std::vector<uint16_t>& keys) {
  for (const char byte : held_) keys.push_back(key_of_byte(static_cast<uint8_t>(byte)));
  held_.clear();
}

void KeyParser::take(char byte, uint64_t now_ns, std::vector<uint16_t>& keys) {
  if (held_.empty()) {
    if (byte == Escape) {
      held_ = byte;
      held_since_ = now_ns;
    } else {
      keys.push_back(key_of_byte(static_cast<uint8_t>(byte)));
    }
    return;
  }
  if (held_.size() == 1) {
    if (byte == '[' || byte == 'O') {
      held_ += byte;
      return;
    }
    give_back(keys);  // a lone ESC, then this byte on its own
    take(byte, now_ns, keys);
    return;
  }
  const bool linux_function_key = held_ == "\x1b[[";
  if (held_ == "\x1b[" && byte == '[') {
    held_ += byte;
    return;
  }
  if (!linux_function_key && is_parameter_or_intermediate(byte)) {
    held_ += byte;
    if (held_.size() > LongestSequence) {
      keys.push_back(UnknownExtendedKey);
      held_.clear();
    }
    return;
  }
  if (is_final(byte)) {
    held_ += byte;
    keys.push_back(key_of_sequence(held_));
    held_.clear();
    return;
  }
  give_back(keys);  // no sequence after all: its bytes are keys, and so is this one
  take(byte, now_ns, keys);
}

void KeyParser::feed(std::string_view bytes, uint64_t now_ns, std::vector<uint16_t>& keys) {
  settle(now_ns, false, keys);
  for (const char byte : bytes) take(byte, now_ns, keys);
}

void KeyParser::settle(uint64_t now_ns, bool input_ended, std::vector<uint16_t>& keys) {
  if (held_.empty()) return;
  // Only the byte after ESC has to come in time; once a sequence has begun, its rest may
  // come as slowly as the link brings it.
  const bool lone_escape_due = held_.size() == 1 && now_ns - held_since_ >= EscapeWindowNs;
  if (input_ended || lone_escape_due) give_back(keys);
}

std::optional<uint64_t> KeyParser::deadline() const {
  if (held_.size() != 1) return std::nullopt;
  return held_since_ + EscapeWindowNs;
}

}  // namespace host::keys
