// The results panel: result lines and their colour segments, scrolling past Capacity, the
// error summary, the colour-marked writer, and the error log.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <ostream>
#include <vector>

#include "archive/date_time_text.h"
#include "case_names.h"
#include "driver/results_panel.h"
#include "driver_machine.h"
#include "pc/dos_files.h"
#include "pc/interrupts.h"

namespace {

// "A<n>.ZIP". Built by appending: "A" + std::to_string(n) trips GCC 12's false -Wrestrict at -O3.
std::string Numbered(int n) {
  std::string name(1, 'A');
  name.append(std::to_string(n)).append(".ZIP");
  return name;
}

using drivertest::AttrAt;
using drivertest::AttrsAre;
using drivertest::RowText;
using drivertest::RowTrimmed;
using vnl::DateMode;
using vnl::Outcome;
using vnl::Settings;

// The high word packs the date as seven bits of years since 1980, four of month and five of day;
// the low word packs hour, minute and seconds halved. 0x1C67 gives 14, 3, 7, so 1994-03-07, and
// 0x70A0 gives 14:05:00.
constexpr vnl::DosDateTime March7th1994At1405 = 0x1C6770A0;  // 03/07/94 14:05:00
constexpr vnl::DosDateTime May1st2001At0930 = 0x2AA14BC0;    // 05/01/01 09:30:00

// True when text has the shape of picture: '9' a digit, 'A' an "a" or a "p", others themselves.
bool HasShape(const std::string& text, const std::string& picture) {
  // Equal lengths are required first, because the loop indexes both strings by the same i.
  if (text.size() != picture.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // The chain picks the test for a mismatch by the picture's character. The cast keeps bytes
    // above 0x7F from reaching isdigit as negative values, which it does not accept.
    if (picture[i] == '9'   ? !std::isdigit(static_cast<unsigned char>(c))
        : picture[i] == 'A' ? c != 'a' && c != 'p'
                            : c != picture[i])
      return false;
  }
  return true;
}

// 18 characters: 8 for the date, 2 blanks, 5 for the time, a blank and 2 for am or pm.
constexpr char DateTimeShape[] = "99/99/99  99:99 Am";                  // a result line's date and time
// 35 characters. The log tests cut their lines at offset 35, so a change of this text moves those
// offsets too.
constexpr char LogHeadShape[] = "99/99/99 99:99A - error commenting ";  // a log line before the path

class PanelTest : public testing::Test {
 protected:
  // Rows() is called here and not in a constructor, so that a derived fixture's override takes
  // effect.
  void SetUp() override {
    drivertest::StartScreenMachine(Rows());
    drivertest::SetRunMarkColours();
    // Capacity is the index of the last slot, not the number of slots. The panel runs from row 5
    // to the row above the status row: with 25 rows that is rows 5 to 24, slots 0 to 19, so 25 - 6
    // = 19.
    vnl::SetPanelCapacity(static_cast<uint8_t>(vnl::Geometry.Rows - 6));
    Settings.FileMask = "*.ZIP";
    Settings.HomeDir = dir.path() + "/";
    vnl::Dates.DirectoryDate = March7th1994At1405;
    vnl::Dates.LatestMember = May1st2001At0930;
  }
  virtual uint8_t Rows() const { return 25; }

  // AddResult takes only the outcome and finds the name in CurrentArchiveName, so the name has to
  // be set first.
  void Add(const std::string& name, Outcome outcome = Outcome::Commented) {
    vnl::CurrentArchiveName = name;
    vnl::AddResult(outcome);
  }
  vnltest::ScratchDir dir;
};

struct LineCase {
  Outcome outcome;
  DateMode mode;
  const char* name;
  const char* line;
};

// Cases are named by what they show (the default prints the bytes, pointers included).
void PrintTo(const LineCase& c, std::ostream* out) {
  *out << vnltest::Quoted(c.name) << (c.outcome == Outcome::Failed ? " failed, " : " commented, ")
       << drivertest::DateModeName(c.mode);
}

class ResultLines : public PanelTest, public testing::WithParamInterface<LineCase> {};

// Each '^' moves on to the next mark colour and takes no column. Both outcomes have four markers
// before the first date: "^^" encloses an empty segment, so a success writes its text in colour 1
// and skips 2, while a failure skips 1 and writes in 2. The colours after that are then the same
// for both.
TEST_P(ResultLines, AreStoredWithTheirMarkers) {
  Settings.DateMode = GetParam().mode;
  EXPECT_EQ(vnl::ResultLine(GetParam().outcome, GetParam().name), GetParam().line);
}

// The name field is 13 characters filled with '-', then '>'. Names of up to 12 characters stay
// whole; longer ones keep 11 and end in '~'. Literals are split after \x7F because a hex escape
// would otherwise swallow the hex digits that follow it.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResultLines,
    testing::Values(LineCase{Outcome::Commented, DateMode::Latest, "FOO.ZIP",
                             "FOO.ZIP------>^ Commented! ^^------------> ^03/07/94  02:05 pm^ => ^05/01/01  09:30 am"},
                    LineCase{Outcome::Failed, DateMode::Original, "BAD.ZIP",
                             "BAD.ZIP------>^^ Error Commenting! ^-----> ^03/07/94  02:05 pm^ => ^Ok!"},
                    LineCase{Outcome::Commented, DateMode::Original, "ABCDEFGH.ZIP",
                             "ABCDEFGH.ZIP->^ Commented! ^^------------> ^03/07/94  02:05 pm^ => ^Ok!"},
                    LineCase{Outcome::Commented, DateMode::Original, "archive-of-2024.zip",
                             "archive-of-~->^ Commented! ^^------------> ^03/07/94  02:05 pm^ => ^Ok!"},
                    LineCase{Outcome::Commented, DateMode::Original, "M\x81ller.zip",  // code page 437
                             "M\x81ller.zip--->^ Commented! ^^------------> ^03/07/94  02:05 pm^ => ^Ok!"},
                    LineCase{Outcome::Commented, DateMode::Original,
                             "\x7F"
                             "3E282AC.zip",  // no euro in code page 437
                             "?.zip-------->^ Commented! ^^------------> ^03/07/94  02:05 pm^ => ^Ok!"},
                    // Glyphs whose code page 437 bytes the console would obey: CR, BS, LF, BEL; and ☺.
                    // From the host they come as sequences of their own; a control code stays itself.
                    LineCase{Outcome::Commented, DateMode::Original,
                             "zz\x7F"
                             "3E299AAsong.zip",
                             "zz?song.zip-->^ Commented! ^^------------> ^03/07/94  02:05 pm^ => ^Ok!"},
                    LineCase{Outcome::Commented, DateMode::Original,
                             "\x7F"
                             "3E29798\x7F"
                             "3E29799\x7F"
                             "3E280A2\x7F"
                             "3E298BA.zip",
                             "????.zip----->^ Commented! ^^------------> ^03/07/94  02:05 pm^ => ^Ok!"},
                    LineCase{Outcome::Failed, DateMode::Original, "a\rb\nc\x1B\x7F.zip",
                             "a?b?c??.zip-->^^ Error Commenting! ^-----> ^03/07/94  02:05 pm^ => ^Ok!"}));

TEST_F(PanelTest, CurrentModeShowsTodayAndNow) {
  Settings.DateMode = DateMode::Current;
  const std::string line = vnl::ResultLine(Outcome::Commented, "A.ZIP");
  // 80 visible columns and six markers. Asserting the length first also keeps the substr calls
  // below within the string.
  ASSERT_EQ(line.size(), 86u) << line;
  EXPECT_EQ(line.substr(0, 27), "A.ZIP-------->^ Commented! ");
  EXPECT_EQ(line.substr(62, 6), "^ => ^");
  // The clock decides these digits, so only their shape can be checked.
  EXPECT_TRUE(HasShape(line.substr(68), DateTimeShape)) << line;
}

TEST_F(PanelTest, AFailedLatestLineShowsTheEmptyMemberDate) {
  Settings.DateMode = DateMode::Latest;
  vnl::Dates.LatestMember = 0;
  const std::string line = vnl::ResultLine(Outcome::Failed, "BAD.ZIP");
  // The last 18 characters are the second date, since a date text has that width.
  EXPECT_EQ(line.substr(line.size() - 18), vnl::DosDateTimeText(0));
}

// (first column, text, attribute) of each of the seven segments.
struct Segment {
  int column;
  const char* text;
  uint8_t attribute;
};

TEST_F(PanelTest, ALineIsWrittenInSevenColouredSegments) {
  Settings.DateMode = DateMode::Latest;
  Add("FOO.ZIP");
  // Six entries are enough: the segment between the two adjacent markers is empty and has no cells
  // to check. Each column is the previous one plus its text's length, as in 1 + 14 = 15 and 15 +
  // 12 = 27; the last text, at 63, ends in column 80.
  const Segment segments[] = {{1, "FOO.ZIP------>", 0x0F},  {15, " Commented! ", 0x0A},
                              {27, "------------> ", 0x0F}, {41, "03/07/94  02:05 pm", 0x07},
                              {59, " => ", 0x0E},           {63, "05/01/01  09:30 am", 0x0F}};
  for (const Segment& segment : segments) {
    const int length = static_cast<int>(std::string(segment.text).size());
    // RowText takes the row before the column, while AttrsAre and AttrAt take the column before
    // the row.
    EXPECT_EQ(RowText(5, segment.column, length), segment.text);
    EXPECT_TRUE(AttrsAre(segment.column, 5, length, segment.attribute)) << segment.text;
  }
  EXPECT_EQ(RowText(5).size(), 80u);
  EXPECT_EQ(vnl::Counters.FilesProcessed, 1);
  EXPECT_EQ(vnl::Counters.ErrorsDetected, 0);
}

// The failure text is 19 columns wide against 12 for a success, and its arrow is 7 against 14, so
// the date begins in column 41 either way.
TEST_F(PanelTest, AFailureIsRedCountedAndLogged) {
  Settings.DateMode = DateMode::Original;
  Add("BAD.ZIP", Outcome::Failed);
  EXPECT_EQ(RowText(5, 15, 19), " Error Commenting! ");
  EXPECT_TRUE(AttrsAre(15, 5, 19, 0x0C));
  EXPECT_EQ(RowTrimmed(5), "BAD.ZIP------> Error Commenting! -----> 03/07/94  02:05 pm => Ok!");
  EXPECT_EQ(vnl::Counters.ErrorsDetected, 1);
  // The line is searched for from the " - " on, because the date and time before it change with
  // the clock.
  EXPECT_NE(dir.read("VNL.LOG").find(" - error commenting " + dir.path() + "/BAD.ZIP\r\n"), std::string::npos);
}

// With 25 rows there are 20 slots, so the 21st line is the first to scroll: A1 leaves, A2 takes
// row 5 and A21 takes row 24.
TEST_F(PanelTest, ScrollsOneLineForEachLinePastCapacity) {
  Settings.DateMode = DateMode::Original;
  for (int i = 1; i <= 21; ++i) Add(Numbered(i));
  EXPECT_EQ(RowText(5, 1, 7), "A2.ZIP-");
  EXPECT_EQ(RowText(23, 1, 7), "A20.ZIP");
  EXPECT_EQ(RowText(24, 1, 7), "A21.ZIP");
  EXPECT_EQ(RowTrimmed(25), "");  // the status row is not the panel's
  EXPECT_EQ(vnl::Counters.FilesProcessed, 21);
}

struct SummaryCase {
  vnl::ArchiveCount errors;
  const char* text;  // {home} stands for HomeDir
};

void PrintTo(const SummaryCase& c, std::ostream* out) { *out << c.errors << " errors"; }

class Summaries : public PanelTest, public testing::WithParamInterface<SummaryCase> {};

// The log's name is set by hand because SummaryLine reads it from LogWrittenTo, without any log
// being written here. It is a global, so it is cleared again afterwards.
TEST_P(Summaries, CountTheErrorsInSingularOrPlural) {
  vnl::LogWrittenTo = "/home/u/VNL.LOG";
  vnl::Counters.ErrorsDetected = GetParam().errors;
  EXPECT_EQ(vnl::SummaryLine(), GetParam().text);
  vnl::LogWrittenTo.clear();
}

// A log that could not be written is not named: the summary points at no file it did not
// write, wherever the home was meant to be.
TEST_F(PanelTest, TheSummaryNamesNoLogItDidNotWrite) {
  Settings.HomeDir = "/home/u/";
  vnl::LogWrittenTo.clear();
  vnl::Counters.ErrorsDetected = 3;
  EXPECT_EQ(vnl::SummaryLine(), "               3 errors detected.");
}

// The case with no errors names no log even though LogWrittenTo is set. 65536 is the first count
// that would come out as 0 in sixteen bits.
INSTANTIATE_TEST_SUITE_P(
    Cases, Summaries,
    testing::Values(SummaryCase{0, "               0 errors detected."},
                    SummaryCase{1, "               1 error detected.  See /home/u/VNL.LOG"},
                    SummaryCase{2, "               2 errors detected.  See /home/u/VNL.LOG"},
                    SummaryCase{65536, "               65536 errors detected.  See /home/u/VNL.LOG"},
                    SummaryCase{100000, "               100000 errors detected.  See /home/u/VNL.LOG"}));

// A Ctrl-Break that waits when a line is added is acted on where the full redraw of the
// panel meets it: "^C" after the top row's first segment, and the new line never shown.
struct BreakCase {
  int before;           // lines added before the break
  const char* topName;  // the line on the top row once the new one is in
};

void PrintTo(const BreakCase& c, std::ostream* out) { *out << c.before << " lines before the break"; }

class BreakWhileAdding : public PanelTest, public testing::WithParamInterface<BreakCase> {};

TEST_P(BreakWhileAdding, ShowsCaretCAfterTheTopRowsFirstSegment) {
  const BreakCase& c = GetParam();
  Settings.DateMode = DateMode::Original;
  for (int i = 0; i < c.before; ++i) Add(Numbered(i + 1));
  // This only leaves the break pending; it takes effect inside the Add that follows, where the end
  // of the process arrives as a ProcessEnded exception.
  pc::interrupts::raise_ctrl_break();
  try {
    Add("NEW.ZIP");
    FAIL() << "the break was not acted on";
  } catch (const vnltest::ProcessEnded& ended) {
    EXPECT_EQ(ended.code, 255);
  }
  std::string top = c.topName;
  // The first segment is the name filled to 13 columns and a '>', so "^C" lands in columns 15 and
  // 16.
  top.resize(13, '-');
  EXPECT_EQ(RowText(5, 1, 16), top + ">^C");
  // Row 5 is left out because with no lines before the break the new line is itself the top one,
  // and its first segment has been drawn.
  for (int row = 6; row <= 24; ++row) EXPECT_EQ(RowText(row).find("NEW.ZIP"), std::string::npos) << "row " << row;
}

// The cases are an empty panel, a partly filled one, one exactly full and one that has already
// scrolled. After 30 lines the panel holds A11 to A30, and the new line pushes A11 out, leaving
// A12 on top.
INSTANTIATE_TEST_SUITE_P(Cases, BreakWhileAdding,
                         testing::Values(BreakCase{0, "NEW.ZIP"}, BreakCase{5, "A1.ZIP"}, BreakCase{20, "A2.ZIP"},
                                         BreakCase{30, "A12.ZIP"}));

// Three results fill rows 5 to 7, so the summary goes on row 8. It takes a slot like a result but
// must not be counted as a processed file.
TEST_F(PanelTest, SummaryTakesTheNextFreeRow) {
  Settings.DateMode = DateMode::Original;
  for (int i = 1; i <= 3; ++i) Add(Numbered(i));
  vnl::AddSummaryLine();
  EXPECT_EQ(RowTrimmed(8), "               0 errors detected.");
  EXPECT_TRUE(AttrsAre(1, 8, 33, 0x0F));
  EXPECT_EQ(vnl::Counters.FilesProcessed, 3);
}

TEST_F(PanelTest, SummaryOfAFullPanelScrollsAndWipesItsRow) {
  Settings.DateMode = DateMode::Latest;
  for (int i = 1; i <= 20; ++i) Add(Numbered(i));
  EXPECT_EQ(RowText(24, 1, 8), "A20.ZIP-");
  vnl::AddSummaryLine();
  EXPECT_EQ(RowText(5, 1, 7), "A2.ZIP-");
  EXPECT_EQ(RowText(23, 1, 8), "A20.ZIP-");
  // The 33 characters of the summary are followed by 47 blanks. Result lines in this mode fill all
  // 80 columns, so without the blanks the tail of A20's line would remain beside the summary.
  EXPECT_EQ(RowText(24), std::string("               0 errors detected.") + std::string(47, ' '));
  EXPECT_TRUE(AttrsAre(1, 24, 80, 0x0F));
}

TEST_F(PanelTest, WriteMarkedGivesTheConsoleItsColoursAndCursorBack) {
  vnl::Console.CurrentAttribute = 0x1E;
  vnl::MoveTo(7, 3);
  // 81 characters are passed but 80 are shown, as the marker takes no cell. Writing the last
  // column must neither wrap nor scroll, hence the check of row 11 below.
  vnl::WriteMarked(1, 10, '^', std::string(40, 'a') + "^" + std::string(40, 'b'));
  EXPECT_EQ(vnl::Console.CurrentAttribute, 0x1E);
  EXPECT_EQ(vnl::CursorColumn(), 7);
  EXPECT_EQ(vnl::CursorRow(), 3);
  EXPECT_EQ(RowText(10), std::string(40, 'a') + std::string(40, 'b'));  // exactly fills its row
  EXPECT_TRUE(AttrsAre(1, 10, 40, 0x0F));
  EXPECT_TRUE(AttrsAre(41, 10, 40, 0x0A));
  EXPECT_EQ(RowTrimmed(11), "");
}

// Entries count from 0 and the text before the first marker uses entry 0, so the digit n stands in
// column n + 1 and shows entry n. The digits 8 and 9 have no entry and keep the colour of 7.
TEST_F(PanelTest, MarkersBeyondTheLastEntryKeepItsColours) {
  // The arguments are entry, foreground and background. The attribute is background * 16 +
  // foreground: 1 * 16 + 13 = 0x1D.
  vnl::SetMarkColour(7, 13, 1);
  vnl::WriteMarked(1, 12, '^', "0^1^2^3^4^5^6^7^8^9");
  EXPECT_EQ(RowTrimmed(12), "0123456789");
  EXPECT_EQ(AttrAt(8, 12), 0x1D);
  EXPECT_EQ(AttrAt(9, 12), 0x1D);
  EXPECT_EQ(AttrAt(10, 12), 0x1D);
  EXPECT_EQ(AttrAt(7, 12), 0x0F);
}

// Colours are looked up at the time of writing, so both SetMarkColour and a direct change of the
// table show in the next line written.
TEST_F(PanelTest, MarkedLinesFollowTheMarkColoursAsTheyChange) {
  vnl::WriteMarked(1, 12, '^', "ab^cd");
  EXPECT_EQ(AttrAt(3, 12), 0x0A);
  vnl::SetMarkColour(1, 14, 4);
  vnl::WriteMarked(1, 13, '^', "ab^cd");
  EXPECT_EQ(AttrAt(3, 13), 0x4E);
  vnl::MarkColours[0] = vnl::MarkColour{9, 2};  // the table itself, as the settings hold it
  vnl::WriteMarked(1, 14, '^', "ab^cd");
  EXPECT_EQ(AttrAt(1, 14), 0x29);
  EXPECT_EQ(AttrAt(3, 14), 0x4E);
}

TEST_F(PanelTest, LogLinesCarryDateTimeAndTheWholePath) {
  // The directory part of the mask goes before the archive's name in the log. Unlike on the panel,
  // the name is not shortened to 12 characters.
  vnl::CurrentArchiveMask = "SUB/*.ZIP";
  const std::string line = vnl::LogLine("a-rather-long-archive-name-from-this-host.zip");
  EXPECT_TRUE(HasShape(line.substr(0, 35), LogHeadShape)) << line;
  EXPECT_EQ(line.substr(35), dir.path() + "/SUB/a-rather-long-archive-name-from-this-host.zip");
}

TEST_F(PanelTest, LogLinesShowControlCharactersAsQuestionMarks) {
  ASSERT_EQ(::mkdir((dir.path() + "/in\x1B[2J\x1A").c_str(), 0755), 0);
  vnl::CurrentArchiveMask = "in\x1B[2J\x1A/*.ZIP";
  const std::string line = vnl::LogLine("x\r\nforged line.zip");
  // Escape, 0x1A, CR and LF each become one '?'. A name with a line break in it therefore cannot
  // start a log line of its own.
  EXPECT_EQ(line.substr(35), dir.path() + "/in?[2J?/x??forged line.zip");
}

TEST_F(PanelTest, LogIsAppendedToInDosLines) {
  dir.write("VNL.LOG", "earlier line\r\n");
  vnl::LogFailure("ONE.ZIP");
  vnl::LogFailure("TWO.ZIP");
  const std::string log = dir.read("VNL.LOG");
  const std::string first = "earlier line\r\n";
  const std::string one = dir.path() + "/ONE.ZIP\r\n";
  const std::string two = dir.path() + "/TWO.ZIP\r\n";
  // Each entry is a 35-character head, then the path with its CR LF. The total is asserted first
  // because the substr offsets below rest on it.
  ASSERT_EQ(log.size(), first.size() + 35 + one.size() + 35 + two.size()) << log;
  EXPECT_EQ(log.substr(0, first.size()), first);
  EXPECT_TRUE(HasShape(log.substr(first.size(), 35), LogHeadShape)) << log;
  EXPECT_EQ(log.substr(first.size() + 35, one.size()), one);
  EXPECT_TRUE(HasShape(log.substr(first.size() + 35 + one.size(), 35), LogHeadShape)) << log;
  EXPECT_EQ(log.substr(log.size() - two.size()), two);
}

// The home directory does not exist, so no log can be created there. The failure must still be
// counted and shown, and no I/O error may be left for later file work to find.
TEST_F(PanelTest, ALogThatCannotBeWrittenIsLostQuietly) {
  Settings.HomeDir = dir.path() + "/missing/";
  Settings.DateMode = DateMode::Original;
  Add("BAD.ZIP", Outcome::Failed);
  EXPECT_EQ(vnl::Counters.ErrorsDetected, 1);
  EXPECT_EQ(RowText(5, 15, 19), " Error Commenting! ");
  EXPECT_EQ(pc::dos::io_result(), 0);
}

// The panel draws only what changed; the picture must be the one a full redraw of every
// slot after each new line gives.
struct PictureCase {
  uint8_t rows;
  int archives;
  // Line i takes modes[i % size]. A line in Original mode shows 65 columns and one in Latest mode
  // 80, so with mixed modes a scroll puts short lines over long ones and their tails have to be
  // cleared.
  std::vector<DateMode> modes;  // taken in turn, so widths may differ between lines
};

void PrintTo(const PictureCase& c, std::ostream* out) {
  *out << int{c.rows} << " rows, " << c.archives << " archives,";
  for (const DateMode mode : c.modes) *out << ' ' << drivertest::DateModeName(mode);
}

class PanelPicture : public testing::TestWithParam<PictureCase> {
 protected:
  // Two bytes for each cell, character and attribute, from row 5 down to the last row. The status
  // row is included, so a panel that wrote into it would also be noticed.
  std::string Picture() {
    std::string cells;
    for (int row = 5; row <= vnl::Geometry.Rows; ++row)
      for (int column = 1; column <= 80; ++column) {
        cells += static_cast<char>(drivertest::CharAt(column, row));
        cells += static_cast<char>(AttrAt(column, row));
      }
    return cells;
  }
  // This is not SetUp because the test calls it twice: both drawings must begin on a fresh screen
  // with the same colours, capacity and dates.
  void Start() {
    drivertest::StartScreenMachine(GetParam().rows);
    drivertest::SetRunMarkColours();
    vnl::SetPanelCapacity(static_cast<uint8_t>(vnl::Geometry.Rows - 6));
    Settings.HomeDir = "/h/";
    vnl::Dates.DirectoryDate = March7th1994At1405;
  }
  vnltest::ScratchDir dir;
};

TEST_P(PanelPicture, IsTheFullRedrawPicture) {
  const PictureCase& c = GetParam();
  std::vector<std::string> lines;
  Start();
  for (int i = 0; i < c.archives; ++i) {
    Settings.DateMode = c.modes[static_cast<size_t>(i) % c.modes.size()];
    vnl::CurrentArchiveName = "N" + std::to_string(i) + ".ZIP";
    // Every third line fails, so that both colour layouts pass through the same rows as the panel
    // scrolls.
    const Outcome outcome = i % 3 == 2 ? Outcome::Failed : Outcome::Commented;
    // The text is kept as well as drawn, so that the second drawing can reuse it without calling
    // AddResult.
    lines.push_back(vnl::ResultLine(outcome, vnl::CurrentArchiveName));
    vnl::AddResult(outcome);
  }
  vnl::AddSummaryLine();
  // Taken after the last result, when the error count is final, and before Start sets the machine
  // up again.
  const std::string summary = vnl::SummaryLine();
  const std::string drawn = Picture();

  // The same lines, every slot redrawn after each one.
  Start();
  const size_t capacity = vnl::Panel.Capacity;
  // One pass more than there are lines: the last one, with i == lines.size(), places the summary.
  for (size_t i = 0; i <= lines.size(); ++i) {
    std::string line = i < lines.size() ? lines[i] : summary;
    // Slots 0 to capacity are filled by the first capacity + 1 lines. From then on all lines move
    // up by one and the last slot is free for the new one.
    if (i > capacity) {
      for (size_t slot = 1; slot <= capacity; ++slot) vnl::Panel.Lines[slot - 1] = vnl::Panel.Lines[slot];
      // The summary is padded to the full row only when it scrolls into a full panel, matching the
      // wiped row that AddSummaryLine leaves there.
      if (i == lines.size()) line = vnl::PadRight(line, 80);
    }
    vnl::Panel.Lines[std::min(i, capacity)] = line;
    vnl::RedrawPanel();
  }
  EXPECT_EQ(drawn, Picture());
}

// Three archives never scroll 25 rows, while the other cases do: 10 rows leave five slots for nine
// archives, and 60 rows leave 55 for seventy.
INSTANTIATE_TEST_SUITE_P(
    Cases, PanelPicture,
    testing::Values(PictureCase{25, 3, {DateMode::Latest}}, PictureCase{25, 40, {DateMode::Latest}},
                    PictureCase{12, 20, {DateMode::Original}},
                    PictureCase{10, 9, {DateMode::Original, DateMode::Latest}},
                    PictureCase{11, 12, {DateMode::Latest, DateMode::Original, DateMode::Original}},
                    PictureCase{60, 70, {DateMode::Current}}));

// A screen taller than the panel's 60 slots of old: the slots grow with the screen.
class TallScreen : public PanelTest {
 protected:
  uint8_t Rows() const override { return 70; }
};

// Rows 5 to 69 give 65 slots, so the 66th line scrolls once and brings A2 to the top. The summary
// scrolls once more and moves A66 from row 69 to row 68.
TEST_F(TallScreen, EveryPanelRowHasASlot) {
  ASSERT_EQ(vnl::Geometry.Rows, 70);
  EXPECT_EQ(vnl::Panel.Lines.size(), 65u);
  Settings.DateMode = DateMode::Original;
  for (int i = 1; i <= 66; ++i) Add(Numbered(i));
  EXPECT_EQ(RowText(5, 1, 7), "A2.ZIP-");
  EXPECT_EQ(RowText(69, 1, 7), "A66.ZIP");
  vnl::AddSummaryLine();
  EXPECT_EQ(RowText(69, 1, 33), "               0 errors detected.");
  EXPECT_EQ(RowText(68, 1, 7), "A66.ZIP");
}

}  // namespace
