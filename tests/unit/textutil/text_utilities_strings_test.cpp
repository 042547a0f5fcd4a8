// Filling, trimming, cutting and the parts of file names.
#include <gtest/gtest.h>

#include <string_view>

#include "pc/host/host_text.h"
#include "textutil/text_utilities.h"

namespace vnl {
namespace {

TEST(Padding, FillsToTheWidth) {
  EXPECT_EQ(PadRightWith("X.ZIP", '-', 13), "X.ZIP--------");
  EXPECT_EQ(PadRight("ab", 5), "ab   ");
  EXPECT_EQ(PadLeftWith("7", '0', 3), "007");
  EXPECT_EQ(PadLeft("", 15), PString(15, ' '));
  EXPECT_EQ(PadRight("", 0), "");
  EXPECT_EQ(PadRight("", 255), PString(255, ' '));
}

TEST(Padding, CentresWithTheOddFillOnTheRight) {
  EXPECT_EQ(Center("abc", 8), "  abc   ");
  EXPECT_EQ(Center("abcd", 8), "  abcd  ");
  EXPECT_EQ(CenterWith("ab", '*', 5), "*ab**");
  EXPECT_EQ(Center("", 3), "   ");
}

TEST(Padding, TextAsLongAsTheWidthOrLongerIsNeverCut) {
  const PString text = "Checking . . . . ";
  for (uint8_t width : {uint8_t{0}, uint8_t{5}, static_cast<uint8_t>(text.size())}) {
    SCOPED_TRACE(int{width});
    EXPECT_EQ(PadRightWith(text, '-', width), text);
    EXPECT_EQ(PadLeftWith(text, '-', width), text);
    EXPECT_EQ(CenterWith(text, '-', width), text);
  }
}

TEST(TrimBlanks, RemovesBlanksAndControlCharactersAtBothEnds) {
  EXPECT_EQ(TrimBlanks("  C:\\LOGO \t"), "C:\\LOGO");
  EXPECT_EQ(TrimBlanks("\t\r\nvalue\r\n"), "value");
  EXPECT_EQ(TrimBlanks(PString("\0\x1F x\x20\0", 6)), "x");
  EXPECT_EQ(TrimBlanks("a b"), "a b");  // inner blanks stay
  EXPECT_EQ(TrimBlanks(" \t "), "");
  EXPECT_EQ(TrimBlanks(""), "");
  EXPECT_EQ(TrimBlanks("\x81"
                       "x\x81"),
            "\x81"
            "x\x81");  // accented letters stay
  EXPECT_EQ(TrimBlanks("\t\x81 "), "\x81");
  EXPECT_EQ(TrimBlanks("\xFF"), "\xFF");  // FFh is no blank here
}

TEST(CutTo, HoldsTheMaximum) {
  EXPECT_EQ(CutTo("12345", 3), "123");
  EXPECT_EQ(CutTo("12", 3), "12");
  EXPECT_EQ(CutTo("", 0), "");
}

TEST(HasExtension, FindsTheLastDot) {
  size_t dot = 99;
  EXPECT_TRUE(HasExtension("ARCHIVE.ZIP", dot));
  EXPECT_EQ(dot, 8u);
  EXPECT_FALSE(HasExtension("NAME", dot));
  EXPECT_EQ(dot, 0u);
  EXPECT_TRUE(HasExtension("ARC.", dot));  // empty extension
  EXPECT_EQ(dot, 4u);
  EXPECT_FALSE(HasExtension("..\\NAME", dot));  // the dot belongs to a directory
  EXPECT_EQ(dot, 2u);
  EXPECT_FALSE(HasExtension("A.B/C", dot));  // '/' separates directories here too
  // A backslash more than 64 characters after the dot is not seen.
  EXPECT_TRUE(HasExtension("A." + PString(64, 'x') + "\\B", dot));
  EXPECT_FALSE(HasExtension("A." + PString(63, 'x') + "\\B", dot));
}

struct NameCase {
  const char* input;
  const char* expected;
};

TEST(DefaultExtension, AddsOnlyWhereThereIsNone) {
  const NameCase cases[] = {
      {"DATA", "DATA.ZIP"},
      {"*", "*.ZIP"},
      {"ARC.", "ARC."},
      {"A.B\\C", "A.B\\C.ZIP"},
      {"", ""},
      {"X.ARJ", "X.ARJ"},
      {"..\\NAME", "..\\NAME.ZIP"},
      {"C:\\IN\\*", "C:\\IN\\*.ZIP"},
      {"/SRV/V1.2/*", "/SRV/V1.2/*.ZIP"},
      {"A.B/C", "A.B/C.ZIP"},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(DefaultExtension(c.input, "ZIP"), c.expected);
  }
  EXPECT_EQ(DefaultExtension("DATA", "ABCDEF"), "DATA.ABCD");
}

TEST(JustExtension, AtMostThreeCharactersAfterTheDot) {
  const NameCase cases[] = {
      {"ARCHIVE.ZIP", "ZIP"}, {"A.LONGEXT", "LON"}, {"NAME", ""},   {"..\\NAME", ""},     {"*.*", "*"},
      {"ARC.", ""},           {"SFX.EXE", "EXE"},   {"a.b.c", "c"}, {"/tmp/x.y/ARC", ""},  // the dot belongs to a
                                                                                           // directory
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(JustExtension(c.input), c.expected);
  }
}

TEST(JustDirectory, TheDirectoryPart) {
  const NameCase cases[] = {
      {"C:\\VNL.EXE", "C:\\"},
      {"C:\\UTIL\\VNL.EXE", "C:\\UTIL"},
      {"C:VNL.EXE", "C:"},
      {"\\VNL.EXE", "\\"},
      {"VNL.EXE", ""},
      {"", ""},
      {"/usr/local/bin/vnl", "/usr/local/bin/"},
      {"/vnl", "/"},
      {"D:\\", "D:\\"},
      {"UTIL\\", "UTIL"},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(JustDirectory(c.input), c.expected);
  }
  EXPECT_EQ(JustDirectory(PString("AB\0CD", 5)), PString("AB\0", 3));
}

// Unlike JustDirectory, the part as written, its last separator kept: what a found name is
// joined to.
TEST(DirectoryPartOf, UpToTheLastSeparatorOrDriveColon) {
  const NameCase cases[] = {
      {"*.ZIP", ""},
      {"", ""},
      {"C:*.ZIP", "C:"},
      {"C:\\UP\\*.ZIP", "C:\\UP\\"},
      {"up/in\\*.zip", "up/in\\"},
      {"/srv/up/", "/srv/up/"},
      {"A:B/C:D.ZIP", "A:B/C:"},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(DirectoryPartOf(c.input), c.expected);
    EXPECT_EQ(DirectoryPartLength(c.input), std::string_view(c.expected).size());
  }
}

TEST(AddBackslash, UnlessEmptyOrEndingInADelimiter) {
  const NameCase cases[] = {
      {"C:\\UTIL", "C:\\UTIL\\"}, {"C:\\", "C:\\"},   {"C:", "C:"}, {"", ""},
      {"/usr/bin/", "/usr/bin/"}, {"UTIL", "UTIL\\"},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(AddBackslash(c.input), c.expected);
  }
}

TEST(AddBackslash, TurnsTheProgramPathIntoAPrefix) {
  EXPECT_EQ(AddBackslash(JustDirectory("C:\\UTIL\\VNL.EXE")) + "VNL.CFG", "C:\\UTIL\\VNL.CFG");
  EXPECT_EQ(AddBackslash(JustDirectory("C:\\VNL.EXE")) + "VNL.CFG", "C:\\VNL.CFG");
  EXPECT_EQ(AddBackslash(JustDirectory("/opt/vnl/vnl")) + "VNL.CFG", "/opt/vnl/VNL.CFG");
}

// Names come from the host converted; what code page 437 lacks shows as one '?'.
TEST(NameOnScreen, ShowsEachCharacterTheScreenCannotDrawAsOneQuestionMark) {
  struct Case {
    const char* host;
    const char* shown;
  };
  const Case cases[] = {
      {"ARCHIVE.ZIP", "ARCHIVE.ZIP"},
      {"", ""},
      {"m\xC3\xBC"
       "de.zip",
       "m\x81"
       "de.zip"},  // ü
      {"\xC3\x91"
       "and\xC3\xBA",
       "\xA5"
       "and\xA3"},                       // Ñ, ú
      {"\xE2\x82\xA7", "\x9E"},          // ₧
      {"\xCE\xB1\xC3\x9F", "\xE0\xE1"},  // α, ß
      {"\xE2\x82\xAC"
       "5",
       "?5"},                             // € is not there
      {"\xF0\x9F\x98\x80.zip", "?.zip"},  // emoji
      {"a\xFF"
       "b",
       "a?b"},        // bytes that are no UTF-8
      {"\xC3", "?"},  // cut short at the end
      {"\xC3"
       "A",
       "?A"},  // a lead byte without follower
      {"\x81"
       "x",
       "?x"},                        // a lone continuation byte
      {"\xC0\xAF", "??"},            // overlong '/'
      {"\xED\xA0\x80", "???"},       // a surrogate
      {"\xF4\x90\x80\x80", "????"},  // beyond U+10FFFF
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(NameOnScreen(host::text::to_dos(c.host)), c.shown);
  }
}

TEST(ControlsAsUnknown, EveryControlCharacterIsAQuestionMark) {
  EXPECT_EQ(ControlsAsUnknown("plain name.zip"), "plain name.zip");
  EXPECT_EQ(ControlsAsUnknown(std::string("\x00\x01\x07\x08\x0A\x0D\x1A\x1B\x1F\x7F", 10)), "??????????");
  EXPECT_EQ(ControlsAsUnknown("\x80\xFE caf\xC3\xA9"), "\x80\xFE caf\xC3\xA9");  // code page 437 and UTF-8 kept
  // A host character that stands in the name as a sequence is no control character: the
  // log writes it as the host's own.
  const PString emoji = host::text::to_dos("\xF0\x9F\x98\x80");
  EXPECT_EQ(ControlsAsUnknown("\x01" + emoji + "\x7F"), "?" + emoji + "?");
}

}  // namespace
}  // namespace vnl
