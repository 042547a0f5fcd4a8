// Writing character and attribute cells straight into text video memory: placed, centred
// and spanned texts, cleared blocks and rows, frames and panels. Never moves the cursor.
#pragma once
#include <cstdint>
#include <string_view>

#include "textutil/text_utilities.h"

namespace vnl {

uint8_t ComposeAttribute(uint8_t fg, uint8_t bg);
PString RepeatChar(uint8_t count, char character);
void PutCells(uint8_t column, uint8_t row, uint8_t attribute, std::string_view text);
void PutText(uint8_t column, uint8_t row, uint8_t fg, uint8_t bg, std::string_view text);
void PutTextCentred(uint8_t row, uint8_t fg, uint8_t bg, std::string_view text);
void PutTextInSpan(uint8_t left, uint8_t right, uint8_t row, uint8_t fg, uint8_t bg, std::string_view text);
void ClearBlock(uint8_t left, uint8_t top, uint8_t right, uint8_t bottom, uint8_t fg, uint8_t bg);
void ClearRow(uint8_t row, uint8_t fg, uint8_t bg);
void DrawFrame(uint8_t left, uint8_t top, uint8_t right, uint8_t bottom, uint8_t fg, uint8_t bg, uint16_t style);
void DrawPanel(uint8_t left, uint8_t top, uint8_t right, uint8_t bottom, uint8_t fg, uint8_t bg, uint16_t style);

// Start-up step (last of all): RowStride from the data area, the video target from Video.
void StartScreenWriting();

}  // namespace vnl
