// The final screen without a terminal: UTF-8 text on standard output, the raw dump, and
// the screen's height.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "child_process.h"
#include "pc/bios_video.h"
#include "pc/host/screen_snapshot.h"
#include "pc/host/session.h"
#include "pc/machine.h"
#include "pc/memory.h"
#include "test_machine.h"

namespace {

// Checks what remains of the text screen once a run ends: the UTF-8 text, the raw dump and the
// number of rows. The helpers write character and attribute bytes straight into emulated video
// memory. Some tests then turn that memory into a picture and its text within the test process.
// Those about the end of a run start a session in a child process, power on the machine with the
// session's row count, fill the screen and call end_process. That call ends the process, so the
// parent judges by the exit code, the captured output and the dump file.
void put(uint16_t segment, int row, int column, std::string_view text, uint8_t attribute = 0x07,
         uint16_t page_offset = 0) {
  // A cell is two bytes, the character and then its attribute. Row 24, column 78 on a page at
  // 1000h gives 1000h + (24 * 80 + 78) * 2 = 1F9Ch. Nothing stops at column 79: longer text runs
  // on into the next row.
  for (size_t i = 0; i < text.size(); ++i) {
    const auto offset = static_cast<uint16_t>(page_offset + ((row * 80 + column + static_cast<int>(i)) * 2));
    pc::memory::write_byte(segment, offset, static_cast<uint8_t>(text[i]));
    pc::memory::write_byte(segment, static_cast<uint16_t>(offset + 1), attribute);
  }
}

// Fills the rows with spaces in attribute 07h, not zeros, so a dump of an untouched cell reads 20h
// 07h.
void blank_screen(uint16_t segment, int rows, uint16_t page_offset = 0) {
  for (int row = 0; row < rows; ++row) put(segment, row, 0, std::string(80, ' '), 0x07, page_offset);
}

// Binary mode keeps the dump's bytes as they are. A file that can't be opened gives an empty
// string, which the callers' size checks then catch.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

TEST(HeadlessText, TrailingBlanksAndTrailingEmptyRowsGoEmptyRowsBetweenStay) {
  vnltest::PowerOn();
  blank_screen(0xB800, 25);
  put(0xB800, 0, 2, "Hello   ");
  put(0xB800, 3, 0, "\xC9\xCD\xBB box");
  put(0xB800, 10, 79, "x");
  const auto picture = host::screen::picture_of(25, 0, 0x0607);
  // "Hello" keeps its two leading blanks and loses its trailing ones. Rows 1 and 2 and rows 4 to 9
  // stay as empty lines because text follows them; rows 11 to 24 give nothing.
  EXPECT_EQ(host::screen::screen_text(picture),
            "  Hello\n\n\n\u2554\u2550\u2557 box\n\n\n\n\n\n\n" + std::string(79, ' ') + "x\n");
}

TEST(HeadlessText, AnEmptyScreenGivesNoText) {
  vnltest::PowerOn();
  blank_screen(0xB800, 25);
  EXPECT_EQ(host::screen::screen_text(host::screen::picture_of(25, 0, 0)), "");
}

// Rows that scrolled out stand before the row they left, oldest first; a kept empty row is
// an empty line, and kept rows on an empty screen are the whole text.
TEST(HeadlessText, KeptRowsStandBeforeTheRowTheyLeft) {
  vnltest::PowerOn();
  blank_screen(0xB800, 25);
  put(0xB800, 0, 0, "banner");
  put(0xB800, 4, 0, "third");
  put(0xB800, 24, 0, "status");
  host::screen::Scrollback kept;
  kept.keep(4, "first \x01");
  kept.keep(4, "");
  kept.keep(4, "second");
  // Rows 0 to 3 come first, then the three kept rows, then "third", which is row 4 itself. The 19
  // newlines are the empty rows 5 to 23.
  EXPECT_EQ(host::screen::screen_text(host::screen::picture_of(25, 0, 0), kept),
            "banner\n\n\n\nfirst \u263A\n\nsecond\nthird\n" + std::string(19, '\n') + "status\n");
  // Only the screen is blanked; the scrollback still holds its rows. The four empty rows above
  // them now stay because kept text follows.
  blank_screen(0xB800, 25);
  EXPECT_EQ(host::screen::screen_text(host::screen::picture_of(25, 0, 0), kept), "\n\n\n\nfirst \u263A\n\nsecond\n");
}

// The session keeps a row only without a terminal, and a cleared screen forgets them.
TEST(HeadlessEnd, ScrolledOutRowsAreKeptUntilTheScreenIsCleared) {
  const auto result = vnltest::RunInChild([] {
    unsetenv("VNL_ROWS");
    host::session::start();
    pc::power_on(pc::host_profile(host::session::screen_rows()));
    put(0xB800, 4, 0, "gone with the clear");
    pc::bios::video::keep_scrolled_row(4, 4);
    // Zero lines means blank the whole window, as in the BIOS call; this is the clear that drops
    // the row kept just before.
    pc::bios::video::scroll_up(0, 0x07, 0, 0, 24, 79);
    put(0xB800, 4, 0, "kept");
    put(0xB800, 5, 0, "kept too, in the same place");
    pc::bios::video::keep_scrolled_row(4, 4);
    // Row 5 is read but kept as having left row 4, so it comes out before "shown". It is also
    // still on the screen, hence its second appearance in the output.
    pc::bios::video::keep_scrolled_row(5, 4);
    put(0xB800, 4, 0, "shown");
    host::session::end_process(0);
  });
  EXPECT_EQ(result.output, "\n\n\n\nkept\nkept too, in the same place\nshown\nkept too, in the same place\n");
}

TEST(ScreenPicture, CursorLocationCountsFromTheActivePage) {
  vnltest::PowerOn();
  pc::memory::write_word(pc::bda::Segment, pc::bda::PageOffset, 0x1000);  // page 1 of 4 KB
  // The page offset counts bytes and the cursor location counts cells, so 1000h is 0800h cells.
  // What remains is 247, which is row 3, column 7. In the last check 2000 remains, row 25, one
  // past the end.
  const auto picture = host::screen::picture_of(25, 0x0800 + 3 * 80 + 7, 0x0607);
  EXPECT_EQ(picture.cursor_row, 3);
  EXPECT_EQ(picture.cursor_column, 7);
  EXPECT_EQ(host::screen::picture_of(25, 25 * 80 + 0x800, 0x0607).cursor_row, -1);  // below the screen
}

TEST(ScreenRows, VnlRowsThenTheTerminalThenTwentyFive) {
  struct Case {
    const char* vnl_rows;
    int terminal_rows;
    int rows;
  };
  // Heights are held to 10 through 60, whichever source they come from. A VNL_ROWS that isn't
  // wholly a number, such as "43x", is passed over for the terminal's height, and a terminal
  // height of 0 leaves 25.
  const Case cases[] = {
      {nullptr, 0, 25}, {nullptr, 40, 40}, {nullptr, 5, 10}, {nullptr, 100, 60}, {"50", 0, 50},  {"50", 30, 50},
      {"5", 30, 10},    {"99", 0, 60},     {"abc", 30, 30},  {"", 0, 25},        {"43x", 0, 25},
  };
  for (const Case& c : cases) {
    // Streaming a null char pointer is undefined, so the unset case prints a word instead.
    EXPECT_EQ(host::session::choose_screen_rows(c.vnl_rows, c.terminal_rows), c.rows)
        << (c.vnl_rows ? c.vnl_rows : "unset") << " / " << c.terminal_rows;
  }
}

// The real end of a headless process: the text on standard output, the dump, the code.
TEST(HeadlessEnd, WritesTheScreenTextAndTheDumpThenExitsWithTheCode) {
  vnltest::ScratchDir dir;
  const std::string dump = dir.file("screen.bin");
  const auto result = vnltest::RunInChild([&] {
    setenv("VNL_SCREEN_DUMP", dump.c_str(), 1);
    setenv("VNL_ROWS", "12", 1);
    host::session::start();
    pc::power_on(pc::host_profile(host::session::screen_rows()));
    blank_screen(0xB800, 12);
    put(0xB800, 0, 0, "Done! \x01");
    put(0xB800, 2, 4, "42 archives", 0x4F);
    host::session::end_process(7);
  });
  EXPECT_EQ(result.exit_code, 7);
  EXPECT_EQ(result.output, "Done! \u263A\n\n    42 archives\n");
  const std::string image = read_file(dump);
  ASSERT_EQ(image.size(), 12u * 160u);
  // Row 2, column 4 starts at byte 328. The literal is split because a hex escape takes in every
  // hex digit after it, and "\x4F2" would be read as one character.
  EXPECT_EQ(image.substr((2 * 80 + 4) * 2, 4),
            "4\x4F"
            "2\x4F");
}

// The dump is the active page: the page offset counts, and mode 7's memory is at B000h.
TEST(HeadlessEnd, TheDumpHoldsTheActivePage) {
  struct PageCase {
    const char* what;
    uint16_t segment;
    uint16_t page_offset;
    uint8_t mode;
  };
  const PageCase cases[] = {{"colour page at 1000h", 0xB800, 0x1000, 3}, {"monochrome", 0xB000, 0, 7}};
  for (const PageCase& c : cases) {
    vnltest::ScratchDir dir;
    const std::string dump = dir.file("screen.bin");
    const auto result = vnltest::RunInChild([&] {
      setenv("VNL_SCREEN_DUMP", dump.c_str(), 1);
      setenv("VNL_ROWS", "25", 1);
      host::session::start();
      pc::power_on(pc::host_profile(host::session::screen_rows()));
      // The mode and the page offset in the BIOS data area are what the dump has to go by; the
      // test tells it neither segment nor page.
      pc::memory::write_word(pc::bda::Segment, pc::bda::PageOffset, c.page_offset);
      pc::memory::write_byte(pc::bda::Segment, pc::bda::VideoMode, c.mode);
      blank_screen(c.segment, 25, c.page_offset);
      put(c.segment, 24, 78, "AB", 0x1E, c.page_offset);
      host::session::end_process(0);
    });
    EXPECT_EQ(result.exit_code, 0) << c.what;
    const std::string image = read_file(dump);
    ASSERT_EQ(image.size(), 25u * 160u) << c.what;
    EXPECT_EQ(image.substr(0, 2), " \x07") << c.what;
    // Byte 3996 of 4000: the last two cells, up to the end of the image. With the blank first
    // cell, this pins both ends of the page.
    EXPECT_EQ(image.substr((24 * 80 + 78) * 2),
              "A\x1E"
              "B\x1E")
        << c.what;
  }
}

TEST(HeadlessEnd, BellAndFramesWriteNothingDuringTheRun) {
  const auto result = vnltest::RunInChild([] {
    unsetenv("VNL_ROWS");
    host::session::start();
    pc::power_on(pc::host_profile(host::session::screen_rows()));
    blank_screen(0xB800, 25);
    host::session::bell();
    host::session::frame(true);
    put(0xB800, 24, 0, "last row");
    host::session::end_process(0);
  });
  EXPECT_EQ(result.exit_code, 0);
  // The comparison is with the whole output, so a single byte from the bell or the forced frame
  // would fail it.
  EXPECT_EQ(result.output, std::string(24, '\n') + "last row\n");
}

}  // namespace
