// The run screen's rows and colours that its parts share: banner, progress bar, timer,
// results panel and status row.
#pragma once
#include <cstdint>

#include "screen/text_colours.h"

namespace vnl {

namespace layout {
constexpr uint8_t BannerBottom = 4;  // rows 1 to 4 are the banner
constexpr uint8_t TitleRow = 2;
constexpr uint8_t BarRow = 3;           // the progress bar, the timer and the banner's notes
constexpr uint8_t PanelTop = 5;         // the results panel's first slot
constexpr uint8_t RowsBesidePanel = 6;  // banner rows, status row and the spare panel row
constexpr uint8_t BannerBackground = colour::Magenta;
}  // namespace layout

}  // namespace vnl
