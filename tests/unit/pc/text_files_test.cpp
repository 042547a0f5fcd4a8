// The run-time's text files on real files: line ends, Ctrl-Z, long lines, append, failures.
#include "pc/host/host_text.h"
#include "pc/text_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ostream>
#include <string>
#include <vector>

#include "pc/host/host_files.h"
#include "test_machine.h"

namespace {

using pc::runtime::TextFile;
namespace error = pc::dos::error;

// Gives each test a freshly started machine, a scratch directory and a clear I/O status. Files put
// there through scratch are opened by bare name through the text file calls, and the bytes written
// are read back through scratch.
class TextFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    vnltest::PowerOn();
    // Reading the status also clears it, so an error left over from before cannot show up in a
    // test's first check.
    pc::dos::io_result();
  }

  // Writes the bytes to a file, reads it line by line to the end of the text and checks that no
  // error is left. Each line is cut to max_length DOS characters.
  std::vector<std::string> lines_of(const std::string& bytes, size_t max_length = 255) {
    scratch.write("text", bytes);
    TextFile text;
    std::vector<std::string> lines;
    EXPECT_TRUE(pc::runtime::reset_settings_text(text, "text"));
    while (!pc::runtime::text_eof(text)) lines.push_back(pc::runtime::read_line(text, max_length));
    pc::runtime::close_text(text);
    EXPECT_EQ(pc::dos::io_result(), error::None);
    return lines;
  }

  vnltest::ScratchDir scratch;
};

using Lines = std::vector<std::string>;

struct ReadCase {
  const char* what;
  // The raw content of the file, before line ends and character codes are dealt with.
  std::string bytes;
  Lines lines;
};

// Cases are named by what they read (the default prints the bytes, pointers included).
void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.what; }

// The fixture supplies lines_of and the parameter interface supplies GetParam, so each ReadCase
// runs as a test of its own on a fresh machine.
class TextReading : public TextFiles, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(TextReading, GivesTheLines) { EXPECT_EQ(lines_of(GetParam().bytes), GetParam().lines) << GetParam().what; }

// In the case that starts with Ctrl-Z the literal is split because the a and f of "after" are hex
// digits and would be taken into the escape. In the last case C3 A9 is valid UTF-8 and becomes
// 0x82, while a lone 0x84 is not and is kept as it stands.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextReading,
    ::testing::Values(ReadCase{"CR LF", "one\r\ntwo\r\n", {"one", "two"}}, ReadCase{"LF", "one\ntwo\n", {"one", "two"}},
                      ReadCase{"mixed, last line unended", "one\ntwo\r\nthree", {"one", "two", "three"}},
                      ReadCase{"empty lines kept", "\r\n\nx\n", {"", "", "x"}},
                      ReadCase{"lone CR ends a line", "one\rtwo", {"one", "two"}},
                      ReadCase{"Ctrl-Z ends the text", "one\r\ntwo\x1Ahidden\r\n", {"one", "two"}},
                      ReadCase{"Ctrl-Z first",
                               "\x1A"
                               "after",
                               {}},
                      ReadCase{"empty file", "", {}},
                      ReadCase{"UTF-8 lines in code page 437, others as written on DOS",
                               "caf\xc3\xa9\r\n\x84\n",
                               {"caf\x82", "\x84"}}));

TEST_F(TextFiles, LongLinesKeepMaxLengthAndSkipTheRest) {
  const std::string long_line(10000, 'a');
  // The rest of a cut line has to be read and dropped up to its line end; otherwise the remaining
  // 9,995 letters would come back as further lines before "next".
  EXPECT_EQ(lines_of("0123456789\r\n" + long_line + "\r\nnext\n", 5), (Lines{"01234", "aaaaa", "next"}));
}

TEST_F(TextFiles, ALongUtf8LineIsCutBetweenCharacters) {
  std::string line;
  for (int i = 0; i < 40; ++i) line += "\xC3\xA4";                       // ä, two bytes each
  // The line has 80 bytes but 40 characters, and the limit counts characters after conversion:
  // five times 0x84, not two and a half letters.
  EXPECT_EQ(lines_of(line + "\n", 5), (Lines{"\x84\x84\x84\x84\x84"}));  // not DOS bytes
  const std::string emoji = "\xF0\x9F\x98\x80";
  const std::string held = host::text::to_dos(emoji);
  // The limit leaves room for "ab", one converted emoji and three bytes more. The second emoji
  // does not fit in those three and is left out whole, not cut in the middle.
  EXPECT_EQ(lines_of("ab" + emoji + emoji + "\n", 2 + held.size() + 3), (Lines{"ab" + held}));
}

TEST_F(TextFiles, TextWrittenIsTheHostsUtf8) {
  TextFile text;
  ASSERT_TRUE(pc::runtime::create_new_text(text, "VNL.LOG"));
  // 0x8E is the DOS code of the letter stored as C3 84 in UTF-8, and the emoji survives the way
  // there and back. The lone byte 0xE9 is not valid UTF-8 and ends up as a question mark.
  pc::runtime::write_text_line(text, "/srv/\x8E.ZIP " + host::text::to_dos("\xF0\x9F\x98\x80 caf\xE9"));
  pc::runtime::close_text(text);
  EXPECT_EQ(scratch.read("VNL.LOG"), "/srv/\xC3\x84.ZIP \xF0\x9F\x98\x80 caf?\r\n");
}

TEST_F(TextFiles, LineEndsAcrossBufferBoundaries) {
  // CR at the last byte of a 4096-byte read and LF at the first of the next.
  const std::string first(4095, 'x');
  // If the pairing of CR with LF were forgotten between two reads, an empty line would appear
  // between the two. The limit of 5,000 keeps the first line whole.
  EXPECT_EQ(lines_of(first + "\r\nsecond\r\n", 5000), (Lines{first, "second"}));
}

TEST_F(TextFiles, CreateWritesCrLfAndIsOnDiskAfterClose) {
  TextFile text;
  ASSERT_TRUE(pc::runtime::create_new_text(text, "VNL.LOG"));
  pc::runtime::write_text_line(text, "first");
  // write_text adds no line end, so this piece and the next one make up a single line.
  pc::runtime::write_text(text, "sec");
  pc::runtime::write_text_line(text, "ond");
  pc::runtime::close_text(text);
  EXPECT_EQ(pc::dos::io_result(), error::None);
  EXPECT_EQ(scratch.read("VNL.LOG"), "first\r\nsecond\r\n");
}

TEST_F(TextFiles, LargeWritesGoOutWhole) {
  TextFile text;
  ASSERT_TRUE(pc::runtime::create_new_text(text, "big"));
  const std::string line(1000, 'q');
  for (int i = 0; i < 50; ++i) pc::runtime::write_text_line(text, line);
  pc::runtime::close_text(text);
  // Each line is 1,000 characters plus CR and LF, so 50,100 bytes in all; a smaller size means a
  // piece was lost on the way.
  EXPECT_EQ(scratch.read("big").size(), 50u * 1002u);
}

TEST_F(TextFiles, AppendWritesAtTheEndOrAtAnEndMark) {
  scratch.write("vnl.log", "old line\r\n");
  TextFile text;
  // The name differs in case from the file on disk and must still find it, not fail or create a
  // second file.
  ASSERT_TRUE(pc::runtime::append_text(text, "VNL.LOG"));
  pc::runtime::write_text_line(text, "new line");
  pc::runtime::close_text(text);
  EXPECT_EQ(scratch.read("vnl.log"), "old line\r\nnew line\r\n");

  // The end mark is the sixth byte. New text has to start in its place, since anything after it
  // would be hidden from a reader that stops at Ctrl-Z.
  scratch.write("marked.log", "old\r\n\x1A");
  ASSERT_TRUE(pc::runtime::append_text(text, "marked.log"));
  pc::runtime::write_text_line(text, "new");
  pc::runtime::close_text(text);
  EXPECT_EQ(scratch.read("marked.log"), "old\r\nnew\r\n");
  EXPECT_EQ(pc::dos::io_result(), error::None);
}

// What a crash leaves of lines that never reached the device is a run of NUL bytes at the
// log's end: the next append cuts it, as it cuts at an end mark, and cuts nothing else.
struct AppendCase {
  const char* what;
  std::string before;
  std::string after;  // once "new" is appended
  // How many cut events append_text may cause; 0 means the file must not be truncated at all.
  int cuts;
};

void PrintTo(const AppendCase& c, std::ostream* out) { *out << c.what; }

class AppendEnds : public TextFiles, public ::testing::WithParamInterface<AppendCase> {};

// Shared by all the cases, because count_cuts has no other place to keep its count; each case sets
// it to 0 before it starts observing.
int append_cuts = 0;
void count_cuts(int, host::files::Event event, int64_t, uint32_t) {
  if (event == host::files::Event::Cut) ++append_cuts;
}

TEST_P(AppendEnds, CutOnlyWhatEndsTheText) {
  const AppendCase& c = GetParam();
  scratch.write("vnl.log", c.before);
  TextFile text;
  append_cuts = 0;
  // Observing covers append_text alone, so nothing that the later write, commit or close does can
  // enter the count.
  host::files::observe(count_cuts);
  ASSERT_TRUE(pc::runtime::append_text(text, "vnl.log"));
  host::files::observe(nullptr);
  pc::runtime::write_text_line(text, "new");
  pc::runtime::commit_text(text);
  pc::runtime::close_text(text);
  EXPECT_EQ(pc::dos::io_result(), error::None);
  EXPECT_EQ(scratch.read("vnl.log"), c.after);
  // The content would look right even after a needless cut to the same length, so only the event
  // count can tell the two apart.
  EXPECT_EQ(append_cuts, c.cuts) << "a cut to the size the file has";
}

// The last case gives its lengths, 5 and 10, because a string built from a bare literal would stop
// at the NUL inside it.
INSTANTIATE_TEST_SUITE_P(
    Logs, AppendEnds,
    ::testing::Values(AppendCase{"whole lines", "old\r\n", "old\r\nnew\r\n", 0},
                      AppendCase{"an empty log", "", "new\r\n", 0},
                      AppendCase{"a crash's NULs", "old\r\n" + std::string(1233, '\0'), "old\r\nnew\r\n", 1},
                      AppendCase{"NULs past several blocks", "old\r\n" + std::string(9000, '\0'), "old\r\nnew\r\n", 1},
                      AppendCase{"nothing but NULs", std::string(474, '\0'), "new\r\n", 1},
                      AppendCase{"an end mark before NULs", "old\r\n\x1A" + std::string(300, '\0'), "old\r\nnew\r\n", 1},
                      AppendCase{"a NUL inside a line is kept", std::string("o\0d\r\n", 5), std::string("o\0d\r\nnew\r\n", 10), 0}),
    [](const auto& info) {
      std::string name;
      // Test names may hold only letters, digits and underscores, so "a crash's NULs" becomes
      // "a_crash_s_NULs".
      for (const char c : std::string(info.param.what)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

TEST_F(TextFiles, AppendToAMissingOrReadOnlyFileFails) {
  TextFile text;
  EXPECT_FALSE(pc::runtime::append_text(text, "missing.log"));
  EXPECT_EQ(pc::dos::io_result(), error::FileNotFound);
  scratch.write("locked.log", "kept\r\n");
  ASSERT_EQ(::chmod(scratch.file("locked.log").c_str(), 0444), 0);
  EXPECT_FALSE(pc::runtime::append_text(text, "locked.log"));
  EXPECT_EQ(pc::dos::io_result(), error::AccessDenied);
  // Creating over a read-only file must fail before the old content is touched, which the last
  // check of this test confirms.
  EXPECT_FALSE(pc::runtime::create_new_text(text, "locked.log"));
  EXPECT_EQ(pc::dos::io_result(), error::AccessDenied);
  EXPECT_EQ(scratch.read("locked.log"), "kept\r\n");
}

// Each misuse leaves its error in the status without throwing or ending the program. Every
// io_result call fetches one error and clears it, so the checks must follow their calls directly.
TEST_F(TextFiles, MisuseIsHeldInTheFileStatus) {
  TextFile text;
  pc::runtime::read_line(text);
  EXPECT_EQ(pc::dos::io_result(), error::FileNotOpen);
  ASSERT_TRUE(pc::runtime::create_new_text(text, "out"));
  pc::runtime::read_line(text);
  EXPECT_EQ(pc::dos::io_result(), error::FileNotOpenForInput);
  pc::runtime::close_text(text);
  // The same TextFile is opened again after its close, now for reading, so it is the write that is
  // refused.
  ASSERT_TRUE(pc::runtime::reset_settings_text(text, "out"));
  pc::runtime::write_text(text, "x");
  EXPECT_EQ(pc::dos::io_result(), error::FileNotOpenForOutput);
  pc::runtime::close_text(text);
  EXPECT_EQ(pc::dos::io_result(), error::None);
}

}  // namespace
