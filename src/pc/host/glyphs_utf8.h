// Code page 437 screen glyphs as the UTF-8 text a terminal shows.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace host::terminal {

// UTF-8 of one code point (at most 4 bytes).
std::string utf8_of(char32_t code_point);

// The UTF-8 of a video memory character byte: every byte is a glyph, 00h-1Fh included.
std::string_view glyph_utf8(uint8_t character);

}  // namespace host::terminal
