// The results panel between banner and status row, its colour-marked lines, and the error
// log VNL.LOG.
#pragma once
#include <cstdint>
#include <vector>

#include "driver/screen_layout.h"
#include "screen/screen_geometry.h"
#include "screen/text_colours.h"
#include "textutil/text_utilities.h"

namespace vnl {

enum class Outcome : uint8_t { Commented, Failed };

// The slots grow with Capacity, so every screen height has a slot for each panel row. They
// form a ring: a scroll moves First on instead of every line up.
struct ResultsPanel {
  // The panel shows Capacity + 1 lines; the settings set it from the screen's height.
  uint8_t Capacity = StandardRows - layout::RowsBesidePanel;
  std::vector<PString> Lines;  // slot (First + i) mod (Capacity + 1) drawn on row 5 + i
  size_t First = 0;            // the slot on the panel's top row
};

struct MarkColour {
  uint8_t Foreground = colour::LightGrey;
  uint8_t Background = colour::Black;
};

extern ResultsPanel Panel;
extern MarkColour MarkColours[8];
// The log this run wrote a line to, for the summary's "See"; empty while none was written.
extern PString LogWrittenTo;

// Capacity + 1 empty slots.
void SetPanelCapacity(uint8_t capacity);
void AddResult(Outcome outcome);
void AddSummaryLine();
void RedrawPanel();
// The panel is about to be cleared (a fatal stop): its lines, as shown, are kept as lines
// that scrolled out are, so the text written at exit still holds every result line.
void KeepPanelLines();
void LogFailure(const PString& archiveName);
// A log line that could not be written: once a run, standard error names the log and why.
void LogUnwritable(const PString& path, const char* reason);
void WriteMarked(uint8_t column, uint8_t row, char marker, const PString& text);
void SetMarkColour(uint8_t entry, uint8_t foreground, uint8_t background);

// The texts behind AddResult, AddSummaryLine and LogFailure.
PString ResultLine(Outcome outcome, const PString& archiveName);
PString SummaryLine();
PString LogLine(const PString& archiveName);
// The failed archive's line on standard error: its path, ": " and why it was left alone.
PString ErrorLine(const PString& archiveName);

}  // namespace vnl
