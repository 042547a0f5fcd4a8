// The console behind the standard output: wrapping, scrolling, control characters,
// colours, cursor placement, both output paths, the machine checks at takeover, video
// modes and the Ctrl-Break ending.
#include "screen/console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine_profiles.h"
#include "pc/bios_keyboard.h"
#include "pc/bios_video.h"
#include "pc/dos_system.h"
#include "pc/interrupts.h"
#include "pc/memory.h"
#include "pc/ports.h"
#include "pc/runtime.h"
#include "screen/screen_geometry.h"
#include "screen/screen_writing.h"
#include "test_machine.h"

namespace vnl {
namespace {

// Letters from A to Z, over and over. The place in the alphabet shows where a piece of a long line
// landed: characters 81 to 85 are CDEFG.
std::string Letters(size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) text += static_cast<char>('A' + i % 26);
  return text;
}

// A machine started as the program starts its screen; columns and rows are 1-based.
class ConsoleTest : public ::testing::Test {
 protected:
  // Powers on a new machine and runs the startup steps in order; a test may call it again to
  // change machines. Break checking is set before ConsoleTakeover, which saves it and switches it
  // off. The video state is saved before the takeover as well, since that may correct the cursor
  // shape.
  void Start(const pc::MachineProfile& profile, uint8_t dosBreakChecking = 0) {
    vnltest::PowerOn(profile);
    pc::dos::set_break_checking(dosBreakChecking);
    ConsoleBaseStartup();
    StartScreenGeometry();
    SaveVideoState();
    ConsoleTakeover();
    StartScreenWriting();
  }
  void SetUp() override { Start(vnltest::VgaProfile()); }
  // A VGA screen whose every row holds letters, the cursor at column 40 of row 12.
  void StartOnAFullScreen() {
    Start(vnltest::VgaProfile());
    // Rows get 41 to 65 letters, so none wraps or scrolls, and since each length differs a shifted
    // row can be told from its neighbours.
    for (int row = 1; row <= 25; ++row) {
      MoveTo(1, static_cast<uint8_t>(row));
      ConsoleWrite(Letters(static_cast<size_t>(row + 40)));
    }
    MoveTo(40, 12);
    // Set after the letters are written, so cells touched later by a stray write in this attribute
    // stand out.
    Console.CurrentAttribute = 0x4E;
  }

  // Each cell takes two bytes, character then attribute, in rows of 80: column 40 of row 12 is (11
  // * 80 + 39) * 2 = 1838.
  uint16_t Offset(int column, int row) const { return static_cast<uint16_t>(((row - 1) * 80 + column - 1) * 2); }
  uint8_t Char(int column, int row) const { return pc::memory::read_byte(Console.VideoSegment, Offset(column, row)); }
  uint8_t Attr(int column, int row) const {
    return pc::memory::read_byte(Console.VideoSegment, static_cast<uint16_t>(Offset(column, row) + 1));
  }
  std::string Text(int column, int row, int length) const {
    std::string text;
    for (int i = 0; i < length; ++i) text += static_cast<char>(Char(column + i, row));
    return text;
  }
  std::string Row(int row) const { return Text(1, row, 80); }
  std::vector<uint8_t> Screen() const {
    std::vector<uint8_t> cells;
    // Covers 50 rows even when the screen shows 25, so writes that land below the visible rows are
    // noticed too.
    for (uint16_t offset = 0; offset < 80 * 50 * 2; ++offset) {
      cells.push_back(pc::memory::read_byte(Console.VideoSegment, offset));
    }
    return cells;
  }
  void ExpectCursorAt(int column, int row) const {
    EXPECT_EQ(CursorColumn(), column);
    EXPECT_EQ(CursorRow(), row);
    // The controller counts cells from 0 at the top left: column 6 of row 4 is 3 * 80 + 5 = 245,
    // and the two lines below turn that back into 6 and 4.
    const uint16_t location = pc::ports::crtc_cursor_location();
    EXPECT_EQ(location % 80 + 1, column) << "hardware cursor";
    EXPECT_EQ(location / 80 + 1, row) << "hardware cursor";
  }
};

TEST_F(ConsoleTest, TakeoverFindsTheScreen) {
  EXPECT_TRUE(Console.UseDirectVideo);
  EXPECT_TRUE(Console.TextModeDirect);
  EXPECT_EQ(Console.VideoSegment, 0xB800);
  EXPECT_EQ(Console.ScreenColumns, 80);
  EXPECT_EQ(Console.Adapter.Class, AdapterClass::Vga);
  // Window edges are kept counted from 0, while MoveTo and the cursor functions count from 1.
  EXPECT_EQ(Console.WindowRight, 79);
  EXPECT_EQ(Console.WindowBottom, 24);
  EXPECT_EQ(Console.CurrentAttribute, 0x07);
  EXPECT_FALSE(Console.ConsoleRetraceWait);
  EXPECT_TRUE(Console.BreakChecking);
}

TEST_F(ConsoleTest, LongLineWrapsAtTheWindowEdge) {
  MoveTo(1, 3);
  ConsoleWrite(Letters(85));
  EXPECT_EQ(Row(3), Letters(80));
  // The five letters left over are followed by a blank, so the check also fails if one character
  // too many is written.
  EXPECT_EQ(Text(1, 4, 6), Letters(85).substr(80) + " ");
  ExpectCursorAt(6, 4);
}

TEST_F(ConsoleTest, LongLineOnTheBottomRowScrollsOnce) {
  PutText(1, 2, 7, 0, "second row");
  MoveTo(1, 25);
  ConsoleWrite(Letters(85));
  // A second scroll would have pushed this row off the top, so finding it in row 1 shows there was
  // exactly one.
  EXPECT_EQ(Text(1, 1, 10), "second row");
  EXPECT_EQ(Row(24), Letters(80));
  EXPECT_EQ(Text(1, 25, 6), Letters(85).substr(80) + " ");
  ExpectCursorAt(6, 25);
}

TEST_F(ConsoleTest, FullWidthLineThenLineEndSkipsARow) {
  PutText(1, 4, 7, 0, "untouched");
  MoveTo(1, 3);
  ConsoleWrite(Letters(80) + "\r\n");
  EXPECT_EQ(Text(1, 4, 9), "untouched");
  // The cursor wraps to row 4 as soon as the 80th character is written, and the line end then
  // moves it on to row 5. Row 4 is passed over without being written.
  ExpectCursorAt(1, 5);
}

TEST_F(ConsoleTest, ControlCharacters) {
  const struct {
    const char* name;
    std::string text;
    // Where the cursor must end, counted from 1. In the first case "ab" leaves it in column 3, the
    // line feed moves it to row 11 in the same column, and "cd" takes it to column 5.
    int column, row;
    std::string row10;
  } cases[] = {
      {"line feed keeps the column", "ab\ncd", 5, 11, "ab  "},
      {"carriage return keeps the row", "abc\rX", 2, 10, "Xbc "},
      {"backspace moves left without erasing", "abc\b", 3, 10, "abc "},
      {"backspace then overwrite", "abc\bZ", 4, 10, "abZ "},
      {"backspace at the left column", "\b\bq", 2, 10, "q   "},
      {"bell neither moves nor writes", "ab\a", 3, 10, "ab  "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts a new machine for each case, so row 10 is blank again and the blanks in row10 are a
    // real check.
    SetUp();
    MoveTo(1, 10);
    ConsoleWrite(c.text);
    EXPECT_EQ(Text(1, 10, 4), c.row10);
    ExpectCursorAt(c.column, c.row);
  }
}

TEST_F(ConsoleTest, LineFeedOnTheBottomRowScrollsInTheCurrentAttribute) {
  PutText(1, 1, 7, 0, "first");
  PutText(1, 2, 7, 0, "second");
  SetBackground(1);
  MoveTo(7, 25);
  ConsoleWrite("\n");
  EXPECT_EQ(Text(1, 1, 6), "second");
  // The row that scrolls in takes the attribute in force, blue background over the starting 0x07,
  // although no character was written there.
  EXPECT_EQ(Attr(1, 25), 0x17);
  ExpectCursorAt(7, 25);
}

TEST_F(ConsoleTest, CharactersTakeTheCurrentAttribute) {
  SetForeground(14);
  SetBackground(4);
  MoveTo(1, 1);
  ConsoleWrite("hi");
  EXPECT_EQ(Attr(1, 1), 0x4E);
  EXPECT_EQ(Attr(2, 1), 0x4E);
  // The cell after the text keeps its old attribute, so colouring stops with the last character.
  EXPECT_EQ(Attr(3, 1), 0x07);
}

TEST(ConsoleColours, SetForegroundAndBackground) {
  const struct {
    uint8_t before;
    bool foreground;
    uint8_t colour;
    uint8_t after;
  } cases[] = {
      {0x1F, true, 14, 0x1E},   {0x1F, true, 140, 0x9C}, {0x2A, true, 16, 0xA0}, {0x9F, true, 3, 0x13},
      {0x17, true, 0xFF, 0x9F}, {0x8E, false, 9, 0x9E},  {0x0E, false, 7, 0x7E}, {0xF1, false, 0, 0x81},
  };
  for (const auto& c : cases) {
    Console.CurrentAttribute = c.before;
    if (c.foreground) {
      // Replaces the low four bits and keeps the background. A colour above 15 also sets the top
      // bit and a lower one clears it: 0x2A with 16 gives 0xA0, 0x9F with 3 gives 0x13.
      SetForeground(c.colour);
    } else {
      // Uses only the low three bits of the colour and keeps both the foreground and the top bit:
      // 0x8E with 9 gives 0x9E.
      SetBackground(c.colour);
    }
    EXPECT_EQ(Console.CurrentAttribute, c.after) << std::hex << int{c.before} << " " << int{c.colour};
  }
}

TEST_F(ConsoleTest, MoveToIgnoresPlacesOutsideTheWindow) {
  const struct {
    uint8_t column, row;
    bool moves;
  } cases[] = {{0, 1, false},     {1, 0, false},  {81, 1, false}, {1, 26, false},
               {255, 255, false}, {80, 25, true}, {1, 1, true},   {40, 12, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int{c.column} * 1000 + c.row);
    // Starts each case from a known place, so a refused move can be told from one that went to a
    // corner.
    MoveTo(5, 5);
    MoveTo(c.column, c.row);
    if (c.moves) {
      ExpectCursorAt(c.column, c.row);
    } else {
      ExpectCursorAt(5, 5);
    }
  }
}

// What the program writes to its standard output, in pieces as the writers send them.
const char* const Script[] = {
    "First line\r\n",
    "",
    "Bell\a and back\b\bspace\r\n",
    "\n\n",
    "A line that is a good deal longer than the eighty columns of the screen, so it wraps.\r\n",
};

void RunScript() {
  MoveTo(1, 20);
  for (const char* piece : Script) ConsoleWrite(piece);
  SetForeground(12);
  for (int i = 0; i < 4; ++i) ConsoleWrite(Letters(80));  // scrolls three times at the bottom
  ConsoleWrite("\r\nend");
}

TEST_F(ConsoleTest, BothOutputPathsGiveTheSameScreen) {
  RunScript();
  // The picture has to be copied now, because the Start below powers on a new machine and its
  // memory replaces this one.
  const std::vector<uint8_t> direct = Screen();
  const uint8_t column = CursorColumn(), row = CursorRow();

  pc::MachineProfile profile = vnltest::VgaProfile();
  // With this off the console does not take the direct path, so the same script goes out through
  // the BIOS calls.
  profile.bios_cursor_in_data_area = false;
  Start(profile);
  ASSERT_FALSE(Console.UseDirectVideo);
  RunScript();
  EXPECT_EQ(Screen(), direct);
  EXPECT_EQ(CursorColumn(), column);
  EXPECT_EQ(CursorRow(), row);
  // The BIOS counts columns from 0 and CursorColumn from 1.
  EXPECT_EQ(pc::bios::video::get_cursor(0).column, column - 1);
}

// Cells of one row, their attributes changing every seven cells.
// The cells a marked text stands for, as the results panel colours them.
std::vector<ConsoleCell> MarkedCells(const std::string& text, char marker, const std::vector<uint8_t>& attributes) {
  std::vector<ConsoleCell> cells;
  size_t entry = 0;
  for (const char character : text) {
    if (character != marker) {
      cells.push_back(ConsoleCell{character, attributes[entry]});
    } else if (entry + 1 < attributes.size()) {
      // A marker makes no cell; it only moves on to the next attribute. Markers past the last
      // attribute change nothing, so with two attributes the c in "a^b^c" is coloured like the b.
      ++entry;
    }
  }
  return cells;
}

// Attributes 1Ah, 1Bh, ... a run of seven characters each, and the text marked so.
const std::vector<uint8_t> SevenEach = {0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25};
std::string MarkedSevenEach(const std::string& characters) {
  std::string text;
  for (size_t i = 0; i < characters.size(); ++i) {
    // The marker goes in front of characters 8, 15, 22 and so on. Eighty characters get 11 markers
    // and so need 12 attributes, just as many as SevenEach has.
    if (i > 0 && i % 7 == 0) text += '^';
    text += characters[i];
  }
  return text;
}

// What WriteMarkedKeepingCursor stands for: a move there, a write of each run of one
// attribute, the move back to where the cursor was.
void WriteCellsTheLongWay(uint8_t column, uint8_t row, const std::vector<ConsoleCell>& cells) {
  // ConsoleWrite moves the cursor and uses the current attribute, so both are kept here and put
  // back at the end. With no cells at all only the two moves remain.
  const uint8_t keptColumn = CursorColumn(), keptRow = CursorRow(), keptAttribute = Console.CurrentAttribute;
  MoveTo(column, row);
  for (size_t start = 0; start < cells.size();) {
    size_t end = start;
    std::string run;
    while (end < cells.size() && cells[end].attribute == cells[start].attribute) run += cells[end++].character;
    Console.CurrentAttribute = cells[start].attribute;
    ConsoleWrite(run);
    start = end;
  }
  Console.CurrentAttribute = keptAttribute;
  MoveTo(keptColumn, keptRow);
}

TEST_F(ConsoleTest, MarkedTextKeepingTheCursorLeavesWhatTheLongWayLeaves) {
  const struct {
    const char* what;
    uint8_t column, row;
    std::string characters;
    uint16_t cursorWord;  // row high, column low, straight into the data area
    // Whether WriteMarkedKeepingCursor does the work. When it returns false it must have changed
    // nothing, so the caller can still go the long way.
    bool taken;
  } cases[] = {
      {"short", 1, 5, Letters(10), 0x0306, true},
      {"up to the column left of the edge", 12, 9, Letters(68), 0x0000, true},
      {"into the right column", 1, 5, Letters(80), 0x1010, true},
      {"into the right column of the bottom row: scrolls", 1, 25, Letters(80), 0x0306, false},
      {"bottom row short of the edge", 1, 25, Letters(79), 0x184F, true},
      {"past the edge", 70, 3, Letters(20), 0x0306, false},
      {"nothing", 30, 7, "", 0x0306, true},
      {"a line feed", 1, 5, "ab\ncd", 0x0306, false},
      {"a bell", 1, 5, "ab\acd", 0x0306, false},
      {"column 0", 0, 5, Letters(3), 0x0306, false},
      {"below the window", 1, 26, Letters(3), 0x0306, false},
      {"the cursor below the window", 1, 5, Letters(3), 0x2A05, false},
      {"the cursor right of the window", 1, 5, Letters(3), 0x0350, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = MarkedSevenEach(c.characters);
    // Run before each of the two ways, so both start from the same screen, attribute and cursor
    // word and their results can be compared byte by byte.
    const auto prepare = [this, &c] {
      StartOnAFullScreen();
      // The data area's word alone: the CRT controller still shows the old place.
      pc::memory::write_word(pc::bda::Segment, pc::bda::CursorPositions, c.cursorWord);
    };
    prepare();
    const std::vector<uint8_t> before = Screen();
    // The controller still points at column 40 of row 12 here, which differs from the places set
    // in the cursor word.
    const uint16_t locationBefore = pc::ports::crtc_cursor_location();
    // The cursor word decides too: 0x184F is the last cell of the window and is accepted, while
    // row 42 in 0x2A05 and column 80 in 0x0350 lie outside it. On the bottom row 80 letters would
    // scroll and are refused, 79 are not.
    ASSERT_EQ(WriteMarkedKeepingCursor(c.column, c.row, text, '^', SevenEach), c.taken);
    const std::vector<uint8_t> screen = Screen();
    const uint16_t word = pc::memory::read_word(pc::bda::Segment, pc::bda::CursorPositions);
    const uint16_t location = pc::ports::crtc_cursor_location();
    EXPECT_EQ(Console.CurrentAttribute, 0x4E);
    if (!c.taken) {
      EXPECT_EQ(screen, before);
      EXPECT_EQ(word, c.cursorWord);
      // Even the mismatch between the data area and the controller must survive a refusal.
      EXPECT_EQ(location, locationBefore);
      continue;
    }
    prepare();
    WriteCellsTheLongWay(c.column, c.row, MarkedCells(text, '^', SevenEach));
    EXPECT_EQ(screen, Screen());
    EXPECT_EQ(word, pc::memory::read_word(pc::bda::Segment, pc::bda::CursorPositions));
    // The long way ends with a move to the kept place, which also sets the controller: word 0x0306
    // gives cell 3 * 80 + 6 = 246. The short way has to do the same although the word itself does
    // not change.
    EXPECT_EQ(location, pc::ports::crtc_cursor_location());
  }
}

TEST_F(ConsoleTest, MarkedTextKeepingTheCursorLeavesTheCgaAndAPendingBreakToTheLongWay) {
  pc::interrupts::raise_ctrl_break();
  ASSERT_TRUE(Console.BreakPending);
  EXPECT_FALSE(WriteMarkedKeepingCursor(1, 5, "abc", '^', SevenEach)) << "the next output acts on the break";
  // The refusal leaves the break pending, so the flag is cleared by hand before the second machine
  // starts.
  Console.BreakPending = false;

  Start(vnltest::CgaProfile());
  ASSERT_TRUE(Console.ConsoleRetraceWait);
  EXPECT_FALSE(WriteMarkedKeepingCursor(1, 5, "abc", '^', SevenEach)) << "each cell waits for a retrace";
  // The call was refused, so the three cells must still be blank.
  EXPECT_EQ(Text(1, 5, 3), "   ");
}

TEST_F(ConsoleTest, MarkedTextsOfEveryShapeLeaveWhatTheLongWayLeaves) {
  // Eight attributes only, so the case with 16 markers runs out of them and keeps the last one for
  // the rest of its letters.
  const std::vector<uint8_t> attributes = {0x0F, 0x0A, 0x0C, 0x1E, 0x2F, 0x3B, 0x4D, 0x5E};
  const std::string line =
      "NAME.ZIP-----"
      ">^ Commented! ^^------------> ^"
      "12-21-26  3:31a^ => ^12-21-26  3:31a";
  const struct {
    const char* what;
    uint8_t column, row;
    std::string text;
    // What has to fit is the number of cells, not of bytes: four markers and 80 letters are 84
    // bytes but fill one row, while 81 letters do not fit. A control character anywhere in the
    // text means a refusal, whatever its distance from the start.
    bool taken;
  } cases[] = {
      {"a result line", 1, 5, line, true},
      {"no marker, eight and more at a time", 3, 6, Letters(61), true},
      {"markers side by side and at both ends", 1, 7, "^^ab^^^cdefghijklmnop^q^", true},
      {"more markers than attributes", 1, 8, "a^b^c^d^e^f^g^h^i^j^k^l^m^n^o^p", true},
      {"only markers", 1, 9, "^^^^^^^^^^^^", true},
      {"bytes below a carriage return that are no control", 1, 10, "ab\x01\x02\x0B\x0C\x0E" + Letters(12), true},
      {"a control in a block of eight", 1, 11, Letters(10) + "\r" + Letters(10), false},
      {"a control past the markers", 1, 12, "abc^def^ghijklmnopqrs\a", false},
      {"fits the row only without its markers", 1, 13, "^^^^" + Letters(80), true},
      {"one cell too many", 1, 14, "^^^^" + Letters(81), false},
      {"the bottom row up to the edge", 1, 25, Letters(40) + "^" + Letters(40), false},
      {"the bottom row short of the edge", 1, 25, Letters(40) + "^" + Letters(39), true},
      {"nothing", 30, 7, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StartOnAFullScreen();
    const std::vector<uint8_t> before = Screen();
    // The cursor word is left as MoveTo set it, 0x0B27 for column 40 of row 12, so here the data
    // area and the controller agree from the start.
    const uint16_t wordBefore = pc::memory::read_word(pc::bda::Segment, pc::bda::CursorPositions);
    const uint16_t locationBefore = pc::ports::crtc_cursor_location();
    ASSERT_EQ(WriteMarkedKeepingCursor(c.column, c.row, c.text, '^', attributes), c.taken);
    const std::vector<uint8_t> screen = Screen();
    const uint16_t word = pc::memory::read_word(pc::bda::Segment, pc::bda::CursorPositions);
    const uint16_t location = pc::ports::crtc_cursor_location();
    EXPECT_EQ(Console.CurrentAttribute, 0x4E);
    if (!c.taken) {
      EXPECT_EQ(screen, before);
      EXPECT_EQ(word, wordBefore);
      EXPECT_EQ(location, locationBefore);
      continue;
    }
    StartOnAFullScreen();
    WriteCellsTheLongWay(c.column, c.row, MarkedCells(c.text, '^', attributes));
    EXPECT_EQ(screen, Screen());
    // Both ways must leave the cursor where it was, including for texts that hold only markers or
    // nothing.
    EXPECT_EQ(word, pc::memory::read_word(pc::bda::Segment, pc::bda::CursorPositions));
    EXPECT_EQ(location, pc::ports::crtc_cursor_location());
  }
}

TEST_F(ConsoleTest, ColourAttributeIsWhatSettingBothColoursLeaves) {
  // The two setters each keep some bits of the old attribute. Three different starting values show
  // that after both calls nothing of the old one is left, which is why ColourAttribute can do
  // without it.
  for (const uint8_t before : {0x00, 0x4E, 0xFF}) {
    for (int foreground = 0; foreground < 256; ++foreground) {
      for (int background = 0; background < 256; ++background) {
        Console.CurrentAttribute = before;
        SetForeground(static_cast<uint8_t>(foreground));
        SetBackground(static_cast<uint8_t>(background));
        // Stops at the first mismatch; with 196,608 combinations a check that went on could flood
        // the output.
        ASSERT_EQ(ColourAttribute(static_cast<uint8_t>(foreground), static_cast<uint8_t>(background)),
                  Console.CurrentAttribute)
            << foreground << " on " << background << " over " << int{before};
      }
    }
  }
}

TEST_F(ConsoleTest, StandardOutputReachesTheConsoleInOrder) {
  MoveTo(1, 2);
  pc::runtime::write_output("one ");
  // write_line adds the line end, so "three" starts at column 1 of row 3 and leaves the cursor in
  // column 6.
  pc::runtime::write_line("two");
  pc::runtime::write_output("three");
  EXPECT_EQ(Text(1, 2, 8), "one two ");
  EXPECT_EQ(Text(1, 3, 6), "three ");
  ExpectCursorAt(6, 3);
}

TEST_F(ConsoleTest, ClearConsoleWindowFillsInTheCurrentAttribute) {
  PutText(1, 1, 7, 0, "gone");
  SetForeground(15);
  SetBackground(1);
  MoveTo(30, 20);
  ClearConsoleWindow();
  EXPECT_EQ(Char(1, 1), ' ');
  EXPECT_EQ(Attr(1, 1), 0x1F);
  // The far corner shows that the fill reaches the last cell; filling it must not scroll.
  EXPECT_EQ(Attr(80, 25), 0x1F);
  ExpectCursorAt(1, 1);
}

TEST(ConsoleMachines, RetraceWaitOnlyOnACgaThatIsNoCompaqOrZenith) {
  const struct {
    const char* name;
    pc::MachineProfile profile;
    std::string vendor;
    // Whether the machine is recognised as one whose CGA needs no waiting. The names are matched
    // with their case, so "Compaq" and "ZENITH" do not count.
    bool quiet;
    bool wait;
  } cases[] = {
      {"CGA", vnltest::CgaProfile(), "", false, true},
      {"CGA on a COMPAQ", vnltest::CgaProfile("COMPAQ"), "", true, false},
      {"CGA on a Zenith", vnltest::CgaProfile(), "Zenith", true, false},
      {"case matters", vnltest::CgaProfile("Compaq"), "ZENITH", false, true},
      {"VGA on a COMPAQ", vnltest::VgaProfile(), "", false, false},
  };
  // Takes a copy of the case, because the vendor name is put into its profile below.
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    c.profile.rom_vendor_name = c.vendor;
    vnltest::PowerOn(c.profile);
    ConsoleBaseStartup();
    StartScreenGeometry();
    ConsoleTakeover();
    EXPECT_EQ(Console.QuietCgaMachine, c.quiet);
    EXPECT_EQ(Console.ConsoleRetraceWait, c.wait);
    MoveTo(1, 1);
    ConsoleWrite("cga");
    // The third character lies at byte 4, two bytes to a cell, and must arrive whether or not the
    // write waits for the retrace.
    EXPECT_EQ(pc::memory::read_byte(0xB800, 4), 'a');
    // Interrupts must be on again after the write, or the timer and the keyboard would stay
    // silent.
    EXPECT_TRUE(pc::cpu::interrupts_enabled());
  }
}

TEST_F(ConsoleTest, MonochromeScreenUsesSegmentB000) {
  Start(vnltest::MonochromeProfile(true, 0x00));
  EXPECT_EQ(Console.VideoSegment, 0xB000);
  EXPECT_EQ(Console.Adapter.Class, AdapterClass::Monochrome);
  EXPECT_EQ(Console.HerculesCard, HerculesKind::Hercules);
  MoveTo(1, 1);
  ConsoleWrite("mono");
  EXPECT_EQ(pc::memory::read_byte(0xB000, 0), 'm');
  // Four characters from the top left leave the cursor at cell 4, now read from the mono
  // controller, which the data area names on this machine.
  EXPECT_EQ(pc::ports::crtc_cursor_location(), 4);
}

TEST_F(ConsoleTest, InColorCardGetsItsExceptionRegister) {
  Start(vnltest::MonochromeProfile(true, 0x50));
  EXPECT_EQ(Console.HerculesCard, HerculesKind::InColor);
  // Selects the register through the mono index port; the value read next is the one startup has
  // to have left there.
  pc::ports::out_byte(pc::ports::MonoCrtcIndex, 0x17);
  EXPECT_EQ(pc::ports::in_byte(pc::ports::MonoCrtcData), 0x07);
}

TEST(ConsoleMachines, TakeoverSwitchesTheSpeakerOffAndDosBreakCheckingOff) {
  vnltest::PowerOn(vnltest::VgaProfile());
  pc::ports::out_byte(pc::ports::Speaker, 0x33);
  pc::dos::set_break_checking(1);
  ConsoleTakeover();
  // Only the two low bits are cleared: 0x33 becomes 0x30, so the port's other bits must be kept.
  EXPECT_EQ(pc::ports::in_byte(pc::ports::Speaker), 0x30);
  EXPECT_EQ(pc::dos::get_break_checking(), 0);
  // The old setting is kept so that it can be put back when the program ends.
  EXPECT_EQ(Console.SavedDosBreak, 1);
}

TEST(ConsoleMachines, CursorShapeWordCorrection) {
  const struct {
    uint8_t mode;
    uint16_t before;
    uint16_t after;
  } cases[] = {{7, 0x0607, 0x0B0C}, {3, 0x0607, 0x0607}, {3, 0x0067, 0x0607}, {7, 0x0067, 0x0607},
               {7, 0x0B0C, 0x0B0C}, {3, 0x0D0E, 0x0D0E}, {3, 0x2000, 0x2000}};
  for (const auto& c : cases) {
    pc::MachineProfile profile = c.mode == 7 ? vnltest::MonochromeProfile() : vnltest::VgaProfile();
    profile.cursor_shape = c.before;
    vnltest::PowerOn(profile);
    ConsoleTakeover();
    // Two shapes are corrected. 0x0067 becomes 0x0607 in either mode, and 0x0607 becomes 0x0B0C in
    // mode 7 alone. The corrections do not follow on from each other: in mode 7, 0x0067 stops at
    // 0x0607.
    EXPECT_EQ(ReadCursorShape(), c.after) << int{c.mode} << " " << std::hex << c.before;
  }
}

TEST(ConsoleMachines, BaseStartupReplacesAGraphicsModeByModeThree) {
  pc::MachineProfile profile = vnltest::VgaProfile();
  profile.initial_mode = 0x12;
  vnltest::PowerOn(profile);
  // Sets bit 0 beforehand, so the check below shows that startup clears it and did not just find
  // it clear.
  pc::memory::write_byte(pc::bda::Segment, pc::bda::VideoControl, 0x61);
  ConsoleBaseStartup();
  EXPECT_EQ(pc::bios::video::get_mode().mode, 3);
  EXPECT_EQ(pc::memory::read_byte(pc::bda::Segment, pc::bda::VideoControl) & 1, 0);
  // Saved after the mode was replaced, so a later restore leads to text mode 3 and not back to the
  // graphics mode.
  SaveVideoState();
  EXPECT_EQ(SavedVideo.SavedMode, 3);
}

TEST(ConsoleMachines, SavedModeWordMarksMoreThanTwentyFiveRows) {
  const struct {
    const char* name;
    pc::MachineProfile profile;
    // The video mode in the low byte, with 0x100 added when the screen has more than 25 rows: mode
    // 3 with 50 rows is 0x103.
    uint16_t modeWord;
  } cases[] = {
      {"VGA 25", vnltest::VgaProfile(), 0x003},     {"VGA 50", vnltest::VgaProfile(50), 0x103},
      {"EGA 43", vnltest::EgaProfile(), 0x103},     {"CGA", vnltest::CgaProfile(), 0x003},
      {"MDA", vnltest::MonochromeProfile(), 0x007},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vnltest::PowerOn(c.profile);
    ConsoleBaseStartup();
    SaveVideoState();
    EXPECT_EQ(SavedVideo.SavedMode, c.modeWord);
    // Only the low four bits of each cursor line are saved; start and end are kept apart.
    EXPECT_EQ(SavedVideo.SavedCursorStart, (c.profile.cursor_shape >> 8) & 0x0F);
    EXPECT_EQ(SavedVideo.SavedCursorEnd, c.profile.cursor_shape & 0x0F);
  }
}

TEST_F(ConsoleTest, SetVideoModeWithTheSmallFontOnAVga) {
  // The low byte asks for mode 3 and the 0x100 for the small font, which gives a VGA 50 rows.
  SetVideoMode(0x103);
  EXPECT_EQ(pc::memory::read_byte(pc::bda::Segment, pc::bda::RowsMinusOne), 49);
  EXPECT_EQ(ReadCursorShape(), 0x0507);
  EXPECT_EQ(pc::memory::read_byte(pc::bda::Segment, pc::bda::VideoControl) & 1, 1);
  EXPECT_EQ(Console.ModeWord, 0x103);
  EXPECT_EQ(Console.WindowBottom, 49);
  // MoveTo ignores rows outside the window, so this works only if SetVideoMode has enlarged the
  // window as well.
  MoveTo(1, 50);
  ConsoleWrite("bottom");
  EXPECT_EQ(Text(1, 50, 6), "bottom");
}

TEST_F(ConsoleTest, SetVideoModeWithTheSmallFontOnACgaLoadsNoFont) {
  Start(vnltest::CgaProfile());
  SetVideoMode(0x103);
  EXPECT_EQ(pc::bios::video::get_mode().mode, 3);
  // The data area gives no row count on this machine, yet the window must still come out at 25
  // rows, hence the 24 checked below.
  EXPECT_EQ(pc::memory::read_byte(pc::bda::Segment, pc::bda::RowsMinusOne), 0);
  // The 0x100 is dropped from the word, so it describes the screen as it is and not as it was
  // asked for.
  EXPECT_EQ(Console.ModeWord, 0x003);
  EXPECT_EQ(Console.WindowBottom, 24);
  EXPECT_EQ(ReadCursorShape(), 0x0607);
}

TEST_F(ConsoleTest, SetVideoModeToMonochromeAndBack) {
  SetForeground(10);
  SetVideoMode(7);
  EXPECT_EQ(Console.VideoSegment, 0xB000);
  EXPECT_EQ(Console.CurrentAttribute, 0x0A) << "a text mode keeps the attribute";
  SetVideoMode(3);
  // The segment has to follow the mode each time, or output would go to the memory of the other
  // screen.
  EXPECT_EQ(Console.VideoSegment, 0xB800);
}

TEST_F(ConsoleTest, RestoreVideoStateGoesBackToTheStartingModeAndCursor) {
  Start(vnltest::VgaProfile(50));
  ASSERT_EQ(SavedVideo.SavedMode, 0x103);
  SetVideoMode(3);
  // Changes the cursor as well as the mode, so the restore has two things to undo.
  HideCursor();
  ASSERT_EQ(Console.WindowBottom, 24);
  RestoreVideoState();
  EXPECT_EQ(Console.WindowBottom, 49);
  EXPECT_EQ(ReadCursorShape(), 0x0607);
}

TEST_F(ConsoleTest, RestoreVideoStateOfAHiddenCursorHidesIt) {
  pc::MachineProfile profile = vnltest::VgaProfile();
  profile.cursor_shape = 0x2000;
  Start(profile);
  RestoreVideoState();
  // Cut to four bits, the start and end lines of 0x2000 are both 0, which alone would describe a
  // visible cursor; the restore must still hide it.
  EXPECT_EQ(ReadCursorShape(), HiddenCursorShape);
}

TEST_F(ConsoleTest, SetNormalCursorByVideoSegment) {
  SetNormalCursor();
  EXPECT_EQ(ReadCursorShape(), 0x0607);
  Start(vnltest::MonochromeProfile());
  SetNormalCursor();
  // The segment decides: 0xB000 gets the taller mono shape, 0xB800 gets 0x0607.
  EXPECT_EQ(ReadCursorShape(), 0x0C0D);
}

TEST_F(ConsoleTest, CtrlBreakEndsTheProgramAtTheNextOutput) {
  Start(vnltest::VgaProfile(), 1);
  // Three keys are left in the buffer, so that the check for discarded keys has something to
  // discard.
  for (uint16_t key : {0x1E61, 0x3062, 0x011B}) pc::bios::keyboard::store_key(key);
  MoveTo(1, 5);
  ConsoleWrite("before ");
  pc::interrupts::raise_ctrl_break();
  EXPECT_TRUE(Console.BreakPending) << "the handler only notes the key";
  EXPECT_EQ(Text(1, 5, 8), "before  ");
  try {
    // The text of this write still appears in full. Only then come the ^C, the line end and the
    // exit, which the test machine reports by throwing ProcessEnded.
    ConsoleWrite("last");
    FAIL() << "the program went on";
  } catch (const vnltest::ProcessEnded& ended) {
    EXPECT_EQ(ended.code, 255);
  }
  EXPECT_EQ(Text(1, 5, 13), "before last^C");
  ExpectCursorAt(1, 6);
  EXPECT_FALSE(KeyWaiting()) << "keys typed before the break are discarded";
  // ConsoleTakeover had switched the checking off, and this machine was started with 1, so 1 here
  // means the saved value was put back.
  EXPECT_EQ(pc::dos::get_break_checking(), 1) << "the exit procedure restored DOS checking";
}

TEST_F(ConsoleTest, CtrlBreakIsActedOnEvenByAnEmptyWrite) {
  pc::interrupts::raise_ctrl_break();
  // The move itself does not act on the break; it only sets where the ^C will appear.
  MoveTo(10, 8);
  EXPECT_THROW(ConsoleWrite(""), vnltest::ProcessEnded);
  EXPECT_EQ(Text(10, 8, 2), "^C");
}

TEST_F(ConsoleTest, CtrlBreakThroughTheBiosPath) {
  pc::MachineProfile profile = vnltest::VgaProfile();
  profile.bios_cursor_in_data_area = false;
  Start(profile);
  MoveTo(1, 25);
  ConsoleWrite(Letters(79));
  pc::interrupts::raise_ctrl_break();
  EXPECT_THROW(ConsoleWrite("x"), vnltest::ProcessEnded);
  // The x fills column 80 of the bottom row, which wraps and scrolls the text to row 24. The line
  // end after ^C scrolls once more, so the text ends in row 23 and the ^C in row 24.
  EXPECT_EQ(Row(23), Letters(79) + "x");
  EXPECT_EQ(Text(1, 24, 3), "^C ");
}

TEST(ConsoleExitChain, RunsBeforeTheProceduresInstalledEarlier) {
  // Static so that the exit procedure, a lambda without captures, can reach it; cleared because it
  // outlives a single run of the test.
  static std::vector<std::string> order;
  order.clear();
  vnltest::PowerOn(vnltest::VgaProfile());
  // Installed before ConsoleTakeover, so the console's own exit procedure is the later one and has
  // to run first.
  pc::runtime::exit_proc = [] {
    // Notes the setting at the moment it is called: "on" means the console had already restored
    // the 1 that ConsoleTakeover replaced by 0.
    order.push_back(pc::dos::get_break_checking() == 1 ? "earlier, break on" : "earlier, break off");
  };
  pc::dos::set_break_checking(1);
  ConsoleTakeover();
  EXPECT_THROW(pc::runtime::halt(0), vnltest::ProcessEnded);
  // One entry shows that the console's procedure passes control on to the earlier one, and that it
  // runs just once.
  ASSERT_EQ(order.size(), 1u);
  EXPECT_EQ(order[0], "earlier, break on");
}

}  // namespace
}  // namespace vnl
