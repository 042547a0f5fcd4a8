// Screen geometry, adapter detection, cursor shape and position, keyboard polling.
#pragma once
#include <cstdint>

namespace vnl {

// The PC text screen this program draws for: 80 columns, and 25 rows unless the adapter
// shows more.
constexpr uint8_t StandardColumns = 80;
constexpr uint8_t StandardRows = 25;

struct ScreenGeometry {
  uint8_t Columns = StandardColumns;
  uint8_t Rows = StandardRows;
};

struct VideoInfo {
  uint16_t Segment = 0xB800;
  bool RetraceWait = false;
};

enum class AdapterClass : uint8_t { Monochrome = 0, Cga = 1, Mcga = 2, Ega = 3, Vga = 4, Pga = 5 };

struct AdapterInfo {
  AdapterClass Class = AdapterClass::Cga;
  uint8_t Rows = 25;
  uint8_t LastRow = 24;
  bool Font8x8 = false;
};

enum class HerculesKind : uint8_t { None = 0, Hercules = 1, HerculesPlus = 2, InColor = 3 };

constexpr uint16_t HiddenCursorShape = 0x2000;

extern ScreenGeometry Geometry;  // filled once at start-up
extern VideoInfo Video;          // filled once at start-up

ScreenGeometry ReadScreenGeometry();
VideoInfo DetectVideo();
bool HasEgaOrVga();
AdapterInfo DetectAdapter(uint8_t mode, uint8_t columns);
HerculesKind DetectHercules(AdapterClass adapterClass);
uint16_t ReadCursorShape();
void HideCursor();
void SetCursorShape(uint16_t shape);
void SetCursorLines(uint8_t start, uint8_t end);
void PlaceCursor(uint8_t column, uint8_t row);
void ClearScreen();
bool KeyWaiting();
uint16_t ReadBiosKey();

// Start-up step: DetectVideo and ReadScreenGeometry into Video and Geometry.
void StartScreenGeometry();

}  // namespace vnl
