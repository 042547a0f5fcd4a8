// The progress marker: each step writes exactly two cells, the marker and the bar cell it
// left.
#include "driver/progress_marker.h"

#include "screen/screen_writing.h"

namespace vnl {

ProgressMarker* Progress = nullptr;

ProgressMarker::ProgressMarker(uint8_t column, uint8_t row, uint8_t length, uint8_t barColour, uint8_t background,
                               uint8_t markerColour, char markerChar, char barChar)
    : Row(row),
      Column(column),
      Length(length),
      Position(0),
      BarColour(barColour),
      Background(background),
      MarkerColour(markerColour),
      MarkerChar(markerChar),
      BarChar(barChar) {
  PutText(Column, Row, BarColour, Background, RepeatChar(Length, BarChar));
  PutText(static_cast<uint8_t>(Column + Position), Row, MarkerColour, Background, PString(1, MarkerChar));
}

ProgressMarker::~ProgressMarker() = default;

void ProgressMarker::Step() {
  Position = static_cast<uint8_t>(Position + 1);
  if (Position >= Length) Position = 0;
  // Each cell written from the character itself: a step comes twice an archive.
  PutText(static_cast<uint8_t>(Column + Position), Row, MarkerColour, Background, std::string_view(&MarkerChar, 1));
  const uint8_t left = Position == 0 ? static_cast<uint8_t>(Column + Length - 1)
                                     : static_cast<uint8_t>(Column + Position - 1);
  PutText(left, Row, BarColour, Background, std::string_view(&BarChar, 1));
}

void StepProgress() {
  if (Progress != nullptr) Progress->Step();
}

}  // namespace vnl
