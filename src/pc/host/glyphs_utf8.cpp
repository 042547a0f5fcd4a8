// Code page 437 glyphs in UTF-8, made once from the machine's glyph table.
#include "pc/host/glyphs_utf8.h"

#include <cstring>

#include "tables/code_page_437.h"

namespace host::terminal {

std::string utf8_of(char32_t code_point) {
  std::string out;
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    // Three-byte form, lead byte first: 2588h gives E2h from its top four bits, then 96h and 88h
    // from six bits each.
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
  return out;
}

const Utf8Glyphs& utf8_glyphs() {
  // Built on the first call only; later calls return the same table, so references to it stay
  // good.
  static const Utf8Glyphs table = [] {
    // Zeroed first, since the copy below fills only the bytes a glyph has.
    Utf8Glyphs glyphs{};
    for (size_t i = 0; i < glyphs.size(); ++i) {
      const std::string utf8 = utf8_of(pc::cp437::to_unicode(static_cast<uint8_t>(i)));
      std::memcpy(glyphs[i].bytes, utf8.data(), utf8.size());
      glyphs[i].length = static_cast<uint8_t>(utf8.size());
      // Judged by the converted text, not the byte, so 00h counts too.
      glyphs[i].blank = utf8 == " ";
    }
    return glyphs;
  }();
  return table;
}

std::string_view glyph_utf8(uint8_t character) {
  const Utf8Glyph& glyph = utf8_glyphs()[character];
  // The view points into the static table and has no terminating zero: use its length.
  return {glyph.bytes, glyph.length};
}

}  // namespace host::terminal
