// The progress bar on row 3 of the banner: a marker cell that moves one cell per step of
// work and jumps back to the first cell after the last.
#pragma once
#include <cstdint>

namespace vnl {

class ProgressMarker {
 public:
  // Draws the bar with the marker on its first cell.
  ProgressMarker(uint8_t column, uint8_t row, uint8_t length, uint8_t barColour, uint8_t background,
                 uint8_t markerColour, char markerChar, char barChar);
  ~ProgressMarker();  // the bar stays on the screen as it was last drawn
  // Moves the marker one cell on, from the last cell back to the first.
  void Step();

  uint8_t Row, Column, Length, Position, BarColour, Background, MarkerColour;
  char MarkerChar, BarChar;
};

// The run's one marker, created by the banner; Step does nothing before it exists.
extern ProgressMarker* Progress;
void StepProgress();

}  // namespace vnl
