// Screen geometry, adapter and Hercules detection, cursor services, the whole-screen clear
// and the key test, on the machines the program meets.
#include "screen/screen_geometry.h"

#include <gtest/gtest.h>

#include "machine_profiles.h"
#include "pc/bios_keyboard.h"
#include "pc/bios_video.h"
#include "pc/memory.h"
#include "test_machine.h"

namespace vnl {
namespace {

using pc::memory::read_byte;
using pc::memory::read_word;

// The row byte holds the row count less one, so 49 reads as 50 rows. A result under ten rows is
// not believed and becomes 25: byte 8 would mean 9 rows and falls back, byte 9 means 10 and
// stands. Byte 255 must also give 25, not the 0 that adding one would leave in eight bits.
TEST(ReadScreenGeometry, RowsFromTheRowByte) {
  const struct {
    uint8_t rowByte;
    uint8_t rows;
  } cases[] = {{0, 25}, {24, 25}, {42, 43}, {49, 50}, {8, 25}, {9, 10}, {255, 25}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int{c.rowByte});
    vnltest::PowerOn(vnltest::VgaProfile());
    pc::memory::write_byte(pc::bda::Segment, pc::bda::RowsMinusOne, c.rowByte);
    EXPECT_EQ(ReadScreenGeometry().Rows, c.rows);
  }
}

TEST(ReadScreenGeometry, ColumnsAreTheLowByteOfTheColumnWord) {
  // 0x0150 is the case that has a high byte: it must read as 0x50, 80 columns, and not as 336. The
  // other three fit in one byte and come back unchanged.
  for (uint16_t columns : {80, 40, 132, 0x0150}) {
    SCOPED_TRACE(columns);
    vnltest::PowerOn(vnltest::VgaProfile());
    pc::memory::write_word(pc::bda::Segment, pc::bda::Columns, columns);
    EXPECT_EQ(ReadScreenGeometry().Columns, columns & 0xFF);
  }
}

// The retrace wait is expected for the two CGA profiles alone, and the machine name COMPAQ makes
// no difference to it. The two monochrome profiles differ in the card but share segment 0xB000.
TEST(DetectVideo, SegmentAndRetraceByModeAndAdapter) {
  const struct {
    const char* name;
    pc::MachineProfile profile;
    uint16_t segment;
    bool retraceWait;
  } cases[] = {
      {"MDA", vnltest::MonochromeProfile(), 0xB000, false},
      {"Hercules", vnltest::MonochromeProfile(true), 0xB000, false},
      {"VGA", vnltest::VgaProfile(), 0xB800, false},
      {"EGA", vnltest::EgaProfile(), 0xB800, false},
      {"CGA", vnltest::CgaProfile(), 0xB800, true},
      {"CGA on a COMPAQ", vnltest::CgaProfile("COMPAQ"), 0xB800, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vnltest::PowerOn(c.profile);
    const VideoInfo info = DetectVideo();
    EXPECT_EQ(info.Segment, c.segment);
    EXPECT_EQ(info.RetraceWait, c.retraceWait);
  }
}

// The segment follows the current mode, not the adapter: the same VGA profile that gives 0xB800
// after power-on gives 0xB000 once mode 7 is set.
TEST(DetectVideo, ModeSevenOnAVgaNeverWaits) {
  vnltest::PowerOn(vnltest::VgaProfile());
  pc::bios::video::set_mode(7);
  EXPECT_EQ(DetectVideo().Segment, 0xB000);
  EXPECT_FALSE(DetectVideo().RetraceWait);
}

// Each of the first four cases lets one call answer and silences the other two, so a detector that
// skipped a call would fail one of them. For the EGA call -1 means no answer, while 0 and 1 both
// count as one.
TEST(HasEgaOrVga, AnyOfTheThreeCallsSuffices) {
  const struct {
    bool vgaState, vgaMemory;
    int ega;
    bool expected;
  } cases[] = {
      {true, false, -1, true}, {false, true, -1, true},   {false, false, 0, true},
      {false, false, 1, true}, {false, false, -1, false},
  };
  for (const auto& c : cases) {
    pc::MachineProfile profile = vnltest::CgaProfile();
    profile.vga_state_call = c.vgaState;
    profile.vga_memory_control_call = c.vgaMemory;
    profile.ega_display = c.ega;
    vnltest::PowerOn(profile);
    EXPECT_EQ(HasEgaOrVga(), c.expected) << c.vgaState << c.vgaMemory << c.ega;
  }
}

// One machine and the answer expected from it. The mode and columns are handed to DetectAdapter as
// arguments, while the two display answers and the row byte are planted in the machine.
struct AdapterCase {
  const char* name;
  // -1 means the call is not answered. An answer of 0, 3, 9, 13 or 255 names no usable adapter and
  // must be treated the same way, by going on to the EGA call.
  int displayCode;
  // -1 for no EGA, 0 for a colour display, 1 for a monochrome one. The EGA counts only when its
  // display suits the mode: monochrome with mode 7, colour with the others.
  int egaDisplay;
  uint8_t rowByte;
  uint8_t mode;
  uint8_t columns;
  AdapterClass expectedClass;
  uint8_t rows;
  // Expected true on a VGA at 50 rows, and on an EGA at 43 rows if the screen is also 80 columns
  // wide.
  bool font8x8;
};

// The cases follow an order of trust: a usable display code decides first, then the EGA answer,
// and last the mode, where 7 means monochrome and 3 means CGA. When the mode decides, the rows are
// 25 whatever the row byte holds: an EGA with a monochrome display in mode 3 has byte 42 yet
// expects 25. A CGA named by its code does use the byte, so 29 gives 30 rows.
TEST(DetectAdapter, ClassRowsAndSmallFont) {
  const AdapterCase cases[] = {
      {"VGA 50 rows", 8, 0, 49, 3, 80, AdapterClass::Vga, 50, true},
      {"VGA 43 rows", 8, 0, 42, 3, 80, AdapterClass::Vga, 43, false},
      {"VGA 25 rows", 8, 0, 24, 3, 80, AdapterClass::Vga, 25, false},
      {"VGA mono", 7, 1, 24, 7, 80, AdapterClass::Vga, 25, false},
      {"EGA 43 rows", -1, 0, 42, 3, 80, AdapterClass::Ega, 43, true},
      {"EGA 43 rows 132 columns", -1, 0, 42, 3, 132, AdapterClass::Ega, 43, false},
      {"EGA 50 rows", -1, 0, 49, 3, 80, AdapterClass::Ega, 50, false},
      {"EGA by its code", 4, 0, 42, 3, 80, AdapterClass::Ega, 43, true},
      {"EGA mono display in mode 3", -1, 1, 42, 3, 80, AdapterClass::Cga, 25, false},
      {"EGA colour display in mode 7", -1, 0, 42, 7, 80, AdapterClass::Monochrome, 25, false},
      {"EGA mono display in mode 7", -1, 1, 42, 7, 80, AdapterClass::Ega, 43, true},
      {"code 0 falls back to the EGA", 0, 0, 42, 3, 80, AdapterClass::Ega, 43, true},
      {"code 3 falls back to the EGA", 3, 0, 42, 3, 80, AdapterClass::Ega, 43, true},
      {"code 9 falls back to the EGA", 9, 0, 42, 3, 80, AdapterClass::Ega, 43, true},
      {"code 13 falls back to the EGA", 13, 0, 42, 3, 80, AdapterClass::Ega, 43, true},
      {"code 255 falls back, no EGA, mode 3", 255, -1, 0, 3, 80, AdapterClass::Cga, 25, false},
      {"no calls answered, mode 3", -1, -1, 0, 3, 80, AdapterClass::Cga, 25, false},
      {"no calls answered, mode 7", -1, -1, 0, 7, 80, AdapterClass::Monochrome, 25, false},
      {"MDA by its code runs the rows step", 1, -1, 24, 7, 80, AdapterClass::Monochrome, 25, false},
      {"CGA by its code runs the rows step", 2, -1, 29, 3, 80, AdapterClass::Cga, 30, false},
      {"PGA", 6, -1, 24, 3, 80, AdapterClass::Pga, 25, false},
      {"MCGA", 12, -1, 24, 3, 80, AdapterClass::Mcga, 25, false},
  };
  for (const AdapterCase& c : cases) {
    SCOPED_TRACE(c.name);
    pc::MachineProfile profile = vnltest::VgaProfile();
    profile.display_combination_code = c.displayCode;
    profile.ega_display = c.egaDisplay;
    vnltest::PowerOn(profile);
    // Written after PowerOn, which sets up the row count of the profile and would otherwise
    // replace the value of the case.
    pc::memory::write_byte(pc::bda::Segment, pc::bda::RowsMinusOne, c.rowByte);
    const AdapterInfo info = DetectAdapter(c.mode, c.columns);
    EXPECT_EQ(info.Class, c.expectedClass);
    EXPECT_EQ(info.Rows, c.rows);
    EXPECT_EQ(info.LastRow, static_cast<uint8_t>(c.rows - 1));
    EXPECT_EQ(info.Font8x8, c.font8x8);
  }
}

// The model bits are compared as a group: 0x10 is the Plus, 0x50 the InColor, and a pattern that
// matches neither, such as 0x30, still counts as a plain Hercules. The last case has InColor
// hardware but passes the EGA class, which must be enough to answer None.
TEST(DetectHercules, ModelFromTheStatusPort) {
  const struct {
    const char* name;
    pc::MachineProfile profile;
    AdapterClass adapterClass;
    HerculesKind expected;
  } cases[] = {
      {"MDA: bit 7 never changes", vnltest::MonochromeProfile(), AdapterClass::Monochrome, HerculesKind::None},
      {"Hercules", vnltest::MonochromeProfile(true, 0x00), AdapterClass::Monochrome, HerculesKind::Hercules},
      {"Hercules Plus", vnltest::MonochromeProfile(true, 0x10), AdapterClass::Monochrome, HerculesKind::HerculesPlus},
      {"InColor", vnltest::MonochromeProfile(true, 0x50), AdapterClass::Monochrome, HerculesKind::InColor},
      {"other model bits", vnltest::MonochromeProfile(true, 0x30), AdapterClass::Monochrome, HerculesKind::Hercules},
      {"not a monochrome class", vnltest::MonochromeProfile(true, 0x50), AdapterClass::Ega, HerculesKind::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vnltest::PowerOn(c.profile);
    EXPECT_EQ(DetectHercules(c.adapterClass), c.expected);
  }
}

// Bits 4 and 5 of the equipment word give the initial video mode, and only 0x0030 means
// monochrome. These are the other three values. The card would otherwise be reported as an
// InColor, so the equipment word alone causes the None.
TEST(DetectHercules, ColourInitialModeInTheEquipmentListAnswersNone) {
  for (uint16_t equipment : {0x0000, 0x0010, 0x0020}) {
    pc::MachineProfile profile = vnltest::MonochromeProfile(true, 0x50);
    profile.equipment_word = equipment;
    vnltest::PowerOn(profile);
    EXPECT_EQ(DetectHercules(AdapterClass::Monochrome), HerculesKind::None) << equipment;
  }
}

// The shape word has the start line in the high byte and the end line in the low one, so 12 and 13
// make 0x0C0D. Only the pair 0, 0 is special and gives 0x2000; 5, 0 is stored as it stands.
TEST(CursorServices, SetCursorLines) {
  const struct {
    uint8_t start, end;
    uint16_t shape;
  } cases[] = {{0, 0, 0x2000}, {0, 7, 0x0007}, {6, 7, 0x0607}, {12, 13, 0x0C0D}, {5, 0, 0x0500}};
  for (const auto& c : cases) {
    vnltest::PowerOn(vnltest::VgaProfile());
    SetCursorLines(c.start, c.end);
    EXPECT_EQ(read_word(pc::bda::Segment, pc::bda::CursorShape), c.shape);
    EXPECT_EQ(ReadCursorShape(), c.shape);
  }
}

TEST(CursorServices, ReadHideAndRestoreTheShape) {
  vnltest::PowerOn(vnltest::MonochromeProfile());
  // The shape has to be read before HideCursor, which overwrites the only copy the machine keeps.
  const uint16_t kept = ReadCursorShape();
  EXPECT_EQ(kept, 0x0B0C);
  HideCursor();
  EXPECT_EQ(ReadCursorShape(), HiddenCursorShape);
  SetCursorShape(kept);
  EXPECT_EQ(ReadCursorShape(), 0x0B0C);
}

// The arguments are column, then row. The BIOS word counts from zero with the row in the high
// byte, so column 1 of row 25 becomes 24 * 256 + 0.
TEST(CursorServices, PlaceCursorIsOneBased) {
  vnltest::PowerOn(vnltest::VgaProfile());
  PlaceCursor(1, 25);
  EXPECT_EQ(read_word(pc::bda::Segment, pc::bda::CursorPositions), 24 * 256 + 0);
  PlaceCursor(80, 1);
  EXPECT_EQ(read_word(pc::bda::Segment, pc::bda::CursorPositions), 0 * 256 + 79);
}

TEST(ClearScreen, FillsWithTheCursorCellsAttributeWithoutBlink) {
  for (uint8_t rows : {25, 50}) {
    SCOPED_TRACE(int{rows});
    vnltest::PowerOn(vnltest::VgaProfile(rows));
    // Called after PowerOn so that the globals describe this machine and its row count, not those
    // of the previous pass.
    StartScreenGeometry();
    pc::bios::video::set_cursor_position(0, 3, 4);
    // This is the attribute byte of the cell under the cursor, zero-based row 3, column 4. 0x9F
    // has the blink bit set; without it the fill is 0x1F, which the loop below expects.
    pc::memory::write_byte(0xB800, (3 * 80 + 4) * 2 + 1, 0x9F);
    // The power-on screen is blank already, so this character is what proves that old text is
    // erased.
    pc::memory::write_byte(0xB800, 10, 'x');
    ClearScreen();
    // The four corners show that the fill reaches the last row for both heights; with 50 rows the
    // last cell is at offset (49 * 80 + 79) * 2 = 7998.
    for (int row : {0, rows - 1}) {
      for (int column : {0, 79}) {
        const uint16_t offset = static_cast<uint16_t>((row * 80 + column) * 2);
        EXPECT_EQ(read_byte(0xB800, offset), ' ');
        EXPECT_EQ(read_byte(0xB800, offset + 1), 0x1F);
      }
    }
    EXPECT_EQ(read_byte(0xB800, 10), ' ');
    EXPECT_EQ(read_word(pc::bda::Segment, pc::bda::CursorPositions), 0);
  }
}

// KeyWaiting is called twice in a row because a test that removed the key would fail the second
// time. ReadBiosKey then takes it, and the queue is empty again.
TEST(KeyWaiting, LooksWithoutTaking) {
  vnltest::PowerOn(vnltest::VgaProfile());
  EXPECT_FALSE(KeyWaiting());
  pc::bios::keyboard::store_key(0x011B);
  EXPECT_TRUE(KeyWaiting());
  EXPECT_TRUE(KeyWaiting());
  EXPECT_EQ(ReadBiosKey(), 0x011B);
  EXPECT_FALSE(KeyWaiting());
}

// The CGA profile is used because it is the one that expects the retrace flag set.
TEST(StartScreenGeometry, FillsTheGlobals) {
  vnltest::PowerOn(vnltest::CgaProfile());
  StartScreenGeometry();
  EXPECT_EQ(Geometry.Rows, 25);
  EXPECT_EQ(Geometry.Columns, 80);
  EXPECT_EQ(Video.Segment, 0xB800);
  EXPECT_TRUE(Video.RetraceWait);
}

}  // namespace
}  // namespace vnl
