// The host's text and the code page 437 text the program holds. Names, arguments and
// environment values of this host are UTF-8; the program holds them as code page 437,
// where every character of a name has its place. A character that code page 437 lacks,
// and a byte that is no UTF-8, stands in the program's text as a sequence of its own
// (7Fh, the count of its bytes, the bytes in hexadecimal), so the name maps back to
// exactly the host's name and no two host names ever share one.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace host::text {

// True when a text is the same for the host and the program (ASCII without DEL), as most
// names are: it needs no conversion either way. Inline: most names are tested so.
constexpr bool same_in_both(char byte) { return static_cast<unsigned char>(byte) < 0x7F; }
inline bool same_in_both(std::string_view text) {
  for (const char c : text)
    if (!same_in_both(c)) return false;
  return true;
}

// A host text (a name, an argument, an environment value) as the program holds it.
std::string to_dos(std::string_view host);

// The bytes to_dos gives for a host text, one at a time, without the whole of them: names
// are held as the host spells them (a third of the room for a name of Cyrillic letters) and
// still compared in the order of the program's text.
class DosBytes {
 public:
  explicit DosBytes(std::string_view host) : host_(host) {}
  // The next byte (0..255), or -1 after the last.
  int next();

 private:
  std::string_view host_;
  size_t position_ = 0;
  char pending_[1 + 2 * 4] = {};  // the rest of a sequence: count, two hex digits a byte
  size_t pending_at_ = 0;
  size_t pending_size_ = 0;
};

// The program's texts of two host texts compared in byte order: less than, equal to or more
// than zero, as memcmp.
int compare_as_dos(std::string_view host_a, std::string_view host_b);
// The host's text of a program text: exactly the host text that to_dos was given.
std::string to_host(std::string_view dos);

// A line of a settings file: converted when it is valid UTF-8, else its bytes are taken
// as code page 437 already (a file written on DOS).
std::string line_to_dos(std::string_view line);
// A program text as the host's UTF-8 text in a file written for people (a log): each
// character as its glyph, a host character kept where it is valid UTF-8, '?' where not and
// where it could move a line, a direction or a terminal (C1 controls, U+2028 and U+2029,
// the bidirectional controls, zero-width and other format characters).
std::string to_host_text(std::string_view dos);
// The same for a line on a terminal (standard error): also every control character of the
// text, and a DEL, as '?'.
std::string to_host_shown(std::string_view dos);

// Begins a sequence that stands for a host character; any other byte is one character.
constexpr char SequenceLead = '\x7F';

// Bytes the character at position takes in a program text: 1, or the length of a
// sequence that stands for a host character. Most characters are no lead byte, and are
// told apart here; the *_at_lead functions look at the rest.
size_t length_at_lead(std::string_view dos, size_t position);
inline size_t character_length(std::string_view dos, size_t position) {
  if (position >= dos.size() || dos[position] != SequenceLead) return 1;
  return length_at_lead(dos, position);
}
// True when the character at position stands for a host character the screen cannot draw.
bool sequence_at_lead(std::string_view dos, size_t position);
inline bool undrawable_at(std::string_view dos, size_t position) {
  return position < dos.size() && dos[position] == SequenceLead && sequence_at_lead(dos, position);
}

}  // namespace host::text
