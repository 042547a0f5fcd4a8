// The direct-video writing primitives, checked cell by cell in video memory.
#include "screen/screen_writing.h"

#include <gtest/gtest.h>

#include <string>

#include "machine_profiles.h"
#include "pc/interrupts.h"
#include "pc/memory.h"
#include "screen/screen_geometry.h"
#include "test_machine.h"

namespace vnl {
namespace {

// A machine whose screen is drawn by the primitives; columns and rows are 1-based.
class ScreenWriting : public ::testing::Test {
 protected:
  // The order matters: the geometry is read from the machine, so PowerOn comes first, and both
  // start calls must be repeated whenever the profile changes. The stride comes from the column
  // word, so the helpers below find the right cell on a 132-column screen too.
  void Start(const pc::MachineProfile& profile) {
    vnltest::PowerOn(profile);
    StartScreenGeometry();
    StartScreenWriting();
    stride_ = pc::memory::read_word(pc::bda::Segment, pc::bda::Columns);
  }
  // The framework runs this before each test. Tests also call it themselves between cases to get a
  // blank screen back, or call Start to change the machine.
  void SetUp() override { Start(vnltest::VgaProfile()); }

  // Two bytes to a cell, the character first and the attribute after it. With a stride of 80,
  // column 1 of row 2 is at (80 + 0) * 2 = 160.
  uint16_t Offset(int column, int row) const { return static_cast<uint16_t>(((row - 1) * stride_ + column - 1) * 2); }
  uint8_t Char(int column, int row) const { return pc::memory::read_byte(Video.Segment, Offset(column, row)); }
  uint8_t Attr(int column, int row) const {
    return pc::memory::read_byte(Video.Segment, static_cast<uint16_t>(Offset(column, row) + 1));
  }
  std::string Text(int column, int row, int length) const {
    std::string text;
    for (int i = 0; i < length; ++i) text += static_cast<char>(Char(column + i, row));
    return text;
  }
  // Columns of a row holding something other than the power-on blank.
  int FirstWritten(int row) const {
    // A cell counts as written if either byte differs, so a blank in another colour is found, but
    // a space in 0x07 is not. The result 0 means an untouched row, which cannot be mistaken for a
    // column as those start at 1.
    for (int column = 1; column <= stride_; ++column) {
      if (Char(column, row) != ' ' || Attr(column, row) != 0x07) return column;
    }
    return 0;
  }
  int LastWritten(int row) const {
    for (int column = stride_; column >= 1; --column) {
      if (Char(column, row) != ' ' || Attr(column, row) != 0x07) return column;
    }
    return 0;
  }
  int WrittenCells() const {
    int count = 0;
    // Goes through the whole video memory and not just the visible rows, so a stray write below
    // the screen is counted as well.
    for (uint32_t offset = 0; offset < pc::video_memory::Size; offset += 2) {
      if (pc::memory::read_byte(Video.Segment, static_cast<uint16_t>(offset)) != ' ' ||
          pc::memory::read_byte(Video.Segment, static_cast<uint16_t>(offset + 1)) != 0x07) {
        ++count;
      }
    }
    return count;
  }

  int stride_ = 80;
};

// The background moves up four bits and joins the foreground, which is not cut to four bits. 131
// is 0x83, so its top bit survives beside background 7 and gives 0xF3; 0x1F on background 0 stays
// 0x1F.
TEST(ComposeAttribute, BackgroundHighForegroundLow) {
  const struct {
    uint8_t fg, bg, attribute;
  } cases[] = {{15, 5, 0x5F}, {131, 7, 0xF3}, {0, 7, 0x70}, {140, 5, 0xDC}, {14, 9, 0x9E}, {0x1F, 0, 0x1F}};
  for (const auto& c : cases) EXPECT_EQ(ComposeAttribute(c.fg, c.bg), c.attribute) << int{c.fg} << "/" << int{c.bg};
}

// A count above 80 is not cut to 80 but gives a single copy, so 81 yields one character.
TEST(RepeatChar, AtMostEightyCopies) {
  const struct {
    uint8_t count;
    size_t length;
  } cases[] = {{0, 0}, {1, 1}, {80, 80}, {81, 1}, {255, 1}};
  for (const auto& c : cases) EXPECT_EQ(RepeatChar(c.count, '-'), std::string(c.length, '-')) << int{c.count};
}

// The blank row 3 shows that the 20 characters over the limit are dropped and do not run on as
// they would with PutCells.
TEST_F(ScreenWriting, PutTextWritesTheFirstEightyCharactersInTheAttribute) {
  PutText(1, 2, 14, 1, std::string(100, 'a'));
  EXPECT_EQ(Text(1, 2, 80), std::string(80, 'a'));
  EXPECT_EQ(Attr(80, 2), 0x1E);
  EXPECT_EQ(FirstWritten(3), 0);
}

// Text started in column 79 fills columns 79 and 80, then goes on in column 1 of the next row.
// Bell, carriage return and line feed are stored as characters and do not move the position.
TEST_F(ScreenWriting, PutCellsRunsOnToTheNextRowAndStoresControlCharacters) {
  PutCells(79, 1, 0x4E, std::string("\x07\x0D\x0A\x1A", 4));
  EXPECT_EQ(Char(79, 1), 0x07);
  EXPECT_EQ(Char(80, 1), 0x0D);
  EXPECT_EQ(Char(1, 2), 0x0A);
  EXPECT_EQ(Char(2, 2), 0x1A);
  EXPECT_EQ(Attr(2, 2), 0x4E);
}

TEST_F(ScreenWriting, EmptyTextWritesNothing) {
  PutText(5, 5, 15, 4, "");
  PutTextCentred(5, 15, 4, "");
  EXPECT_EQ(WrittenCells(), 0);
}

TEST_F(ScreenWriting, CellsOutsideVideoMemoryAreNotWritten) {
  PutCells(0, 1, 0x1F, "ab");  // column 0 starts one cell before the first
  EXPECT_EQ(Char(1, 1), 'b');
  EXPECT_EQ(WrittenCells(), 1);
  // Row 0 starts 80 cells before the window, and eight characters do not reach it, so the count
  // stays at 1.
  PutCells(1, 0, 0x1F, "row zero");
  EXPECT_EQ(WrittenCells(), 1);
  PutCells(64, 205, 0x1F, "end of memory");  // cell 16,383, the last of the 32 KB
  EXPECT_EQ(pc::memory::read_byte(Video.Segment, 0x7FFE), 'e');
  EXPECT_EQ(WrittenCells(), 2);
  // The 32 KB window at 0xB800 ends where segment 0xC000 begins, so the second character would
  // have landed here.
  EXPECT_EQ(pc::memory::read_byte(0xC000, 0x0000), 0) << "nothing beyond the window";
}

// The start is 40 less half the length, rounded down, and never below 1: length 11 gives 40 - 5 =
// 35, and length 80 would give 0 and becomes 1. Text of 100 characters is cut to 80 first.
TEST_F(ScreenWriting, PutTextCentredLeansLeft) {
  const struct {
    size_t length;
    int first;
  } cases[] = {{10, 35}, {11, 35}, {1, 40}, {79, 1}, {80, 1}, {100, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    // Without a fresh screen, text from an earlier case could be taken for the start or end of
    // this one.
    SetUp();
    PutTextCentred(3, 15, 1, std::string(c.length, 'c'));
    EXPECT_EQ(FirstWritten(3), c.first);
    EXPECT_EQ(LastWritten(3), c.first + static_cast<int>(std::min<size_t>(c.length, 80)) - 1);
    EXPECT_EQ(Attr(c.first, 3), 0x1F);
  }
}

// The start is the left column plus half the free space, rounded down: columns 40 to 80 are 41
// cells, 20 characters leave 21, and 40 + 10 = 50. Ten characters over 1 to 80 start at 36, one
// column right of where PutTextCentred puts them. With the right edge before the left, the text
// starts at the left column.
TEST_F(ScreenWriting, PutTextInSpanCentresBetweenTwoColumns) {
  const struct {
    uint8_t left, right;
    size_t length;
    int first;
  } cases[] = {{40, 80, 20, 50}, {1, 80, 10, 36}, {1, 80, 11, 35}, {10, 19, 10, 10}, {20, 10, 3, 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int{c.left} * 1000 + int{c.right});
    SetUp();
    PutTextInSpan(c.left, c.right, 4, 7, 0, std::string(c.length, 's'));
    EXPECT_EQ(FirstWritten(4), c.first);
  }
}

// With no free space the text starts at the left column and is not cut. 41 of the 45 characters
// fit up to column 80, and the other four land at the start of row 5.
TEST_F(ScreenWriting, PutTextInSpanTooLongRunsOnPastTheSpan) {
  PutTextInSpan(40, 80, 4, 7, 1, std::string(45, 'L'));
  EXPECT_EQ(FirstWritten(4), 40);
  EXPECT_EQ(LastWritten(4), 80);
  EXPECT_EQ(Text(1, 5, 5), "LLLL ");
}

TEST_F(ScreenWriting, ClearBlockStopsAtColumnEightyOnAWideScreen) {
  Start(vnltest::EgaProfile(25, 132));
  ClearBlock(1, 5, 132, 25, 0, 3);
  // Row 4 lies just above the block and must stay untouched; rows 5 and 25 are its first and last.
  for (int row : {4, 5, 25}) {
    SCOPED_TRACE(row);
    EXPECT_EQ(FirstWritten(row), row == 4 ? 0 : 1);
    EXPECT_EQ(LastWritten(row), row == 4 ? 0 : 80);
  }
  EXPECT_EQ(Attr(80, 25), 0x30);
}

TEST_F(ScreenWriting, ClearBlockWithTopBelowBottomWritesNothing) {
  ClearBlock(1, 10, 80, 9, 0, 3);
  EXPECT_EQ(WrittenCells(), 0);
}

// Ten cells are blanked in the middle of a full row. The attribute in column 21 is still 0x4F, so
// the right edge belongs to the block and the cell after it does not.
TEST_F(ScreenWriting, ClearBlockBlanksWhatWasThere) {
  PutText(1, 7, 15, 4, std::string(80, 'x'));
  ClearBlock(11, 7, 20, 7, 14, 1);
  EXPECT_EQ(Text(9, 7, 14), "xx          xx");
  EXPECT_EQ(Attr(11, 7), 0x1E);
  EXPECT_EQ(Attr(21, 7), 0x4F);
}

TEST_F(ScreenWriting, ClearRowBlanksEightyCellsEvenOnAWideScreen) {
  Start(vnltest::EgaProfile(25, 132));
  ClearRow(2, 15, 1);
  EXPECT_EQ(FirstWritten(2), 1);
  EXPECT_EQ(LastWritten(2), 80);
  // The count covers the whole memory, so it also shows that columns 81 to 132 and the other rows
  // were left alone.
  EXPECT_EQ(WrittenCells(), 80);
}

TEST_F(ScreenWriting, DrawFrameDoubleLine) {
  DrawFrame(1, 1, 80, 4, 14, 5, 2);
  EXPECT_EQ(Char(1, 1), 0xC9);
  EXPECT_EQ(Text(2, 1, 78), std::string(78, '\xCD'));
  EXPECT_EQ(Char(80, 1), 0xBB);
  for (int row : {2, 3}) {
    EXPECT_EQ(Char(1, row), 0xBA);
    EXPECT_EQ(Char(80, row), 0xBA);
    EXPECT_EQ(Text(2, row, 78), std::string(78, ' '));
  }
  EXPECT_EQ(Char(1, 4), 0xC8);
  EXPECT_EQ(Text(2, 4, 78), std::string(78, '\xCD'));
  EXPECT_EQ(Char(80, 4), 0xBC);
  EXPECT_EQ(Attr(80, 4), 0x5E);
  // Two full rows, and two side cells in each of the two rows between. The interior is not counted
  // because DrawFrame leaves it as it was.
  EXPECT_EQ(WrittenCells(), 2 * 80 + 2 * 2);
}

// Styles 1 to 4 choose line-drawing sets and 0 draws blanks. The larger values tested use their
// low byte as the character for the whole border: 0x012A becomes 0x2A, an asterisk.
TEST_F(ScreenWriting, DrawFrameStyles) {
  const struct {
    uint16_t style;
    const char* corners;  // top-left, top-right, bottom-left, bottom-right, horizontal, vertical
  } cases[] = {
      {0, "      "},
      {1, "\xDA\xBF\xC0\xD9\xC4\xB3"},
      {2, "\xC9\xBB\xC8\xBC\xCD\xBA"},
      {3, "\xD6\xB7\xD3\xBD\xC4\xBA"},
      {4, "\xD5\xB8\xD4\xBE\xCD\xB3"},
      {219, "\xDB\xDB\xDB\xDB\xDB\xDB"},
      {0x012A, "******"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.style);
    SetUp();
    DrawFrame(10, 5, 20, 8, 15, 1, c.style);
    // Sampled in the order of the corners string: four corners, then one cell of the top edge and
    // one of the left side.
    const std::string drawn{static_cast<char>(Char(10, 5)), static_cast<char>(Char(20, 5)),
                            static_cast<char>(Char(10, 8)), static_cast<char>(Char(20, 8)),
                            static_cast<char>(Char(15, 5)), static_cast<char>(Char(10, 6))};
    EXPECT_EQ(drawn, c.corners);
    EXPECT_EQ(Attr(20, 8), 0x1F) << "style 0 blanks the border in the frame colours";
  }
}

TEST_F(ScreenWriting, DrawFrameNarrowAndFlat) {
  DrawFrame(10, 5, 11, 6, 15, 1, 1);  // no horizontal run, no vertical rows
  EXPECT_EQ(Text(10, 5, 2), "\xDA\xBF");
  EXPECT_EQ(Text(10, 6, 2), "\xC0\xD9");
  EXPECT_EQ(WrittenCells(), 4);

  // The first frame left corners in column 11, the very cells checked next, so the screen must be
  // blank again.
  SetUp();
  DrawFrame(10, 5, 10, 6, 15, 1, 1);  // right on left: a single horizontal beyond it
  EXPECT_EQ(Char(11, 5), 0xC4);
  EXPECT_EQ(Char(11, 6), 0xC4);
}

// The rows of # above and below show that the panel stays within rows 2 to 5. Unlike DrawFrame,
// DrawPanel also blanks the interior, in the frame colours.
TEST_F(ScreenWriting, DrawPanelFillsTheInteriorAndNothingOutside) {
  for (int row = 1; row <= 6; ++row) PutText(1, static_cast<uint8_t>(row), 2, 0, std::string(80, '#'));
  DrawPanel(1, 2, 80, 5, 15, 1, 2);
  EXPECT_EQ(Text(1, 1, 80), std::string(80, '#'));
  EXPECT_EQ(Text(1, 6, 80), std::string(80, '#'));
  for (int row : {3, 4}) {
    EXPECT_EQ(Text(2, row, 78), std::string(78, ' '));
    EXPECT_EQ(Attr(2, row), 0x1F);
    EXPECT_EQ(Attr(79, row), 0x1F);
  }
  EXPECT_EQ(Char(1, 3), 0xBA);
  EXPECT_EQ(Char(80, 3), 0xBA);
}

// There is no column between the borders, so the interior runs from 11 back to 10 and must be
// treated as empty. Four rows of two border cells make the 8.
TEST_F(ScreenWriting, DrawPanelTwoColumnsWideKeepsItsBorder) {
  DrawPanel(10, 5, 11, 8, 15, 1, 1);
  EXPECT_EQ(Char(10, 6), 0xB3);
  EXPECT_EQ(Char(11, 6), 0xB3);
  EXPECT_EQ(WrittenCells(), 8);
}

TEST_F(ScreenWriting, RetraceWaitOnACgaWritesTheSameCells) {
  Start(vnltest::CgaProfile());
  // Stops the test if the wait is off, since the checks below would then pass without exercising
  // it.
  ASSERT_TRUE(Video.RetraceWait);
  DrawPanel(1, 1, 80, 4, 14, 5, 2);
  PutTextCentred(2, 15, 5, "retrace");
  EXPECT_EQ(Char(1, 1), 0xC9);
  EXPECT_EQ(Text(37, 2, 7), "retrace");
  EXPECT_EQ(Attr(37, 2), 0x5F);
  // Whatever the waiting writes do with interrupts, they must be enabled again when the drawing
  // calls return.
  EXPECT_TRUE(pc::cpu::interrupts_enabled());
}

TEST_F(ScreenWriting, MonochromeTargetIsSegmentB000) {
  Start(vnltest::MonochromeProfile());
  PutText(1, 1, 7, 0, "mono");
  EXPECT_EQ(pc::memory::read_byte(0xB000, 0), 'm');
  // The colour segment still reads 0, so the text went to the monochrome one alone.
  EXPECT_EQ(pc::memory::read_byte(0xB800, 0), 0);
}

}  // namespace
}  // namespace vnl
