// Host text (UTF-8) and the program's code page 437 text.
#include "pc/host/host_text.h"

#include <algorithm>
#include <cstdint>

#include "tables/code_page_437.h"
#include "pc/host/glyphs_utf8.h"

namespace host::text {
namespace {

// Begins a sequence standing for a host character. DEL is no character of a name, and
// the house glyph at its place is given a sequence too, so the byte is never ambiguous.
constexpr uint8_t Lead = static_cast<uint8_t>(SequenceLead);
static_assert(!same_in_both(SequenceLead));  // a sequence always stands for a converted character
constexpr size_t LongestCharacter = 4;       // bytes of one UTF-8 character
constexpr char HexDigits[] = "0123456789ABCDEF";
constexpr char Undrawable = '?';
constexpr uint8_t FirstGlyph = 0x20;  // below: control codes, whose glyphs are no name characters

uint8_t byte_at(std::string_view text, size_t position) { return static_cast<uint8_t>(text[position]); }

// One UTF-8 character at position: its code point and length, or false for an invalid
// sequence (then one byte stands alone).
bool decode_utf8(std::string_view text, size_t position, char32_t& code, size_t& length) {
  const uint8_t lead = byte_at(text, position);
  char32_t smallest;
  if (lead < 0x80) {
    code = lead;
    length = 1;
    return true;
  }
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code = lead & 0x1F, smallest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0F, smallest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07, smallest = 0x10000;
  } else {
    return false;
  }
  if (text.size() - position < length) return false;
  for (size_t i = 1; i < length; ++i) {
    const uint8_t next = byte_at(text, position + i);
    if ((next & 0xC0) != 0x80) return false;
    code = (code << 6) | (next & 0x3F);
  }
  return code >= smallest && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The host bytes of a sequence at position, and its length; false when no well-formed
// sequence begins there.
bool sequence_at(std::string_view dos, size_t position, std::string* bytes, size_t& length) {
  if (byte_at(dos, position) != Lead || position + 1 >= dos.size()) return false;
  const int count = dos[position + 1] - '0';
  if (count < 1 || count > static_cast<int>(LongestCharacter)) return false;
  length = 2 + 2 * static_cast<size_t>(count);
  if (dos.size() - position < length) return false;
  for (int i = 0; i < count; ++i) {
    const int high = hex_value(dos[position + 2 + 2 * i]);
    const int low = hex_value(dos[position + 3 + 2 * i]);
    if (high < 0 || low < 0) return false;
    if (bytes != nullptr) *bytes += static_cast<char>(high * 16 + low);
  }
  return true;
}

void append_sequence(std::string& dos, std::string_view host_bytes) {
  dos += static_cast<char>(Lead);
  dos += static_cast<char>('0' + host_bytes.size());
  for (const char c : host_bytes) {
    const uint8_t byte = static_cast<uint8_t>(c);
    dos += HexDigits[byte >> 4];
    dos += HexDigits[byte & 0x0F];
  }
}

// Characters that, shown as they are, move a line, a direction or a terminal, or take no
// room: the C1 controls, the line and paragraph separators, and the format characters
// (bidirectional controls and isolates, zero-width spaces and joiners, invisible operators,
// tags). A name holding one could forge a line of the log or of standard error.
struct CodeRange {
  char32_t first;
  char32_t last;
};
constexpr CodeRange MovingCharacters[] = {
    {0x0080, 0x009F},   {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
    {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},
    {0x2028, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},
    {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
    {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
};

bool moves_text(char32_t code) {
  for (const CodeRange& range : MovingCharacters)
    if (code >= range.first && code <= range.last) return true;
  return false;
}

// The host character a sequence's bytes stand for, when it is one that may be shown as it
// is; else '?'.
std::string shown_character(const std::string& bytes) {
  char32_t code;
  size_t decoded;
  const bool one_character = decode_utf8(bytes, 0, code, decoded) && decoded == bytes.size();
  return one_character && code >= 0xA0 && !moves_text(code) ? bytes : std::string(1, Undrawable);
}

bool valid_utf8(std::string_view text) {
  char32_t code;
  size_t length;
  for (size_t position = 0; position < text.size(); position += length)
    if (!decode_utf8(text, position, code, length)) return false;
  return true;
}

}  // namespace

std::string to_dos(std::string_view host) {
  if (same_in_both(host)) return std::string(host);
  std::string dos;
  dos.reserve(host.size());
  size_t position = 0;
  while (position < host.size()) {
    char32_t code;
    size_t length;
    if (!decode_utf8(host, position, code, length)) {
      append_sequence(dos, host.substr(position, 1));
      ++position;
      continue;
    }
    if (code < Lead) {
      dos += static_cast<char>(code);
    } else {
      const int byte = pc::cp437::from_unicode(code);
      if (byte >= FirstGlyph && byte != Lead) {
        dos += static_cast<char>(byte);
      } else {
        append_sequence(dos, host.substr(position, length));
      }
    }
    position += length;
  }
  return dos;
}

int DosBytes::next() {
  if (pending_at_ < pending_size_) return static_cast<uint8_t>(pending_[pending_at_++]);
  if (position_ >= host_.size()) return -1;
  char32_t code;
  size_t length;
  std::string_view bytes;
  if (!decode_utf8(host_, position_, code, length)) {
    bytes = host_.substr(position_, 1);
    length = 1;
  } else if (code < Lead) {
    ++position_;
    return static_cast<int>(code);
  } else if (const int byte = pc::cp437::from_unicode(code); byte >= FirstGlyph && byte != Lead) {
    position_ += length;
    return byte;
  } else {
    bytes = host_.substr(position_, length);
  }
  position_ += length;
  // The sequence append_sequence writes for the character, its lead given now.
  pending_[0] = static_cast<char>('0' + bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    const uint8_t byte = static_cast<uint8_t>(bytes[i]);
    pending_[1 + 2 * i] = HexDigits[byte >> 4];
    pending_[2 + 2 * i] = HexDigits[byte & 0x0F];
  }
  pending_size_ = 1 + 2 * bytes.size();
  pending_at_ = 0;
  return Lead;
}

int compare_as_dos(std::string_view host_a, std::string_view host_b) {
  // Up to where they part, equal host bytes are equal program bytes. The comparison starts
  // at the character holding the first difference: a place where neither text has a UTF-8
  // continuation byte begins a character in both, as decode_utf8 takes them.
  size_t same = 0;
  const size_t shorter = std::min(host_a.size(), host_b.size());
  while (same < shorter && host_a[same] == host_b[same]) ++same;
  const auto continues = [](std::string_view text, size_t at) {
    return at < text.size() && (byte_at(text, at) & 0xC0) == 0x80;
  };
  while (same > 0 && (continues(host_a, same) || continues(host_b, same))) --same;
  DosBytes a(host_a.substr(same));
  DosBytes b(host_b.substr(same));
  for (;;) {
    const int x = a.next();
    const int y = b.next();
    if (x != y) return x < y ? -1 : 1;
    if (x < 0) return 0;
  }
}

std::string to_host(std::string_view dos) {
  if (same_in_both(dos)) return std::string(dos);
  std::string host;
  host.reserve(dos.size() * 2);
  size_t position = 0;
  while (position < dos.size()) {
    const uint8_t byte = byte_at(dos, position);
    size_t length = 1;
    if (byte < Lead) {
      host += static_cast<char>(byte);
    } else if (!sequence_at(dos, position, &host, length)) {
      host += terminal::utf8_of(pc::cp437::to_unicode(byte));
      length = 1;
    }
    position += length;
  }
  return host;
}

std::string line_to_dos(std::string_view line) {
  if (!valid_utf8(line)) return std::string(line);
  return to_dos(line);
}

namespace {

// One walk for both spellings back: the log's text keeps a name's bytes as they are, while
// standard error's shows control bytes and a stray lead byte as '?'.
std::string host_spelling(std::string_view dos, bool controls_as_unknown) {
  std::string host;
  host.reserve(dos.size());
  size_t position = 0;
  while (position < dos.size()) {
    const uint8_t byte = byte_at(dos, position);
    size_t length = 1;
    std::string bytes;
    if (controls_as_unknown && byte < FirstGlyph) {
      host += Undrawable;
    } else if (byte < Lead) {
      host += static_cast<char>(byte);
    } else if (sequence_at(dos, position, &bytes, length)) {
      host += shown_character(bytes);
    } else {
      host += controls_as_unknown && byte == Lead ? std::string(1, Undrawable)
                                                  : terminal::utf8_of(pc::cp437::to_unicode(byte));
      length = 1;
    }
    position += length;
  }
  return host;
}

}  // namespace

std::string to_host_text(std::string_view dos) {
  if (same_in_both(dos)) return std::string(dos);
  return host_spelling(dos, false);
}

std::string to_host_shown(std::string_view dos) { return host_spelling(dos, true); }

size_t length_at_lead(std::string_view dos, size_t position) {
  size_t length = 1;
  if (position < dos.size() && sequence_at(dos, position, nullptr, length)) return length;
  return 1;
}

bool sequence_at_lead(std::string_view dos, size_t position) {
  size_t length;
  return position < dos.size() && sequence_at(dos, position, nullptr, length);
}

}  // namespace host::text
