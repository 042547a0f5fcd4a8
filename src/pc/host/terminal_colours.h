// Colours: the PC's text attribute colours as a terminal shows them.
#pragma once
#include <cstdint>

namespace host::terminal {

// How colours are sent: the 16 ANSI colours, or the VGA palette as 24-bit colours.
enum class ColourDepth { Ansi16, TrueColour };

// COLORTERM "truecolor" or "24bit" promises 24-bit colours; anything else gets 16.
ColourDepth colour_depth_from(const char* colorterm);

// PC colour order is blue in bit 0, red in bit 2; ANSI order has them swapped. The
// intensity bit (8) is kept, so 8-15 stay the bright colours.
constexpr uint8_t ansi_colour(uint8_t pc_colour) {
  return static_cast<uint8_t>((pc_colour & 0x0A) | ((pc_colour & 0x01) << 2) | ((pc_colour & 0x04) >> 2));
}

struct Rgb {
  uint8_t red, green, blue;
  bool operator==(const Rgb&) const = default;
};

// The VGA's text palette for PC colour 0-15 (colour 6 is brown, not dark yellow).
Rgb vga_rgb(uint8_t pc_colour);

// The colours and blink of one attribute byte.
struct TextStyle {
  uint8_t foreground;  // PC colour 0-15
  uint8_t background;  // PC colour 0-7
  bool blink;          // bit 7
  bool operator==(const TextStyle&) const = default;
};
constexpr TextStyle style_of(uint8_t attribute) {
  return TextStyle{static_cast<uint8_t>(attribute & 0x0F), static_cast<uint8_t>((attribute >> 4) & 0x07),
                   (attribute & 0x80) != 0};
}

}  // namespace host::terminal
