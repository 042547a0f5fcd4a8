// Code page 437: the PC's 256 screen glyphs as Unicode code points, and back.
#pragma once
#include <cstdint>

namespace pc::cp437 {

// The code point of each byte. Bytes 00h-1Fh and 7Fh are the screen glyphs, not control
// codes; 00h shows as a blank.
extern const char32_t CodePoints[256];

// The code point a byte shows as.
inline char32_t to_unicode(uint8_t byte) { return CodePoints[byte]; }

// The code page 437 byte for a code point, or -1 when the code page has none. The control
// range maps to itself so that text from files keeps its bytes.
int from_unicode(char32_t code_point);

}  // namespace pc::cp437
