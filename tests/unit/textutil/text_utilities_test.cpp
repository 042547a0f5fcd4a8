// Integer text and the number picture language.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "textutil/text_utilities.h"

namespace vnl {
namespace {

TEST(LongToStr, DecimalWithoutBlanks) {
  EXPECT_EQ(LongToStr(0), "0");
  EXPECT_EQ(LongToStr(7), "7");
  EXPECT_EQ(LongToStr(-42), "-42");
  EXPECT_EQ(LongToStr(INT32_MAX), "2147483647");
  EXPECT_EQ(LongToStr(INT32_MIN), "-2147483648");  // the longest: 11 characters
}

struct LongCase {
  const char* picture;
  int32_t value;
  const char* expected;
};

const LongCase LongCases[] = {
    // Zero fill: the run time's two-digit minutes and seconds.
    {"@@", 5, "05"},
    {"@@", 59, "59"},
    {"@@", 0, "00"},
    {"@@", 100, "**"},
    {"@@", -5, "05"},  // zero fill shows no sign
    // Blank fill with the automatic minus sign.
    {"###", 5, "  5"},
    {"###", 0, "  0"},
    {"###", -5, " -5"},
    {"###", -99, "-99"},
    {"###", -123, "***"},  // no room for the minus
    {"###", 1234, "***"},
    {"###", 999, "999"},
    // Floating currency, star fill and sign positions.
    {"$###", 5, "  $5"},
    {"$###", -5, " -$5"},
    {"$###", 999, "$999"},
    {"$###", 1000, "****"},
    {"*###", 5, "***5"},
    {"*###", -5, "***5"},  // star fill shows no sign either
    {"+###", 5, "+  5"},
    {"+###", -5, "-  5"},
    {"+###", 0, "+  0"},
    {"###-", -5, "  5-"},
    {"###-", 5, "  5 "},
    {"+###", -1234, "-***"},  // overflow still shows the sign
    {"###-", 1234, "*** "},
    {"@$##", 5, "0005"},  // zero fill drops the currency character
    // Group separators.
    {"#,###", 1234, "1,234"},
    {"#,###", 12, "   12"},
    {"#,###", 12345, "*,***"},
    {"@,@@@", 12, "00012"},
    {"*,***", 12, "***12"},
    {"$#,###", 12, "   $12"},
    {"$#,###", -12, "  -$12"},
    {"$#,###", 1234, "$1,234"},
    {"#,###,###", 1234567, "1,234,567"},
    {"#,###,###", 4567, "    4,567"},
    {"#,###,###", -4567, "   -4,567"},
    // A field that ends before the picture's end takes its last separator as the point.
    {"#,### items", 1234, "*,*** items"},
    {"##.## kb", 3, " 3.00 kb"},
    // Only the first run of picture characters is the field.
    {"Run-time: @@", 5, "Run time: @@"},
    {"Run-time: @@", -5, "Run-time: @@"},
    {"Count: ### files", 42, "Count:  42 files"},
    {"[@@]", 7, "[07]"},
    {"abc", 5, "abc"},
    {"", 5, ""},
    {"#", 0, "0"},
    {"##########", INT32_MIN, "**********"},  // minus and ten digits need eleven slots
    {"###########", INT32_MIN, "-2147483648"},
};

TEST(FormatLong, Pictures) {
  for (const LongCase& c : LongCases) {
    SCOPED_TRACE(std::string("picture '") + c.picture + "' value " + std::to_string(c.value));
    EXPECT_EQ(FormatLong(c.picture, c.value), c.expected);
  }
}

TEST(FormatLong, LongestPictures) {
  // 254 characters still get the appended point; 255 go to the engine as they are.
  const PString picture254 = PString(251, 'x') + "###";
  EXPECT_EQ(FormatLong(picture254, 42), PString(251, 'x') + " 42");
  const PString picture255 = PString(251, 'x') + "#,##";
  EXPECT_EQ(FormatLong(picture255, 42), PString(251, 'x') + "*,**");  // ',' is the point
}

struct RealCase {
  const char* picture;
  double value;
  const char* expected;
};

const RealCase RealCases[] = {
    {"###.##", 3.14159, "  3.14"},
    {"###.##", -3.14159, " -3.14"},
    {"#,###.##", 1234.5, "1,234.50"},
    {"#,###.##", 12.5, "   12.50"},
    {"@@@.@@", 3.14159, "003.14"},
    {"$*,***.##", 12.5, "***$12.50"},
    {"$*,***.##", 12345.5, "**,***.**"},  // separators stay when it does not fit
    {"###.##", 1000.0, "***.**"},
    {"###", 2.5e9, "***"},
    {"##.#", -0.01, " 0.0"},  // rounds to zero: no minus
    {"Total: ###.# MB", 12.34, "Total:  12.3 MB"},
};

TEST(FormatReal, Pictures) {
  for (const RealCase& c : RealCases) {
    SCOPED_TRACE(std::string("picture '") + c.picture + "' value " + std::to_string(c.value));
    EXPECT_EQ(FormatReal(c.picture, c.value), c.expected);
  }
}

TEST(FormatReal, NonFiniteValuesDoNotFit) {
  EXPECT_EQ(FormatReal("###.#", HUGE_VAL), "***.*");
  EXPECT_EQ(FormatReal("###.#", NAN), "***.*");
}

}  // namespace
}  // namespace vnl
