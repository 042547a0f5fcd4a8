// Host text and the program's code page 437: names, settings lines and text files.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "pc/host/host_text.h"

namespace {

using host::text::line_to_dos;
using host::text::to_dos;
using host::text::to_host;
using host::text::to_host_text;

// Names go in as UTF-8 and come out with one byte for each character: Ä is C3 84 on the host and
// the single byte 8E here, while ASCII, in either case, passes unchanged.
TEST(HostText, NamesWhoseEveryCharacterCodePage437HasBecomeItsBytes) {
  EXPECT_EQ(to_dos("ARCHIVE.zip"), "ARCHIVE.zip");
  EXPECT_EQ(to_dos("\xC3\x84.ZIP"), "\x8E.ZIP");        // Ä
  EXPECT_EQ(to_dos("b\xC3\xA4r.zip"), "b\x84r.zip");    // ä
  EXPECT_EQ(to_dos("b\xC3\xA5r.zip"), "b\x86r.zip");    // å
  EXPECT_EQ(to_dos("caf\xC3\xA9.zip"), "caf\x82.zip");  // é
  EXPECT_EQ(to_dos("\xE2\x96\x91"), "\xB0");            // ░
  EXPECT_EQ(to_dos("tab\there"), "tab\there");          // control codes stay themselves
}

// Two checks on each name: converting there and back must give the very same bytes, and no earlier
// name may have produced the same converted form. A clash would leave the way back unable to tell
// which host file was meant.
TEST(HostText, EveryHostNameMapsBackExactlyAndNoTwoShareOne) {
  // The list sets close neighbours side by side: é as the lone byte E9 and as C3 A9, two emoji
  // that differ in their last byte, and DEL beside ⌂. It also holds bytes that are not valid
  // UTF-8, such as a lead byte with nothing after it (C3), an encoded surrogate (ED A0 80) and an
  // overlong form (C0 AF). Those must survive as well, since a Linux file name need not be UTF-8.
  const std::string names[] = {
      "plain.zip",
      "\xC3\x84.ZIP",
      "\xC3\x8E.ZIP",
      "b\xC3\xA4r.zip",
      "b\xC3\xA5r.zip",
      "\xF0\x9F\x98\x80.zip",
      "\xF0\x9F\x98\x81.zip",
      "caf\xE9.zip",  // Latin-1 é
      "caf\xC3\xA9.zip",
      "\xE2\x82\xAC",
      "\x7F",
      "\xE2\x8C\x82",  // DEL, ⌂
      "\xE2\x98\xBA",
      "\x01",
      "\x7F"
      "1E9",
      "\xC3",
      "\xED\xA0\x80",
      "\xC0\xAF",
      "a\xFF"
      "b",
      "\xC2\x80",  // C1 control
  };
  std::set<std::string> seen;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string dos = to_dos(name);
    EXPECT_EQ(to_host(dos), name);
    // The insert reports false when the set already holds these bytes, so the failure falls on the
    // second of two clashing names.
    EXPECT_TRUE(seen.insert(dos).second) << "shared";
  }
}

// The converted name is x, a longer form for the emoji, y, then a form for the stray byte E9.
TEST(HostText, ACharacterCodePage437LacksIsOneCharacterOfTheName) {
  const std::string dos = to_dos("x\xF0\x9F\x98\x80y\xE9");
  EXPECT_EQ(host::text::character_length(dos, 0), 1u);
  // The length of that form is not fixed here, only that it exceeds one byte, so later positions
  // are worked out from it: y is at 1 + emoji and the form for E9 starts at 2 + emoji.
  const size_t emoji = host::text::character_length(dos, 1);
  EXPECT_GT(emoji, 1u);
  EXPECT_TRUE(host::text::undrawable_at(dos, 1));
  EXPECT_EQ(dos[1 + emoji], 'y');
  EXPECT_TRUE(host::text::undrawable_at(dos, 2 + emoji));
  EXPECT_FALSE(host::text::undrawable_at(dos, 0));
  // Upper-casing (ASCII letters and code page 437 letters) leaves such a character as it is.
  std::string upper = dos;
  // The loop runs over every byte, those inside the longer forms too, so these must still lead
  // back to the emoji and to E9 after it; only x and y may come back changed.
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  EXPECT_EQ(to_host(upper), "X\xF0\x9F\x98\x80Y\xE9");
}

// The choice is made from the bytes. C3 84 is valid UTF-8 and becomes 8E, but an 8E after a
// backslash is a continuation byte with no lead, so that line is kept as it stands.
TEST(HostText, SettingsLinesAreUtf8WhereValidElseCodePage437) {
  EXPECT_EQ(line_to_dos("COMMENTFILE=\xC3\x84/logo"), "COMMENTFILE=\x8E/logo");
  EXPECT_EQ(line_to_dos("COMMENTFILE=C:\\\x8E\\LOGO"), "COMMENTFILE=C:\\\x8E\\LOGO");  // written on DOS
  EXPECT_EQ(to_host(line_to_dos("COMMENTFILE=\xF0\x9F\x98\x80")), "COMMENTFILE=\xF0\x9F\x98\x80");
}

// Unlike the exact way back, this one may lose bytes: the stray E9 becomes '?', and so does C2 80,
// which is valid UTF-8 but a control character. The emoji is kept although code page 437 lacks it.
TEST(HostText, TextWrittenForPeopleIsUtf8WithQuestionMarksForWhatIsNone) {
  EXPECT_EQ(to_host_text("error commenting /srv/\x8E.ZIP\r\n"), "error commenting /srv/\xC3\x84.ZIP\r\n");
  EXPECT_EQ(to_host_text(to_dos("\xF0\x9F\x98\x80.zip")), "\xF0\x9F\x98\x80.zip");
  EXPECT_EQ(to_host_text(to_dos("caf\xE9.zip")), "caf?.zip");
  EXPECT_EQ(to_host_text(to_dos("\xC2\x80")), "?");
}

}  // namespace

namespace {

struct ShownCase {
  const char* what;
  const char* host;   // a name as the host spells it
  const char* log;    // what a log line shows of it
  const char* shown;  // what a line on standard error shows of it
};

// GoogleTest finds this by argument lookup and prints the label for a parameter, where it would
// otherwise dump the bytes of the struct.
void PrintTo(const ShownCase& c, std::ostream* out) { *out << c.what; }

class MovingCharacters : public ::testing::TestWithParam<ShownCase> {};

// Read back, a name is as the host spells it, but nothing in it may move a line, a direction
// or the terminal: each such character is '?'.
TEST_P(MovingCharacters, ShowAsQuestionMarks) {
  const ShownCase& c = GetParam();
  EXPECT_EQ(host::text::to_host_text(to_dos(c.host)), c.log) << c.what;
  EXPECT_EQ(host::text::to_host_shown(to_dos(c.host)), c.shown) << c.what;
}

// Many literals are split before the b because a hex escape takes every hex digit that follows:
// \xA8b would be read as one number. A character of several bytes gives one '?', so E2 80 A8
// between a and b shows as a?b. The two outputs differ only in the escape row, where the log text
// keeps 1B.
INSTANTIATE_TEST_SUITE_P(
    Cases, MovingCharacters,
    ::testing::Values(ShownCase{"plain", "a.zip", "a.zip", "a.zip"},
                      ShownCase{"code page 437 letters", "b\xC3\xA4r.zip", "b\xC3\xA4r.zip", "b\xC3\xA4r.zip"},
                      ShownCase{"letters code page 437 lacks", "\xD0\x96.zip", "\xD0\x96.zip", "\xD0\x96.zip"},
                      ShownCase{"a line separator", "a\xE2\x80\xA8" "b", "a?b", "a?b"},
                      ShownCase{"a paragraph separator", "a\xE2\x80\xA9" "b", "a?b", "a?b"},
                      ShownCase{"right-to-left override", "a\xE2\x80\xAE" "b", "a?b", "a?b"},
                      ShownCase{"left-to-right embedding", "a\xE2\x80\xAA" "b", "a?b", "a?b"},
                      ShownCase{"first strong isolate", "a\xE2\x81\xA8" "b", "a?b", "a?b"},
                      ShownCase{"left-to-right isolate", "a\xE2\x81\xA6" "b", "a?b", "a?b"},
                      ShownCase{"pop directional isolate", "a\xE2\x81\xA9" "b", "a?b", "a?b"},
                      ShownCase{"zero-width space", "a\xE2\x80\x8B" "b", "a?b", "a?b"},
                      ShownCase{"zero-width joiner", "a\xE2\x80\x8D" "b", "a?b", "a?b"},
                      ShownCase{"byte order mark", "a\xEF\xBB\xBF" "b", "a?b", "a?b"},
                      ShownCase{"next line (C1)", "a\xC2\x85" "b", "a?b", "a?b"},
                      ShownCase{"control sequence introducer (C1)", "a\xC2\x9B" "b", "a?b", "a?b"},
                      ShownCase{"a byte that is no UTF-8", "a\xFF" "b", "a?b", "a?b"},
                      ShownCase{"escape (C0): a log line's own are made '?' first, its CR LF kept", "a\x1B" "b",
                                "a\x1B" "b", "a?b"},
                      ShownCase{"DEL", "a\x7F" "b", "a?b", "a?b"}));

}  // namespace
