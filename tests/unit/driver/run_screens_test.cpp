// The banner, the help screen and the closing screen as video memory holds them.
#include <gtest/gtest.h>

#include "driver/run_screens.h"
#include "driver_machine.h"
#include "pc/memory.h"
#include "pc/runtime.h"

namespace {

using drivertest::AttrAt;
using drivertest::AttrsAre;
using drivertest::CharAt;
using drivertest::RowText;
using drivertest::RowTrimmed;

constexpr uint16_t StartShape = 0x0607;

class ScreensTest : public testing::Test {
 protected:
  // The cursor is hidden with a known shape on record, so finding StartShape in the BIOS data
  // later shows that the screen under test gave the cursor back.
  void SetUp() override {
    drivertest::StartScreenMachine();
    vnl::SavedCursorShape = StartShape;
    vnl::HideCursor();
  }
  uint16_t BiosCursorShape() { return pc::memory::read_word(pc::bda::Segment, pc::bda::CursorShape); }
  // The word holds the row in its high byte and the column in its low byte, both counted from 0.
  uint16_t BiosCursorPosition() { return pc::memory::read_word(pc::bda::Segment, pc::bda::CursorPositions); }
};

TEST_F(ScreensTest, BannerBoxTitleBarAndStatusRow) {
  vnl::DrawBanner();
  EXPECT_EQ(CharAt(1, 1), 0xD5);
  EXPECT_EQ(CharAt(80, 1), 0xB8);
  EXPECT_EQ(CharAt(1, 4), 0xD4);
  EXPECT_EQ(CharAt(80, 4), 0xBE);
  EXPECT_EQ(CharAt(40, 1), 0xCD);
  EXPECT_EQ(CharAt(1, 2), 0xB3);
  EXPECT_TRUE(AttrsAre(1, 1, 80, 0x51));
  EXPECT_EQ(RowText(2, 17, 8), "Varnelle");
  EXPECT_TRUE(AttrsAre(17, 2, 8, 0x5F));
  EXPECT_EQ(RowText(2, 54, 12), "VNL.EXE v1.0");
  EXPECT_TRUE(AttrsAre(54, 2, 12, 0x5E));
  EXPECT_EQ(RowText(3, 30, 20), std::string(20, '\xFE'));
  // Position 0 already lights the first of the bar's 20 cells; the other 19 keep the resting
  // colour.
  EXPECT_EQ(AttrAt(30, 3), 0x5C);
  EXPECT_TRUE(AttrsAre(31, 3, 19, 0x52));
  ASSERT_NE(vnl::Progress, nullptr);
  EXPECT_EQ(vnl::Progress->Position, 0);

  // The four parts fill the row exactly: 17 + 14 + 17 + 32 = 80.
  EXPECT_EQ(RowText(25), "Press ESC to Quit" + std::string(14, ' ') + "Checking . . . . " + std::string(32, ' '));
  EXPECT_TRUE(AttrsAre(1, 25, 17, 0x70));
  EXPECT_TRUE(AttrsAre(18, 25, 63, 0xF3));
  EXPECT_EQ(RowTrimmed(5), "");
}

// ShowHelp does not return: it ends the process, which the test machine turns into an exception,
// and the screen is then read as it was left. Called without an argument it ends with code 1.
TEST_F(ScreensTest, HelpShowsTheUsageAndEndsWithOne) {
  vnl::DrawBanner();
  try {
    vnl::ShowHelp();
  } catch (const vnltest::ProcessEnded& ended) {
    EXPECT_EQ(ended.code, 1);
  }
  EXPECT_EQ(RowText(3, 30, 21), "[ Command Line Help ]");
  EXPECT_TRUE(AttrsAre(30, 3, 21, 0x5B));
  EXPECT_EQ(RowTrimmed(6), "USAGE:  VNL [/C /L /O /S /CFG=<filename>");
  EXPECT_TRUE(AttrsAre(1, 6, 8, 0x0F));
  EXPECT_TRUE(AttrsAre(9, 6, 32, 0x0E));
  EXPECT_EQ(RowTrimmed(7), "");
  EXPECT_EQ(RowTrimmed(8), "        /C sets ZIP files to the current date.");
  EXPECT_EQ(RowTrimmed(9), "        /L sets ZIP files to the date of the latest member file in the ZIP.");
  EXPECT_EQ(RowTrimmed(10), "        /O keeps the original file date on the ZIP.");
  EXPECT_EQ(RowTrimmed(11), "        /S strips the comment from a ZIP.");
  EXPECT_EQ(RowTrimmed(12), "        /CFG=<filename> can be used to point to an alternate configuration");
  EXPECT_EQ(RowTrimmed(13), "           file.");
  EXPECT_TRUE(AttrsAre(1, 13, 80, 0x0F));
  EXPECT_EQ(RowTrimmed(25), "");  // the status row is cleared too
  EXPECT_EQ(BiosCursorShape(), StartShape);
  EXPECT_EQ(BiosCursorPosition(), 16 << 8);  // column 1, row 17
}

TEST_F(ScreensTest, HelpEndsWithTheCodeItIsGivenAndKeepsTheCursorOnAShortScreen) {
  // This replaces the machine SetUp started, so the saved cursor shape is set again.
  drivertest::StartScreenMachine(12);
  vnl::SavedCursorShape = StartShape;
  vnl::DrawBanner();
  try {
    vnl::ShowHelp(0);
  } catch (const vnltest::ProcessEnded& ended) {
    EXPECT_EQ(ended.code, 0);
  }
  // Row 17 does not exist on 12 rows, so the cursor is held on the last one, which is 11 when
  // counted from 0.
  EXPECT_EQ(BiosCursorPosition(), 11 << 8);  // column 1, row 12: the last
}

TEST_F(ScreensTest, SummaryFinishesTheBannerAndGivesTheCursorBack) {
  vnl::DrawBanner();
  vnl::SetPanelCapacity(19);
  // The summary gives this block back to the heap, so it has to come from get_mem.
  vnl::Comment.Data = static_cast<uint8_t*>(pc::runtime::get_mem(8));  // released by the summary
  vnl::Comment.Length = 8;
  // Three files processed, one error.
  vnl::Counters = vnl::RunCounters{3, 1};
  vnl::LogWrittenTo = "/var/vnl/VNL.LOG";
  vnl::ShowSummary();
  EXPECT_EQ(vnl::Comment.Data, nullptr);
  EXPECT_EQ(RowText(3, 74, 5), "Done!");
  EXPECT_TRUE(AttrsAre(74, 3, 5, 0x5A));
  // The text starts in column 40 less half its length, rounded down: 22 characters start at 40 -
  // 11 = 29, and the 27 of the next test at 40 - 13 = 27.
  EXPECT_EQ(RowText(3, 29, 22), "3 Files were processed");
  EXPECT_TRUE(AttrsAre(29, 3, 22, 0x50));
  EXPECT_EQ(RowText(25), std::string(80, ' '));
  EXPECT_TRUE(AttrsAre(1, 25, 80, 0x07));
  // The row follows from the count of processed files, not from lines drawn: none were added here,
  // yet three files put the summary on row 5 + 3 = 8.
  EXPECT_EQ(RowTrimmed(8), "               1 error detected.  See /var/vnl/VNL.LOG");
  EXPECT_EQ(BiosCursorShape(), StartShape);
  EXPECT_EQ(BiosCursorPosition(), 23 << 8);  // column 1, row 24
  EXPECT_EQ(vnl::Progress, nullptr);
}

// In sixteen bits these counts would read 34464 and 0. So many files also mean a full panel, which
// puts the summary on its last row, 24.
TEST_F(ScreensTest, SummaryCountsPastSixteenBits) {
  vnl::DrawBanner();
  vnl::SetPanelCapacity(19);
  vnl::Settings.StripMode = true;
  vnl::Counters = vnl::RunCounters{100000, 65536};
  vnl::ShowSummary();
  EXPECT_EQ(RowText(3, 27, 27), "100000 Files were processed");
  EXPECT_EQ(RowText(24, 1, 37), "               65536 errors detected.");
}

TEST_F(ScreensTest, SummaryInStripModeReleasesNothing) {
  vnl::DrawBanner();
  vnl::SetPanelCapacity(19);
  vnl::Settings.StripMode = true;
  // An array on the stack must never reach the heap's release. The unchanged pointer shows that
  // strip mode leaves Comment alone.
  uint8_t notFromTheHeap[4] = {};
  vnl::Comment.Data = notFromTheHeap;
  vnl::ShowSummary();
  EXPECT_EQ(vnl::Comment.Data, notFromTheHeap);
  EXPECT_EQ(RowText(3, 29, 22), "0 Files were processed");
}

}  // namespace
