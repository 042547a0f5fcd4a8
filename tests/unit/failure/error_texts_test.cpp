// Runtime error texts: the class word by range, the message of every known number, and the
// number itself for the rest.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <string>

#include "failure/error_texts.h"
#include "tables/error_numbers.h"

namespace vnl {
namespace {

// Checks the text for a run-time error number over the whole signed 16-bit range. A number with a
// message gives its class word and that message; any other gives the class word and the number in
// decimal. Messages serves twice, as the expected texts and as the set of known numbers in the
// sweep, so a message added to the code needs a row here too. The last test covers the separate
// one-line format that the machine itself prints.
struct TextCase {
  int16_t number;
  const char* expected;
};

// Every number that has a message.
const TextCase Messages[] = {
    {1, "DOS ERROR: Invalid function number"},
    {2, "DOS ERROR: File not found"},
    {3, "DOS ERROR: Path not found"},
    {4, "DOS ERROR: Too many open files"},
    {5, "DOS ERROR: File access denied"},
    {6, "DOS ERROR: Invalid file handle"},
    {12, "DOS ERROR: Invalid file access code"},
    {15, "DOS ERROR: Invalid drive number"},
    {16, "DOS ERROR: Can't remove current dir"},
    {17, "DOS ERROR: Can't rename across drives"},
    {100, "I/O ERROR: Disk read error"},
    {101, "I/O ERROR: Disk write error"},
    {102, "I/O ERROR: File not assigned"},
    {103, "I/O ERROR: File not open"},
    {104, "I/O ERROR: File not open for input"},
    {105, "I/O ERROR: File not open for output"},
    {106, "I/O ERROR: Invalid numeric format"},
    {150, "CRITICAL ERROR: Disk is write-protected"},
    {151, "CRITICAL ERROR: Unknown unit"},
    {152, "CRITICAL ERROR: Drive not ready"},
    {153, "CRITICAL ERROR: Unknown command"},
    {154, "CRITICAL ERROR: CRC error in data"},
    {155, "CRITICAL ERROR: Bad drive request structure length"},
    {156, "CRITICAL ERROR: Disk seek error"},
    {157, "CRITICAL ERROR: Unknown diskette type"},
    {158, "CRITICAL ERROR: Sector not found"},
    {159, "CRITICAL ERROR: Printer out of paper"},
    {160, "CRITICAL ERROR: Device write fault"},
    {161, "CRITICAL ERROR: Device read fault"},
    {162, "CRITICAL ERROR: Hardware failure"},
    {200, "FATAL ERROR: Division by zero"},
    {201, "FATAL ERROR: Range check"},
    {202, "FATAL ERROR: Stack overflow"},
    {203, "FATAL ERROR: Heap overflow"},
    {204, "FATAL ERROR: Invalid pointer operation"},
    {205, "FATAL ERROR: Floating point overflow"},
    {206, "FATAL ERROR: Floating point underflow"},
    {207, "FATAL ERROR: Invalid floating point operation"},
    {208, "FATAL ERROR: Overlay manager not installed"},
    {209, "FATAL ERROR: Overlay file read"},
    {210, "FATAL ERROR: Object not initialized"},
    {211, "FATAL ERROR: Call to abstract method"},
    {212, "FATAL ERROR: Stream registration"},
    {213, "FATAL ERROR: Collection Index out of range"},
    {214, "FATAL ERROR: Collection overflow error"},
};

TEST(RuntimeErrorText, EveryKnownNumberHasItsMessage) {
  // 10 DOS, 7 I/O, 13 critical and 15 fatal rows; a row dropped by mistake would otherwise go
  // unnoticed.
  EXPECT_EQ(std::size(Messages), 45u);
  for (const TextCase& c : Messages) {
    // Names the number in a failure, since the loop runs the same check for each row.
    SCOPED_TRACE(c.number);
    EXPECT_EQ(RuntimeErrorText(c.number), c.expected);
  }
}

TEST(RuntimeErrorText, ClassBoundariesWithoutMessages) {
  // The class follows from the range alone: 1 to 99 DOS, 100 to 149 I/O, 150 to 199 critical, 200
  // to 249 fatal, and unknown outside these. The lowest 16-bit value shows that the sign is kept.
  const TextCase cases[] = {
      {7, "DOS ERROR: 7"},
      {18, "DOS ERROR: 18"},
      {99, "DOS ERROR: 99"},
      {107, "I/O ERROR: 107"},
      {120, "I/O ERROR: 120"},
      {149, "I/O ERROR: 149"},
      {163, "CRITICAL ERROR: 163"},
      {199, "CRITICAL ERROR: 199"},
      {215, "FATAL ERROR: 215"},
      {249, "FATAL ERROR: 249"},
      {0, "UNKNOWN ERROR: 0"},
      {-1, "UNKNOWN ERROR: -1"},
      {250, "UNKNOWN ERROR: 250"},
      {255, "UNKNOWN ERROR: 255"},
      {32767, "UNKNOWN ERROR: 32767"},
      {-32768, "UNKNOWN ERROR: -32768"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(RuntimeErrorText(c.number), c.expected);
  }
}

TEST(RuntimeErrorText, EveryNumberGivesATextOfAtMostFiftyCharacters) {
  std::set<int16_t> known;
  for (const TextCase& c : Messages) known.insert(c.number);
  size_t longest = 0;
  // The counter is an int because an int16_t could never pass INT16_MAX, and the loop would not
  // end.
  for (int n = INT16_MIN; n <= INT16_MAX; ++n) {
    const int16_t number = static_cast<int16_t>(n);
    const PString text = RuntimeErrorText(number);
    longest = std::max(longest, text.size());
    if (known.count(number) == 0) {
      // Finds the blank before "ERROR", not the colon itself. The pattern has 8 characters, so in
      // "DOS ERROR: 7" it is found at 3 and the number starts at 11.
      const size_t colon = text.find(" ERROR: ");
      // Must stop the test here: npos + 8 would wrap to 7 and compare the wrong part.
      ASSERT_NE(colon, PString::npos) << n;
      ASSERT_EQ(text.substr(colon + 8), std::to_string(n));
    }
  }
  // Exactly 50, not just at most: 155 has the longest text, and the frame test for long texts
  // relies on that length.
  EXPECT_EQ(longest, 50u);
  EXPECT_EQ(RuntimeErrorText(155).size(), 50u);
}

// The machine's own last line, written by the fault handler too: three digits, hex words.
TEST(RuntimeErrorLine, NumberAndLocation) {
  struct LineCase {
    uint16_t number;
    uint16_t segment;
    uint16_t offset;
    const char* expected;
  };
  // Here the number is filled with zeros, 2 becoming 002, unlike the blanks in the report's own
  // error line.
  const LineCase cases[] = {
      {2, 0x0000, 0x0001, "Runtime error 002 at 0000:0001."},
      {203, 0x0012, 0xABCD, "Runtime error 203 at 0012:ABCD."},
      {1203, 0xFFFF, 0xFFFF, "Runtime error 203 at FFFF:FFFF."},  // the last three digits
  };
  for (const LineCase& c : cases) {
    char line[pc::errors::ErrorLineSize];
    const size_t length = pc::errors::format_error_line(line, c.number, c.segment, c.offset);
    // The string is made from the returned length, so the check does not depend on a closing zero
    // in the buffer.
    EXPECT_EQ(std::string(line, length), c.expected);
  }
}

}  // namespace
}  // namespace vnl
