// The terminal mirror: changed cells only, cursor moves, SGR runs, colours and cursor.
#include "pc/host/screen_mirror.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
using host::terminal::ColourDepth;
using host::terminal::CursorLook;
using host::terminal::Picture;
using host::terminal::ScreenMirror;

constexpr uint8_t Grey = 0x07;

// A PC screen of rows x 80 blank grey cells, and the mirror looking at it.
struct Screen {
  explicit Screen(int rows = 25) : rows(rows), cells(static_cast<size_t>(rows) * 80 * 2) {
    for (size_t i = 0; i < cells.size(); i += 2) {
      cells[i] = ' ';
      cells[i + 1] = Grey;
    }
  }
  void put(int row, int column, std::string_view text, uint8_t attribute = Grey) {
    for (size_t i = 0; i < text.size(); ++i) {
      const size_t cell = static_cast<size_t>(row) * 80 + column + i;
      cells[cell * 2] = static_cast<uint8_t>(text[i]);
      cells[cell * 2 + 1] = attribute;
    }
  }
  // By default the cursor is off the screen, so a frame ends without moving it.
  Picture picture(CursorLook cursor = CursorLook::Hidden, int row = -1, int column = -1) const {
    return Picture{cells.data(), rows, row, column, cursor};
  }
  int rows;
  std::vector<uint8_t> cells;
};

// Mirror and screen after a first full frame, so a test sees only what it changes.
struct Drawn {
  explicit Drawn(ColourDepth depth = ColourDepth::Ansi16) : mirror(depth) {
    mirror.set_terminal_size(25, 80);
    mirror.render(screen.picture());
  }
  Screen screen;
  ScreenMirror mirror;
};

size_t count(const std::string& haystack, const std::string& needle) {
  size_t found = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++found;
  return found;
}

TEST(ScreenMirror, FirstFrameDrawsEveryCellWithOneColourSelection) {
  Screen screen;
  ScreenMirror mirror;
  mirror.set_terminal_size(25, 80);
  const std::string out = mirror.render(screen.picture());
  EXPECT_EQ(count(out, " "), 25u * 80u);
  EXPECT_EQ(count(out, "\x1b[25;37;40m"), 1u);  // blink off, grey on black, once for the run
  EXPECT_EQ(count(out, "m"), 2u);               // and the reset before the terminal is cleared
}

// Whatever the terminal showed, beside, below or wrapped: every row erased whole (the
// wrap mark with it) in the terminal's own colours, without a clear that some terminals
// copy into their scrollback; the old screen is scrolled out first only when asked.
TEST(ScreenMirror, FirstFrameClearsTheWholeTerminalAndMayScrollItsOldScreenOut) {
  const std::string reset = "\x1b[0m";
  const std::string erase = "\x1b[1;1H\x1b[2K\x1b[2;1H\x1b[J";
  const auto starts_with = [](const std::string& out, const std::string& prefix) {
    return out.substr(0, prefix.size()) == prefix;
  };
  Screen screen;
  ScreenMirror mirror;
  mirror.set_terminal_size(50, 120);
  EXPECT_TRUE(starts_with(mirror.render(screen.picture()), reset + erase));
  mirror.forget();  // a resize: cleared again, not scrolled out
  EXPECT_TRUE(starts_with(mirror.render(screen.picture()), reset + erase));

  ScreenMirror taking_over;
  taking_over.set_terminal_size(3, 80);
  taking_over.scroll_out_old_screen();
  // A line end for each terminal row, from wherever the shell left the cursor.
  EXPECT_TRUE(starts_with(taking_over.render(Screen(3).picture()), reset + "\r\n\r\n\r\n" + erase));
  taking_over.forget();
  EXPECT_TRUE(starts_with(taking_over.render(Screen(3).picture()), reset + erase));
}

TEST(ScreenMirror, LeavingEndsTheLineBelowTheCursorOrBelowThePicture) {
  Drawn drawn;
  drawn.mirror.render(drawn.screen.picture(CursorLook::Underline, 23, 0));
  EXPECT_EQ(drawn.mirror.leave(drawn.screen.picture(CursorLook::Underline, 23, 0)), "\r\n");
  // A cursor the terminal cannot show: the line end comes below the picture's last row.
  EXPECT_EQ(drawn.mirror.leave(drawn.screen.picture(CursorLook::Underline, 40, 0)), "\x1b[25;1H\r\n");
}

TEST(ScreenMirror, LeavingGoesBelowThePictureWhenTheRowBelowTheCursorShowsText) {
  Drawn drawn;
  drawn.screen.put(6, 0, "a result line");
  drawn.mirror.render(drawn.screen.picture(CursorLook::Hidden, 5, 0));
  // A Ctrl-Break acted on high in the panel: the prompt must not cover row 7's text.
  EXPECT_EQ(drawn.mirror.leave(drawn.screen.picture(CursorLook::Hidden, 5, 0)), "\x1b[25;1H\r\n");
  drawn.mirror.render(drawn.screen.picture(CursorLook::Hidden, 6, 0));
  EXPECT_EQ(drawn.mirror.leave(drawn.screen.picture(CursorLook::Hidden, 6, 0)), "\r\n") << "row 8 is blank";
}

TEST(ScreenMirror, AnUnchangedScreenSendsNothing) {
  Drawn drawn;
  EXPECT_EQ(drawn.mirror.render(drawn.screen.picture()), "");
}

TEST(ScreenMirror, SendsOnlyTheChangedCellsWithCursorMoves) {
  Drawn drawn;
  drawn.screen.put(4, 10, "AB");
  drawn.screen.put(4, 20, "C");
  drawn.screen.put(9, 0, "D");
  // Absolute move to a new row, a column move within it, then absolute again.
  EXPECT_EQ(drawn.mirror.render(drawn.screen.picture()), "\x1b[5;11HAB\x1b[21GC\x1b[10;1HD");
}

TEST(ScreenMirror, ColourSelectionSendsOnlyWhatChangedSinceTheLastCell) {
  Drawn drawn;
  drawn.screen.put(0, 0, "ab", 0x1E);  // yellow on blue
  drawn.screen.put(0, 2, "cd", 0x1F);  // white on blue: foreground only
  drawn.screen.put(0, 4, "ef", 0x4F);  // white on red: background only
  drawn.screen.put(0, 6, "gh", 0xCF);  // blinking: blink only
  EXPECT_EQ(drawn.mirror.render(drawn.screen.picture()), "\x1b[1;1H\x1b[93;44mab\x1b[97mcd\x1b[41mef\x1b[5mgh");
}

TEST(ScreenMirror, PcColoursMapToAnsiColours) {
  // PC order: black blue green cyan red magenta brown grey, then the bright ones.
  const int foreground[16] = {30, 34, 32, 36, 31, 35, 33, 37, 90, 94, 92, 96, 91, 95, 93, 97};
  const int background[8] = {40, 44, 42, 46, 41, 45, 43, 47};
  for (int colour = 0; colour < 16; ++colour) {
    if (colour == 7) continue;  // the screen is grey already
    Drawn drawn;
    drawn.screen.put(0, 0, "x", static_cast<uint8_t>(colour));
    EXPECT_EQ(drawn.mirror.render(drawn.screen.picture()), "\x1b[1;1H\x1b[" + std::to_string(foreground[colour]) + "mx")
        << "foreground " << colour;
  }
  for (int colour = 1; colour < 8; ++colour) {
    Drawn drawn;
    drawn.screen.put(0, 0, "x", static_cast<uint8_t>(colour << 4 | Grey));
    EXPECT_EQ(drawn.mirror.render(drawn.screen.picture()), "\x1b[1;1H\x1b[" + std::to_string(background[colour]) + "mx")
        << "background " << colour;
  }
}

TEST(ScreenMirror, TrueColourSendsTheVgaPalette) {
  Drawn drawn(ColourDepth::TrueColour);
  drawn.screen.put(0, 0, "b", 0x16);  // brown on blue
  drawn.screen.put(0, 1, "y", 0x1E);  // yellow on blue
  EXPECT_EQ(drawn.mirror.render(drawn.screen.picture()),
            "\x1b[1;1H\x1b[38;2;170;85;0;48;2;0;0;170mb\x1b[38;2;255;255;85my");
}

TEST(ScreenMirror, CodePageGlyphsAreSentAsUtf8) {
  Drawn drawn;
  drawn.screen.put(0, 0, std::string_view("\xC9\xCD\x01\x00", 4));  // 00h shows as a blank
  EXPECT_EQ(drawn.mirror.render(drawn.screen.picture()), "\x1b[1;1H\u2554\u2550\u263A ");
}

TEST(ScreenMirror, CellsBeyondTheTerminalAreNotDrawn) {
  Screen screen(50);
  ScreenMirror mirror;
  mirror.set_terminal_size(24, 40);
  const std::string out = mirror.render(screen.picture());
  EXPECT_EQ(count(out, " "), 24u * 40u);
  screen.put(30, 0, "hidden row");
  screen.put(0, 60, "hidden column");
  EXPECT_EQ(mirror.render(screen.picture()), "");
}

TEST(ScreenMirror, AfterTheTerminalsLastColumnTheNextCellIsPlacedAbsolutely) {
  Drawn drawn;
  drawn.screen.put(3, 79, "E");
  drawn.screen.put(4, 0, "F");
  EXPECT_EQ(drawn.mirror.render(drawn.screen.picture()), "\x1b[4;80HE\x1b[5;1HF");
}

TEST(ScreenMirror, ForgettingRedrawsEverything) {
  Drawn drawn;
  drawn.mirror.forget();
  EXPECT_EQ(count(drawn.mirror.render(drawn.screen.picture()), " "), 25u * 80u);
}

TEST(ScreenMirror, CursorIsShownAsTheProgramShapedAndPlacedIt) {
  Drawn drawn;  // hidden cursor at the top left after the first frame
  EXPECT_EQ(drawn.mirror.render(drawn.screen.picture(CursorLook::Underline, 24, 0)), "\x1b[25;1H\x1b[3 q\x1b[?25h");
  EXPECT_EQ(drawn.mirror.render(drawn.screen.picture(CursorLook::Block, 24, 0)), "\x1b[1 q");
  EXPECT_EQ(drawn.mirror.render(drawn.screen.picture(CursorLook::Hidden, 10, 5)), "\x1b[?25l\x1b[11;6H");
  // A cursor beyond the screen is not shown.
  EXPECT_EQ(drawn.mirror.render(drawn.screen.picture(CursorLook::Block, 30, 5)), "");
}

TEST(ScreenMirror, CursorReturnsToItsPlaceAfterTheCellsAreDrawn) {
  Drawn drawn;
  drawn.mirror.render(drawn.screen.picture(CursorLook::Underline, 2, 3));
  drawn.screen.put(0, 0, "Z");
  EXPECT_EQ(drawn.mirror.render(drawn.screen.picture(CursorLook::Underline, 2, 3)), "\x1b[1;1HZ\x1b[3;4H");
}

TEST(CursorLook, ShapeRegistersGiveHiddenBlockOrUnderline) {
  struct Case {
    uint16_t shape;
    CursorLook look;
  };
  const Case cases[] = {
      {0x2000, CursorLook::Hidden},    {0x2607, CursorLook::Hidden},    {0x0607, CursorLook::Underline},
      {0x0507, CursorLook::Underline}, {0x0007, CursorLook::Block},     {0x0307, CursorLook::Block},
      {0x0B0C, CursorLook::Underline}, {0x0C0D, CursorLook::Underline}, {0x000D, CursorLook::Block},
      {0x0D0E, CursorLook::Underline}, {0x010F, CursorLook::Block},     {0x0701, CursorLook::Block},
  };
  for (const Case& c : cases) EXPECT_EQ(host::terminal::cursor_look(c.shape), c.look) << std::hex << c.shape;
}

TEST(FramePacer, AtMostOneFramePerSixtiethOfASecond) {
  host::terminal::FramePacer pacer;
  EXPECT_TRUE(pacer.due(5));
  pacer.drawn(1'000'000'000);
  EXPECT_FALSE(pacer.due(1'000'000'000));
  EXPECT_FALSE(pacer.due(1'016'000'000));
  EXPECT_TRUE(pacer.due(1'016'666'667));
}

}  // namespace
