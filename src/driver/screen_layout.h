// The run screen's rows and colours that its parts share: banner, progress bar, timer,
// results panel and status row.
#pragma once
#include <cstdint>

namespace vnl {

// The PC's text colours by name.
namespace colour {
constexpr uint8_t Black = 0;
constexpr uint8_t Blue = 1;
constexpr uint8_t Green = 2;
constexpr uint8_t Magenta = 5;
constexpr uint8_t LightGrey = 7;
constexpr uint8_t DarkGrey = 8;
constexpr uint8_t LightGreen = 10;
constexpr uint8_t LightCyan = 11;
constexpr uint8_t LightRed = 12;
constexpr uint8_t Yellow = 14;
constexpr uint8_t White = 15;
constexpr uint8_t Blinking = 0x80;  // added to a foreground: the text blinks
}  // namespace colour

namespace layout {
constexpr uint8_t BannerBottom = 4;  // rows 1 to 4 are the banner
constexpr uint8_t TitleRow = 2;
constexpr uint8_t BarRow = 3;           // the progress bar, the timer and the banner's notes
constexpr uint8_t PanelTop = 5;         // the results panel's first slot
constexpr uint8_t RowsBesidePanel = 6;  // banner rows, status row and the spare panel row
constexpr uint8_t BannerBackground = colour::Magenta;
}  // namespace layout

}  // namespace vnl
