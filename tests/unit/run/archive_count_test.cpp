// Archive counts as the screen shows them: whole past 65,535, and a field too narrow for
// the number shows its largest number and "+".
#include "run/archive_count.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>

namespace {

struct CountCase {
  vnl::ArchiveCount count;
  const char* decimal;
  const char* total;  // in the five digits of the progress text's total
};

// Cases are named by their count (the default prints the bytes, pointers included).
void PrintTo(const CountCase& c, std::ostream* out) { *out << c.count; }

class CountTexts : public testing::TestWithParam<CountCase> {};

TEST_P(CountTexts, AreWholeAndTheTotalNeverCutOrWrapped) {
  EXPECT_EQ(vnl::CountToStr(GetParam().count), GetParam().decimal);
  EXPECT_EQ(vnl::CountInField(GetParam().count, 5), GetParam().total);
}

INSTANTIATE_TEST_SUITE_P(Cases, CountTexts,
                         testing::Values(CountCase{0, "0", "0"}, CountCase{3, "3", "3"},
                                         CountCase{65535, "65535", "65535"}, CountCase{65536, "65536", "65536"},
                                         CountCase{66000, "66000", "66000"}, CountCase{99999, "99999", "99999"},
                                         CountCase{100000, "100000", "99999+"}, CountCase{1000000, "1000000", "99999+"},
                                         CountCase{UINT64_MAX, "18446744073709551615", "99999+"}));

TEST(CountInField, TheFieldsWidthDecides) {
  EXPECT_EQ(vnl::CountInField(100, 2), "99+");
  EXPECT_EQ(vnl::CountInField(99, 2), "99");
  EXPECT_EQ(vnl::CountInField(100000, 6), "100000");
}

}  // namespace
