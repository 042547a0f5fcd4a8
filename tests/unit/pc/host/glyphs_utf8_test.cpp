// Code page 437 glyphs as UTF-8: all 256 against the project's glyph table file.
#include "pc/host/glyphs_utf8.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

// The UTF-8 glyph column of src/tables/cp437.txt, one per byte.
std::vector<std::string> glyph_file() {
  // The path starts from the source directory given by the build, so the working directory does
  // not matter.
  std::ifstream in(std::string(VNL_SOURCE_DIR) + "/src/tables/cp437.txt");
  std::vector<std::string> glyphs;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    // The glyph is the text after the last tab.
    glyphs.push_back(line.substr(line.rfind('\t') + 1));
  }
  return glyphs;
}

TEST(Glyphs, AllCodePageBytesAreTheirUtf8Glyphs) {
  const std::vector<std::string> expected = glyph_file();
  // Must stop the test on failure, since the loop indexes all 256 entries; an unreadable file
  // gives none.
  ASSERT_EQ(expected.size(), 256u);
  for (int byte = 0; byte < 256; ++byte) {
    EXPECT_EQ(host::terminal::glyph_utf8(static_cast<uint8_t>(byte)), expected[byte]) << "byte " << byte;
  }
}

TEST(Glyphs, NoGlyphSendsAControlCode) {
  // A terminal would act on such a byte instead of drawing it, so even bytes 0 to 31 need
  // printable glyphs.
  for (int byte = 0; byte < 256; ++byte) {
    for (const char c : host::terminal::glyph_utf8(static_cast<uint8_t>(byte))) {
      EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7F) << "byte " << byte;
    }
  }
}

// One sample for each length, from one byte to four.
TEST(Glyphs, Utf8EncodesEveryLength) {
  EXPECT_EQ(host::terminal::utf8_of(U'A'), "A");
  EXPECT_EQ(host::terminal::utf8_of(U'\u00E9'), "\xC3\xA9");
  EXPECT_EQ(host::terminal::utf8_of(U'\u2554'), "\xE2\x95\x94");
  EXPECT_EQ(host::terminal::utf8_of(U'\U0001F600'), "\xF0\x9F\x98\x80");
}

}  // namespace
