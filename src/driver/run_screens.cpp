// The three pictures of a run: the banner at the start, the help screen, and the closing
// screen after the batch.
#include "driver/run_screens.h"

#include <algorithm>

#include "driver/progress_marker.h"
#include "driver/results_panel.h"
#include "driver/screen_layout.h"
#include "pc/runtime.h"
#include "run/run_records.h"
#include "screen/screen_geometry.h"
#include "screen/screen_writing.h"
#include "screen/text_colours.h"

namespace vnl {

namespace {

using namespace colour;
using namespace layout;

constexpr uint8_t BannerFrameStyle = 4;     // double horizontal, single vertical lines
constexpr uint8_t BannerForeground = Blue;  // the frame

constexpr uint8_t BarColumn = 30;
constexpr uint8_t BarLength = 20;
constexpr uint8_t BarForeground = Green;
constexpr uint8_t MarkerForeground = LightRed;
constexpr char BarCharacter = '\xFE';  // small square

constexpr uint8_t BlinkingCyan = Blinking | Cyan;

constexpr uint8_t DoneFromRight = 6;  // "Done!" starts this many columns left of the last
constexpr uint8_t HelpCursorRow = 17;

struct PlacedText {
  uint8_t Column, Row, Foreground;
  const char* Text;
};

constexpr PlacedText HelpLines[] = {
    {1, 6, White, "USAGE:  VNL [/C /L /O /S /CFG=<filename>"},
    {9, 6, Yellow, "VNL [/C /L /O /S /CFG=<filename>"},
    {1, 8, White, "        /C sets ZIP files to the current date."},
    {1, 9, White, "        /L sets ZIP files to the date of the latest member file in the ZIP."},
    {1, 10, White, "        /O keeps the original file date on the ZIP."},
    {1, 11, White, "        /S strips the comment from a ZIP."},
    {1, 12, White, "        /CFG=<filename> can be used to point to an alternate configuration"},
    {1, 13, White, "           file."},
};

}  // namespace

void DrawBanner() {
  ClearScreen();
  DrawPanel(1, 1, Geometry.Columns, BannerBottom, BannerForeground, BannerBackground, BannerFrameStyle);
  PutTextInSpan(1, 40, TitleRow, White, BannerBackground, "Varnelle");
  PutTextInSpan(40, 80, TitleRow, Yellow, BannerBackground, "VNL.EXE v1.0");
  delete Progress;
  Progress = new ProgressMarker(BarColumn, BarRow, BarLength, BarForeground, BannerBackground, MarkerForeground,
                                BarCharacter, BarCharacter);
  PutText(1, Geometry.Rows, BlinkingCyan, LightGrey, Center("Checking . . . . ", Geometry.Columns));
  PutText(1, Geometry.Rows, Black, LightGrey, "Press ESC to Quit");
}

void ShowHelp(uint16_t exitCode) {
  ClearBlock(1, PanelTop, Geometry.Columns, Geometry.Rows, White, Black);
  PutTextCentred(BarRow, LightCyan, BannerBackground, "[ Command Line Help ]");
  SetCursorShape(SavedCursorShape);
  for (const PlacedText& line : HelpLines) PutText(line.Column, line.Row, line.Foreground, Black, line.Text);
  // A screen too short for the cursor's row keeps it on its last: the shell's prompt then
  // comes below, without scrolling the banner away.
  PlaceCursor(1, std::min<uint8_t>(HelpCursorRow, Geometry.Rows));
  pc::runtime::halt(exitCode);
}

void ShowSummary() {
  if (!Settings.StripMode) {
    pc::runtime::free_mem(Comment.Data);
    Comment.Data = nullptr;
  }
  SetCursorShape(SavedCursorShape);
  PutText(static_cast<uint8_t>(Geometry.Columns - DoneFromRight), BarRow, LightGreen, BannerBackground, "Done!");
  ClearRow(Geometry.Rows, LightGrey, Black);
  PutTextCentred(BarRow, Black, BannerBackground, CountToStr(Counters.FilesProcessed) + " Files were processed");
  AddSummaryLine();
  PlaceCursor(1, static_cast<uint8_t>(Geometry.Rows - 1));
  delete Progress;
  Progress = nullptr;
}

}  // namespace vnl
