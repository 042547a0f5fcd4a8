// The video BIOS of the virtual PC: power-on state, modes, cursor, scrolling, cells,
// teletype and the EGA/VGA calls, as the data area, video memory and CRT controller show.
#include <gtest/gtest.h>

#include "machine_profiles.h"
#include "pc/bios_video.h"
#include "pc/memory.h"
#include "pc/ports.h"
#include "test_machine.h"

namespace {

namespace video = pc::bios::video;
using pc::memory::read_byte;
using pc::memory::read_word;

// Calls the video BIOS of the virtual PC and checks the effects from outside: in the data area at
// segment 40, in the character and attribute bytes of text memory, and in the CRT controller's
// cursor registers. Each case starts with PowerOn and a profile, which gives a fresh screen and
// decides how the adapter calls are answered. The cell helpers count rows and columns from 0 and
// assume 80 columns of two bytes each, so they do not fit the 40-column mode.
uint8_t CharAt(uint16_t segment, int row, int column) {
  return read_byte(segment, static_cast<uint16_t>((row * 80 + column) * 2));
}
// The attribute is the odd byte after the character: row 3, column 10 is cell 250, so its
// attribute is at offset 501.
uint8_t AttrAt(uint16_t segment, int row, int column) {
  return read_byte(segment, static_cast<uint16_t>((row * 80 + column) * 2 + 1));
}

// Writes straight into colour text memory without a BIOS call, so the cursor stays where it is.
// Text that passes column 79 runs on into the next row.
void WriteText(int row, int column, const char* text, uint8_t attribute = 0x07) {
  for (int i = 0; text[i] != '\0'; ++i) {
    const uint16_t offset = static_cast<uint16_t>((row * 80 + column + i) * 2);
    pc::memory::write_byte(0xB800, offset, static_cast<uint8_t>(text[i]));
    pc::memory::write_byte(0xB800, static_cast<uint16_t>(offset + 1), attribute);
  }
}

// The last three fields are what the machine must show after power-on with the profile; they
// differ between colour and monochrome.
struct PowerOnCase {
  const char* name;
  pc::MachineProfile profile;
  uint8_t mode;
  uint16_t crtcPort;
  uint16_t segment;
};

TEST(PowerOnVideo, DataAreaFollowsTheProfile) {
  const PowerOnCase cases[] = {
      {"VGA", vnltest::VgaProfile(), 3, 0x3D4, 0xB800},
      {"VGA 50 rows", vnltest::VgaProfile(50), 3, 0x3D4, 0xB800},
      {"CGA", vnltest::CgaProfile(), 3, 0x3D4, 0xB800},
      {"MDA", vnltest::MonochromeProfile(), 7, 0x3B4, 0xB000},
  };
  for (const PowerOnCase& c : cases) {
    SCOPED_TRACE(c.name);
    vnltest::PowerOn(c.profile);
    EXPECT_EQ(read_byte(0x40, pc::bda::VideoMode), c.mode);
    EXPECT_EQ(read_word(0x40, pc::bda::Columns), 80);
    EXPECT_EQ(read_word(0x40, pc::bda::CrtcPort), c.crtcPort);
    EXPECT_EQ(read_byte(0x40, pc::bda::RowsMinusOne), c.profile.row_byte);
    EXPECT_EQ(read_word(0x40, pc::bda::CursorShape), c.profile.cursor_shape);
    EXPECT_EQ(read_word(0x40, pc::bda::CursorPositions), 0);
    EXPECT_EQ(read_word(0x40, pc::bda::PageOffset), 0);
    // 80 columns by 25 rows by 2 bytes is 4000, the least that a page can take.
    EXPECT_GE(read_word(0x40, pc::bda::PageSize), 4000);
    EXPECT_EQ(pc::ports::crtc_cursor_shape(), c.profile.cursor_shape);
    EXPECT_EQ(pc::ports::crtc_cursor_location(), 0);
    // The last column of the first and the last row stands for the whole screen being blanked.
    for (int row : {0, 24}) {
      EXPECT_EQ(CharAt(c.segment, row, 79), 0x20);
      EXPECT_EQ(AttrAt(c.segment, row, 79), 0x07);
    }
    EXPECT_EQ(video::equipment_list(), c.profile.equipment_word);
  }
}

TEST(SetMode, SwitchesBetweenColourAndMonochromeText) {
  // Starts with 50 rows and, below, a cursor away from the corner, so that the mode set's return
  // to 25 rows and to position 0 can be seen.
  vnltest::PowerOn(vnltest::VgaProfile(50));
  WriteText(0, 0, "old");
  video::set_cursor_position(0, 5, 5);
  video::set_mode(7);
  EXPECT_EQ(video::get_mode().mode, 7);
  EXPECT_EQ(video::get_mode().columns, 80);
  EXPECT_EQ(read_word(0x40, pc::bda::CrtcPort), 0x3B4);
  EXPECT_EQ(read_word(0x40, pc::bda::CursorShape), 0x0B0C);
  EXPECT_EQ(read_word(0x40, pc::bda::CursorPositions), 0);
  EXPECT_EQ(read_byte(0x40, pc::bda::RowsMinusOne), 24) << "a mode set gives 25 rows";
  EXPECT_EQ(CharAt(0xB000, 0, 0), 0x20);

  video::set_mode(1);
  EXPECT_EQ(video::get_mode().columns, 40);
  video::set_mode(3);
  EXPECT_EQ(video::get_mode().columns, 80);
  EXPECT_EQ(read_word(0x40, pc::bda::CrtcPort), 0x3D4);
  EXPECT_EQ(read_word(0x40, pc::bda::CursorShape), 0x0607);
  // The "old" written before the first mode change must be gone once mode 3 is set again.
  EXPECT_EQ(CharAt(0xB800, 0, 0), 0x20);
}

TEST(SetMode, BitSevenKeepsVideoMemory) {
  vnltest::PowerOn(vnltest::VgaProfile());
  WriteText(3, 3, "kept");
  // 0x83 is mode 3 with bit 7 set; the bit only asks for memory to be kept and does not show in
  // the mode read back.
  video::set_mode(0x83);
  EXPECT_EQ(CharAt(0xB800, 3, 3), 'k');
  EXPECT_EQ(video::get_mode().mode, 3);
}

TEST(SetMode, CgaBiosLeavesTheRowByteAlone) {
  vnltest::PowerOn(vnltest::CgaProfile());
  video::set_mode(3);
  // The profile's 0 stays, where the VGA case above gets 24 from a mode set.
  EXPECT_EQ(read_byte(0x40, pc::bda::RowsMinusOne), 0);
}

TEST(Cursor, ShapeAndPositionReachDataAreaAndCrtc) {
  vnltest::PowerOn(vnltest::VgaProfile());
  // Bit 5 of the start line, the high byte, turns the cursor off.
  video::set_cursor_shape(0x2000);
  EXPECT_EQ(read_word(0x40, pc::bda::CursorShape), 0x2000);
  EXPECT_EQ(pc::ports::crtc_cursor_shape(), 0x2000);
  video::set_cursor_position(0, 24, 79);
  // The data area packs the row into the high byte and the column into the low one, giving 6223;
  // the CRT controller counts cells, 24 * 80 + 79 = 1999.
  EXPECT_EQ(read_word(0x40, pc::bda::CursorPositions), 24 * 256 + 79);
  EXPECT_EQ(pc::ports::crtc_cursor_location(), 24 * 80 + 79);
  const video::CursorState cursor = video::get_cursor(0);
  EXPECT_EQ(cursor.row, 24);
  EXPECT_EQ(cursor.column, 79);
  EXPECT_EQ(cursor.shape, 0x2000);
}

TEST(Cursor, InactivePageKeepsTheHardwareCursor) {
  vnltest::PowerOn(vnltest::VgaProfile());
  video::set_cursor_position(0, 2, 3);
  video::set_cursor_position(1, 9, 9);
  // Each page has its own position word, so page 1 lies two bytes further on. The hardware cursor
  // stays at cell 163, that of page 0.
  EXPECT_EQ(read_word(0x40, pc::bda::CursorPositions + 2), 9 * 256 + 9);
  EXPECT_EQ(pc::ports::crtc_cursor_location(), 2 * 80 + 3);
}

TEST(Cursor, BiosThatKeepsItsOwnCursorDisagreesWithTheDataArea) {
  pc::MachineProfile profile = vnltest::VgaProfile();
  profile.bios_cursor_in_data_area = false;
  vnltest::PowerOn(profile);
  video::set_cursor_position(0, 4, 7);
  const video::CursorState cursor = video::get_cursor(0);
  EXPECT_EQ(cursor.row, 4);
  EXPECT_EQ(cursor.column, 7);
  // get_cursor gives the right place while the data area does not, so code that reads the position
  // word directly would go wrong on such a BIOS.
  EXPECT_NE(read_word(0x40, pc::bda::CursorPositions), 4 * 256 + 7);
  EXPECT_NE(read_word(0x40, pc::bda::CursorPositions), 0) << "differs already at power-on";
  EXPECT_EQ(pc::ports::crtc_cursor_location(), 4 * 80 + 7);
}

TEST(ScrollUp, MovesTheWindowAndFillsWithTheAttribute) {
  vnltest::PowerOn(vnltest::VgaProfile());
  WriteText(2, 10, "first");
  WriteText(3, 10, "second");
  WriteText(2, 0, "outside");
  // One line, fill attribute 1E, window from row 2, column 10 to row 3, column 20. Row 3 moves to
  // row 2 and the freed row 3 is filled.
  video::scroll_up(1, 0x1E, 2, 10, 3, 20);
  EXPECT_EQ(CharAt(0xB800, 2, 10), 's');
  EXPECT_EQ(CharAt(0xB800, 3, 10), 0x20);
  EXPECT_EQ(AttrAt(0xB800, 3, 10), 0x1E);
  EXPECT_EQ(AttrAt(0xB800, 3, 21), 0x07) << "right of the window";
  EXPECT_EQ(CharAt(0xB800, 2, 0), 'o') << "left of the window";
}

TEST(ScrollUp, ZeroLinesOrMoreThanTheWindowBlanksIt) {
  // 0 asks for a blank window, 25 is exactly its height and 200 is far beyond it; all three must
  // end the same way.
  for (uint8_t lines : {0, 25, 200}) {
    vnltest::PowerOn(vnltest::VgaProfile());
    WriteText(0, 0, "top");
    WriteText(24, 79, "z");
    video::scroll_up(lines, 0x4F, 0, 0, 24, 79);
    EXPECT_EQ(CharAt(0xB800, 0, 0), 0x20);
    EXPECT_EQ(AttrAt(0xB800, 0, 0), 0x4F);
    EXPECT_EQ(CharAt(0xB800, 24, 79), 0x20);
    EXPECT_EQ(AttrAt(0xB800, 24, 79), 0x4F);
  }
}

// Whole rows move up as one block: the same cells as a move row by row, and the rows
// outside the window untouched.
TEST(ScrollUp, WholeRowsMoveUpAsTheRowsDo) {
  // The cases take in part of the screen, the whole screen, a single row, and a move as high as
  // its window (5 lines in rows 20 to 24), which leaves only blanks.
  const struct {
    uint8_t lines, top, bottom;
  } cases[] = {{1, 4, 23}, {3, 4, 23}, {1, 0, 24}, {2, 10, 11}, {1, 24, 24}, {5, 20, 24}};
  for (const auto& c : cases) {
    // Packs the case into one number: 3 lines in rows 4 to 23 shows as 30423.
    SCOPED_TRACE(c.lines * 10000 + c.top * 100 + c.bottom);
    vnltest::PowerOn(vnltest::VgaProfile());
    // Gives each cell its own value from 1 to 2000, so a cell that lands in the wrong place is
    // noticed; none equals the fill word 3C20.
    const auto cell = [](int row, int column) { return static_cast<uint16_t>(row * 80 + column + 1); };
    for (int row = 0; row < 25; ++row)
      for (int column = 0; column < 80; ++column)
        pc::memory::write_word(0xB800, static_cast<uint16_t>((row * 80 + column) * 2), cell(row, column));
    video::scroll_up(c.lines, 0x3C, c.top, 0, c.bottom, 79);
    for (int row = 0; row < 25; ++row) {
      for (int column = 0; column < 80; ++column) {
        const bool inside = row >= c.top && row <= c.bottom;
        // With 3 lines in rows 4 to 23, row 20 takes row 23, while rows 21 to 23 have no source
        // inside the window and get a blank with attribute 3C.
        const uint16_t expected = !inside                     ? cell(row, column)
                                  : row + c.lines <= c.bottom ? cell(row + c.lines, column)
                                                              : static_cast<uint16_t>(0x3C20);
        ASSERT_EQ(read_word(0xB800, static_cast<uint16_t>((row * 80 + column) * 2)), expected)
            << "row " << row << " column " << column;
      }
    }
  }
}

TEST(ScrollUp, WindowBeyondTheScreenIsHeldToIt) {
  vnltest::PowerOn(vnltest::VgaProfile());
  video::scroll_up(0, 0x70, 0, 0, 200, 200);
  EXPECT_EQ(AttrAt(0xB800, 24, 79), 0x70);
  // This cell is at offset 4000, directly behind the visible 25 rows.
  EXPECT_EQ(AttrAt(0xB800, 25, 0), 0x07) << "the next page is left alone";
}

TEST(Cells, ReadAndWriteAtTheCursorWithoutMovingIt) {
  vnltest::PowerOn(vnltest::VgaProfile());
  video::set_cursor_position(0, 1, 78);
  // Three cells from column 78 fill 78 and 79 of row 1 and column 0 of row 2.
  video::write_cell(0, 'x', 0x2A, 3);
  EXPECT_EQ(CharAt(0xB800, 1, 78), 'x');
  EXPECT_EQ(CharAt(0xB800, 1, 79), 'x');
  EXPECT_EQ(CharAt(0xB800, 2, 0), 'x') << "a count runs on into the next row";
  EXPECT_EQ(AttrAt(0xB800, 2, 0), 0x2A);
  EXPECT_EQ(video::get_cursor(0).column, 78);
  // Reads at column 78 again, which works only because the write left the cursor there.
  const video::Cell cell = video::read_cell(0);
  EXPECT_EQ(cell.character, 'x');
  EXPECT_EQ(cell.attribute, 0x2A);
}

TEST(Teletype, WritesAdvancesWrapsAndScrolls) {
  vnltest::PowerOn(vnltest::VgaProfile());
  WriteText(0, 0, "gone");
  // Gives 1F to the one cell where the cursor stands after the wrap. The rest of row 24 still has
  // 07, so 1F at column 5 can only come from the scroll's fill.
  WriteText(24, 0, " ", 0x1F);
  video::set_cursor_position(0, 24, 78);
  video::teletype('a');
  video::teletype('b');  // lands in the last column: the screen scrolls
  EXPECT_EQ(CharAt(0xB800, 23, 78), 'a');
  EXPECT_EQ(CharAt(0xB800, 23, 79), 'b');
  EXPECT_EQ(CharAt(0xB800, 0, 0), 0x20);
  EXPECT_EQ(AttrAt(0xB800, 24, 5), 0x1F) << "the new line takes the attribute under the cursor";
  EXPECT_EQ(video::get_cursor(0).row, 24);
  EXPECT_EQ(video::get_cursor(0).column, 0);
}

TEST(Teletype, ControlCharacters) {
  vnltest::PowerOn(vnltest::VgaProfile());
  // Starts away from the left edge so that the carriage return has something to do; the backspace
  // after it then meets column 0.
  video::set_cursor_position(0, 3, 10);
  video::teletype('\r');
  EXPECT_EQ(video::get_cursor(0).column, 0);
  video::teletype('\b');
  EXPECT_EQ(video::get_cursor(0).column, 0) << "backspace stops at the left edge";
  // A line feed changes only the row, from 3 to 4, and keeps the column.
  video::teletype('\n');
  EXPECT_EQ(video::get_cursor(0).row, 4);
  video::teletype('\a');
  EXPECT_EQ(video::get_cursor(0).row, 4);
  EXPECT_EQ(video::get_cursor(0).column, 0);
  EXPECT_EQ(CharAt(0xB800, 4, 0), 0x20) << "the bell writes nothing";
}

// Each flag says whether that call must be answered under the profile; the EGA row shows that its
// information call can work while the VGA calls do not.
struct AdapterCallCase {
  const char* name;
  pc::MachineProfile profile;
  bool displayCode;
  bool ega;
  bool vgaState;
  bool vgaMemory;
};

TEST(AdapterCalls, AnsweredAsTheProfileSays) {
  const AdapterCallCase cases[] = {
      {"VGA", vnltest::VgaProfile(), true, true, true, true},
      {"EGA", vnltest::EgaProfile(), false, true, false, false},
      {"CGA", vnltest::CgaProfile(), false, false, false, false},
      {"MDA", vnltest::MonochromeProfile(), false, false, false, false},
  };
  for (const AdapterCallCase& c : cases) {
    SCOPED_TRACE(c.name);
    vnltest::PowerOn(c.profile);
    // Preset to a value other than the expected one, so the 8 below must come from the call; the
    // same goes for the FF in bh.
    uint8_t code = 0xEE;
    EXPECT_EQ(video::display_combination(code), c.displayCode);
    if (c.displayCode) {
      // In the BIOS's display codes 8 is a VGA with a colour display.
      EXPECT_EQ(code, 8);
    }
    uint8_t bh = 0xFF;
    EXPECT_EQ(video::ega_information(bh), c.ega);
    if (c.ega) {
      EXPECT_EQ(bh, 0);
    }
    EXPECT_EQ(video::vga_state_buffer_size(), c.vgaState);
    EXPECT_EQ(video::vga_memory_control(), c.vgaMemory);
    // The call gives the rows minus one, as in the data area, and 0 where there is no EGA BIOS to
    // answer.
    EXPECT_EQ(video::font_information(0), c.ega ? c.profile.row_byte : 0);
  }
}

TEST(SmallFont, GivesFiftyRowsOnVgaFortyThreeOnEgaNothingOnCga) {
  // With characters 8 lines high, 400 screen lines hold 50 rows and the EGA's 350 hold 43. The
  // byte stores one less, 49 and 42, while the CGA keeps its 0.
  const struct {
    const char* name;
    pc::MachineProfile profile;
    uint8_t lastRow;
  } cases[] = {
      {"VGA", vnltest::VgaProfile(), 49},
      {"EGA", vnltest::EgaProfile(25), 42},
      {"CGA", vnltest::CgaProfile(), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vnltest::PowerOn(c.profile);
    video::load_rom_8x8_font();
    EXPECT_EQ(read_byte(0x40, pc::bda::RowsMinusOne), c.lastRow);
    // No result is checked; the call only has to come back on each adapter.
    video::select_alternate_print_screen();
  }
}

}  // namespace
