// The direct-video writing primitives: cells stored straight into text video memory,
// never through the BIOS, never moving the cursor.
#include "screen/screen_writing.h"

#include <algorithm>

#include "pc/memory.h"
#include "screen/screen_geometry.h"
#include "screen/video_cells.h"

namespace vnl {
namespace {

constexpr size_t LongestText = 80;   // texts are cut to one 80-column row
constexpr int CentreColumn = 40;     // centring assumes 80 columns whatever the width
constexpr int RightmostColumn = 80;  // blocks are cut at column 80
constexpr char Blank = ' ';

// The video target, read once at start-up.
uint16_t RowStride = 80;
uint16_t TargetSegment = pc::video_memory::ColourSegment;
bool TargetRetraceWait = false;

struct FrameCharacters {
  char topLeft, topRight, bottomLeft, bottomRight, horizontal, vertical;
};

constexpr FrameCharacters FrameStyles[] = {
    {' ', ' ', ' ', ' ', ' ', ' '},                    // 0 blank
    {'\xDA', '\xBF', '\xC0', '\xD9', '\xC4', '\xB3'},  // 1 single
    {'\xC9', '\xBB', '\xC8', '\xBC', '\xCD', '\xBA'},  // 2 double
    {'\xD6', '\xB7', '\xD3', '\xBD', '\xC4', '\xBA'},  // 3 single across, double down
    {'\xD5', '\xB8', '\xD4', '\xBE', '\xCD', '\xB3'},  // 4 double across, single down
};
constexpr uint16_t FrameStyleCount = sizeof FrameStyles / sizeof FrameStyles[0];

FrameCharacters FrameFor(uint16_t style) {
  if (style < FrameStyleCount) return FrameStyles[style];
  const char own = static_cast<char>(style & 0xFF);
  return FrameCharacters{own, own, own, own, own, own};
}

std::string_view CutToRow(std::string_view text) { return text.substr(0, LongestText); }

}  // namespace

uint8_t ComposeAttribute(uint8_t fg, uint8_t bg) { return static_cast<uint8_t>((bg << 4) | fg); }

PString RepeatChar(uint8_t count, char character) {
  if (count == 0) return PString();
  if (count > LongestText) return PString(1, character);
  return PString(count, character);
}

void PutCells(uint8_t column, uint8_t row, uint8_t attribute, std::string_view text) {
  // Cells before the first or past the end of video memory are not written; every cell
  // offset is even.
  const int32_t first = (int32_t{row} - 1) * RowStride * 2 + (int32_t{column} - 1) * 2;
  const int32_t count = static_cast<int32_t>(text.size());
  if (!TargetRetraceWait && first >= 0 && first + count * 2 <= static_cast<int32_t>(pc::video_memory::Size)) {
    // Every cell inside video memory, nothing to wait for: the cells go in as StoreCell
    // stores them, without a call a cell.
    pc::memory::write_text_cells(TargetSegment, static_cast<uint16_t>(first), text.data(), attribute,
                                 static_cast<uint16_t>(count));
    return;
  }
  const int32_t begin = first < 0 ? std::min(-first / 2, count) : 0;
  const int32_t end = std::clamp((static_cast<int32_t>(pc::video_memory::Size) - first) / 2, begin, count);
  if (TargetRetraceWait) {
    for (int32_t i = begin; i < end; ++i)
      StoreCell(TargetSegment, static_cast<uint16_t>(first + i * 2), static_cast<uint8_t>(text[static_cast<size_t>(i)]),
                attribute, true);
    return;
  }
  // Nothing to wait for: the cells go in as StoreCell stores them, without a call a cell.
  if (begin < end) {
    pc::memory::write_text_cells(TargetSegment, static_cast<uint16_t>(first + begin * 2), text.data() + begin,
                                 attribute, static_cast<uint16_t>(end - begin));
  }
}

void PutText(uint8_t column, uint8_t row, uint8_t fg, uint8_t bg, std::string_view text) {
  PutCells(column, row, ComposeAttribute(fg, bg), CutToRow(text));
}

void PutTextCentred(uint8_t row, uint8_t fg, uint8_t bg, std::string_view text) {
  const std::string_view shown = CutToRow(text);
  // A full 80-character row has no centred start; it fills the row from column 1.
  int start = CentreColumn - static_cast<int>(shown.size() / 2);
  if (start < 1) start = 1;
  PutCells(static_cast<uint8_t>(start), row, ComposeAttribute(fg, bg), shown);
}

void PutTextInSpan(uint8_t left, uint8_t right, uint8_t row, uint8_t fg, uint8_t bg, std::string_view text) {
  const std::string_view shown = CutToRow(text);
  const int length = static_cast<int>(shown.size());
  const int width = int{right} - int{left} + 1;
  if (length >= width) {
    PutText(left, row, fg, bg, shown);
    return;
  }
  PutCells(static_cast<uint8_t>(left + (width - length) / 2), row, ComposeAttribute(fg, bg), shown);
}

void ClearBlock(uint8_t left, uint8_t top, uint8_t right, uint8_t bottom, uint8_t fg, uint8_t bg) {
  if (right > RightmostColumn) right = RightmostColumn;
  const PString blanks = RepeatChar(static_cast<uint8_t>(right - left + 1), Blank);
  for (int row = top; row <= bottom; ++row) PutText(left, static_cast<uint8_t>(row), fg, bg, blanks);
}

void ClearRow(uint8_t row, uint8_t fg, uint8_t bg) {
  PutCells(1, row, ComposeAttribute(fg, bg), PString(LongestText, Blank));
}

void DrawFrame(uint8_t left, uint8_t top, uint8_t right, uint8_t bottom, uint8_t fg, uint8_t bg, uint16_t style) {
  const FrameCharacters frame = FrameFor(style);
  const uint8_t attribute = ComposeAttribute(fg, bg);
  const PString across = RepeatChar(static_cast<uint8_t>(right - left - 1), frame.horizontal);
  const uint8_t inner = static_cast<uint8_t>(left + 1);
  PutCells(left, top, attribute, PString(1, frame.topLeft));
  PutCells(inner, top, attribute, across);
  PutCells(right, top, attribute, PString(1, frame.topRight));
  for (int row = top + 1; row <= bottom - 1; ++row) {
    PutCells(left, static_cast<uint8_t>(row), attribute, PString(1, frame.vertical));
    PutCells(right, static_cast<uint8_t>(row), attribute, PString(1, frame.vertical));
  }
  PutCells(left, bottom, attribute, PString(1, frame.bottomLeft));
  PutCells(inner, bottom, attribute, across);
  PutCells(right, bottom, attribute, PString(1, frame.bottomRight));
}

void DrawPanel(uint8_t left, uint8_t top, uint8_t right, uint8_t bottom, uint8_t fg, uint8_t bg, uint16_t style) {
  DrawFrame(left, top, right, bottom, fg, bg, style);
  ClearBlock(static_cast<uint8_t>(left + 1), static_cast<uint8_t>(top + 1), static_cast<uint8_t>(right - 1),
             static_cast<uint8_t>(bottom - 1), fg, bg);
}

void StartScreenWriting() {
  RowStride = pc::memory::read_word(pc::bda::Segment, pc::bda::Columns);
  TargetSegment = Video.Segment;
  TargetRetraceWait = Video.RetraceWait;
}

}  // namespace vnl
