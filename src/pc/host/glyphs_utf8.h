// Code page 437 screen glyphs as the UTF-8 text a terminal shows.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace host::terminal {

// UTF-8 of one code point (at most 4 bytes).
std::string utf8_of(char32_t code_point);

// The UTF-8 of a video memory character byte: every byte is a glyph, 00h-1Fh included.
std::string_view glyph_utf8(uint8_t character);

// The same for text made a screen at a time: a glyph's bytes padded to four, so that
// copying all four then moving on by length writes a glyph without a branch.
struct Utf8Glyph {
  char bytes[4];
  uint8_t length;
  bool blank;  // shows as a space (20h and 00h): a row's trailing blanks are cut
};
using Utf8Glyphs = std::array<Utf8Glyph, 256>;
const Utf8Glyphs& utf8_glyphs();

}  // namespace host::terminal
