// Kept rows and the headless text, row by row: the scrollback gives back each row as it
// was kept, and every character byte becomes its glyph, whatever runs it stands in.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "pc/host/glyphs_utf8.h"
#include "pc/host/screen_snapshot.h"
#include "pc/memory.h"
#include "test_machine.h"

namespace {

// A result line's shape: rows that follow it differ from it near word edges of its text.
const std::string ResultLine = "A0000.ZIP----> Commented! ------------> 05/06/19  07:08 am => 05/06/19  07:08 am";

std::vector<std::string> rows_near(const std::string& line) {
  std::vector<std::string> rows;
  for (const size_t at : {0, 1, 7, 8, 9, 15, 16, 17, 40, 63, 64, 78, 79}) {
    std::string changed = line;
    changed[at] = '#';
    rows.push_back(changed);
    rows.push_back(line);
    rows.push_back(line.substr(0, at) + "++" + line.substr(at));
    rows.push_back(line.substr(0, at) + line.substr(at + 1));
    rows.push_back(line.substr(0, at));
    rows.push_back(line.substr(at));
  }
  return rows;
}

TEST(Scrollback, GivesBackEachRowAsKept) {
  std::vector<std::pair<uint8_t, std::string>> rows;
  for (const std::string& row : rows_near(ResultLine)) rows.emplace_back(4, row);
  rows.emplace_back(5, "");
  rows.emplace_back(5, "aaaaaaaaaaaaaaaaaaaa");
  rows.emplace_back(6, "aaaaaaaaaa");  // the front and the back would overlap
  rows.emplace_back(6, "aaaaaaaaaaaaaaaaaaaaaaaaa");
  rows.emplace_back(7, std::string(300, 'b') + "end");  // only the first 255 are kept
  rows.emplace_back(7, std::string(255, 'b'));
  rows.emplace_back(7, std::string(254, 'b') + "c");
  host::screen::Scrollback kept;
  for (const auto& [row, characters] : rows) kept.keep(row, characters);

  size_t index = 0;
  kept.for_each([&](uint8_t row, std::string_view characters) {
    ASSERT_LT(index, rows.size());
    EXPECT_EQ(row, rows[index].first) << "row " << index;
    EXPECT_EQ(characters, rows[index].second.substr(0, 255)) << "row " << index;
    ++index;
  });
  EXPECT_EQ(index, rows.size());
}

// Rows kept before a hold survive every clear after it; those kept since go, and the rows
// kept after the clear still come back whole (each is held as what differs from the one
// before it, so the one before must be the held one again).
TEST(Scrollback, AClearForgetsOnlyWhatCameAfterTheHold) {
  host::screen::Scrollback kept;
  kept.keep(0, "banner");
  kept.keep(0, "A00.ZIP------> Commented!");
  kept.hold();
  kept.keep(4, "A01.ZIP------> Commented!");
  kept.clear();
  kept.keep(4, "A02.ZIP------> Commented!");
  kept.clear();
  kept.keep(2, "A03.ZIP------> Commented!");
  std::vector<std::pair<uint8_t, std::string>> rows;
  kept.for_each([&](uint8_t row, std::string_view characters) { rows.emplace_back(row, characters); });
  const std::vector<std::pair<uint8_t, std::string>> expected = {
      {0, "banner"}, {0, "A00.ZIP------> Commented!"}, {2, "A03.ZIP------> Commented!"}};
  EXPECT_EQ(rows, expected);
  EXPECT_TRUE(kept.left_from(0));
  EXPECT_FALSE(kept.left_from(4));
}

// Rows past what memory holds go to an unlinked temporary file; where none can be had
// (TMPDIR names no directory we can write) they stay in memory. Either way each row comes
// back as kept, in order, entries cut at the file's pieces included, and clear forgets them.
class SpilledScrollback : public testing::TestWithParam<const char*> {};

TEST_P(SpilledScrollback, GivesBackEveryRowInOrder) {
  const char* before = std::getenv("TMPDIR");
  const std::string kept_tmpdir = before != nullptr ? before : "";
  setenv("TMPDIR", GetParam(), 1);
  std::vector<std::string> rows;
  for (int number = 0; number < 40000; ++number) {
    std::string row = ResultLine;
    const std::string digits = std::to_string(number * 7919 % 100000);
    row.replace(1, digits.size(), digits);
    if (number % 97 == 0) row = std::string(static_cast<size_t>(number % 255), 'x');
    rows.push_back(row);
  }
  {
    host::screen::Scrollback kept;
    for (const std::string& row : rows) kept.keep(4, row);
    size_t index = 0;
    kept.for_each([&](uint8_t row, std::string_view characters) {
      ASSERT_LT(index, rows.size());
      EXPECT_EQ(row, 4);
      EXPECT_EQ(characters, rows[index]) << "row " << index;
      ++index;
    });
    EXPECT_EQ(index, rows.size());
    kept.clear();
    EXPECT_TRUE(kept.empty());
    kept.keep(5, "after");
    std::vector<std::string> again;
    kept.for_each([&](uint8_t, std::string_view characters) { again.emplace_back(characters); });
    EXPECT_EQ(again, std::vector<std::string>{"after"});
  }
  if (before != nullptr) {
    setenv("TMPDIR", kept_tmpdir.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
}

// A hold keeps its rows through a clear when rows kept after it went to the file with them.
TEST_P(SpilledScrollback, AHoldKeepsItsRowsWhenLaterOnesSpilled) {
  const char* before = std::getenv("TMPDIR");
  const std::string kept_tmpdir = before != nullptr ? before : "";
  setenv("TMPDIR", GetParam(), 1);
  std::vector<std::string> rows;
  for (int number = 0; number < 30000; ++number) rows.push_back("A" + std::to_string(number) + ".ZIP--> Commented!");
  {
    host::screen::Scrollback kept;
    for (size_t i = 0; i < 1000; ++i) kept.keep(0, rows[i]);  // held while all are in memory
    kept.hold();
    for (size_t i = 1000; i < rows.size(); ++i) kept.keep(4, rows[i]);  // spilled, the held ones with them
    kept.clear();
    kept.keep(1, "after");
    std::vector<std::string> back;
    kept.for_each([&](uint8_t, std::string_view characters) { back.emplace_back(characters); });
    std::vector<std::string> expected(rows.begin(), rows.begin() + 1000);
    expected.emplace_back("after");
    EXPECT_EQ(back, expected);
    EXPECT_FALSE(kept.left_from(4));
  }
  if (before != nullptr) {
    setenv("TMPDIR", kept_tmpdir.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
}

INSTANTIATE_TEST_SUITE_P(FileOrMemory, SpilledScrollback, testing::Values("/tmp", "/nonexistent/tmp"));

// A row as the glyphs of its bytes one by one, trailing blanks cut.
std::string line_of(std::string_view characters) {
  std::string line;
  size_t shown = 0;
  for (const char c : characters) {
    const std::string_view glyph = host::terminal::glyph_utf8(static_cast<uint8_t>(c));
    line += glyph;
    if (glyph != " ") shown = line.size();
  }
  return line.substr(0, shown);
}

// Rows that hold every byte, printable ASCII runs of every length up to two words, and each
// byte next to printable ASCII at every place within a word.
std::vector<std::string> rows_of_every_byte() {
  std::vector<std::string> rows;
  for (int first = 0; first < 256; first += 64) {
    std::string row;
    for (int byte = first; byte < first + 64; ++byte) row += static_cast<char>(byte);
    rows.push_back(row);
  }
  for (size_t run = 1; run <= 17; ++run) {
    for (const char other : {'\x00', '\x1F', '\x20', '\x7E', '\x7F', '\x80', '\xFF'}) {
      rows.push_back(std::string(run, 'x') + other + std::string(run, '~') + other);
    }
  }
  for (size_t at = 0; at < 16; ++at) {
    for (const char other : {'\x00', '\x01', '\x1F', '\x7F', '\x80', '\xDB', '\xFF'}) {
      std::string row(24, 'x');
      row[at] = other;
      rows.push_back(row);
    }
  }
  rows.push_back(std::string(10, '\x00') + "x" + std::string(10, '\x00'));
  rows.push_back(std::string(255, '\xCD'));
  return rows;
}

TEST(HeadlessText, EveryByteOfAKeptOrShownRowIsItsGlyph) {
  vnltest::PowerOn();
  const std::vector<std::string> rows = rows_of_every_byte();
  host::screen::Scrollback kept;
  std::string expected;
  for (const std::string& row : rows) {
    kept.keep(0, row);
    expected += line_of(row) + "\n";
  }
  // The screen's rows are the last rows kept, cut to the screen's width.
  for (int row = 0; row < 25; ++row) {
    const std::string& characters = rows[rows.size() - 25 + static_cast<size_t>(row)];
    for (int column = 0; column < 80; ++column) {
      const size_t at = static_cast<size_t>(column);
      const uint8_t character = at < characters.size() ? static_cast<uint8_t>(characters[at]) : ' ';
      pc::memory::write_byte(0xB800, static_cast<uint16_t>((row * 80 + column) * 2), character);
    }
    expected += line_of(characters.substr(0, 80)) + "\n";
  }
  EXPECT_EQ(host::screen::screen_text(host::screen::picture_of(25, 0, 0), kept), expected);
}

}  // namespace
