// Code page 437: the PC's 256 screen glyphs as Unicode code points, and back.
#pragma once
#include <cstdint>

namespace pc::cp437 {

// Bytes 00h-1Fh and 7Fh are the screen glyphs, not control codes; 00h shows as a blank.
extern const char32_t ToUnicode[256];

// The code page 437 byte for a code point, or -1 when the code page has none. The control
// range maps to itself so that text from files keeps its bytes.
int FromUnicode(char32_t codePoint);

}  // namespace pc::cp437
