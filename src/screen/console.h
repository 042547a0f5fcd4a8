// The console behind the standard output: colours, window, wrapping, scrolling, Ctrl-Break
// handling and the video state kept for the runtime-error exit.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

#include "screen/screen_geometry.h"

namespace vnl {

struct ConsoleState {
  uint8_t CurrentAttribute = 0x07;
  uint8_t WindowLeft = 0, WindowTop = 0, WindowRight = 79, WindowBottom = 24;
  uint16_t ModeWord = 3;
  uint8_t ScreenColumns = 80;
  uint8_t ActivePage = 0;
  uint16_t VideoSegment = 0xB800;
  bool TextModeDirect = true;
  bool UseDirectVideo = true;
  bool ConsoleRetraceWait = false;
  bool QuietCgaMachine = false;
  AdapterInfo Adapter;
  HerculesKind HerculesCard = HerculesKind::None;
  bool BreakChecking = false;
  volatile bool BreakPending = false;
  uint8_t SavedDosBreak = 0;
};

struct SavedVideoState {
  uint16_t SavedMode = 3;
  uint8_t SavedCursorStart = 6;
  uint8_t SavedCursorEnd = 7;
};

extern ConsoleState Console;
extern SavedVideoState SavedVideo;

void ConsoleBaseStartup();
void SaveVideoState();
void ConsoleTakeover();
void SetForeground(uint8_t colour);
void SetBackground(uint8_t colour);
// The attribute SetForeground(foreground) and then SetBackground(background) leave,
// whatever attribute was current before.
uint8_t ColourAttribute(uint8_t foreground, uint8_t background);
void MoveTo(uint8_t column, uint8_t row);
uint8_t CursorColumn();
uint8_t CursorRow();
void ClearConsoleWindow();
void SetVideoMode(uint16_t modeWord);
void ConsoleWrite(std::string_view characters);

struct ConsoleCell {
  char character;
  uint8_t attribute;
};
// A marked text written from window column and row on: its markers are no cells, the text
// before the first one has attributes[0], and each marker switches to the next attribute,
// the last one then kept. Video memory, the cursor and the CRT controller are left as MoveTo
// there, ConsoleWrite of each run of one attribute and MoveTo back to the cursor would leave
// them, with a single placing of the cursor. Only where that is the same picture: direct
// video without the CGA's retrace wait, no Ctrl-Break waiting to be acted on, the cursor
// inside the window, no control character, every cell in the row, and no cell in the right
// column of the bottom row (the wrap there scrolls). False, and nothing written, otherwise.
bool WriteMarkedKeepingCursor(uint8_t column, uint8_t row, std::string_view text, char marker,
                              std::span<const uint8_t> attributes);
void BreakCheck();
// True when a Ctrl-Break waits for the next console output to act on it, one the machine
// has not delivered yet included.
bool BreakWaiting();
void RestoreVideoState();
void SetNormalCursor();
void ConsoleExit();

}  // namespace vnl
