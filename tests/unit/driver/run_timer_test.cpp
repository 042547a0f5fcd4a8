// The run timer: the span arithmetic over the wrapping 32-bit count, the shown run time,
// and the count read from the machine's timer chip and tick count.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ostream>
#include <thread>

#include "driver/run_timer.h"
#include "driver_machine.h"
#include "pc/ports.h"
#include "pc/runtime.h"

namespace {

using vnl::TickCount;

constexpr double ClocksPerSecond = 1193181.667;

TickCount ClocksFor(double seconds) { return static_cast<TickCount>(std::llround(seconds * ClocksPerSecond)); }

struct TimeTextCase {
  double seconds;
  const char* text;
};

// Cases are named by their figures (the default prints the bytes, pointers included).
void PrintTo(const TimeTextCase& c, std::ostream* out) { *out << c.seconds << " s"; }

class RunTimeTexts : public testing::TestWithParam<TimeTextCase> {};

TEST_P(RunTimeTexts, RoundTheHundredthsAndCutTheSeconds) {
  vnltest::PowerOn();
  EXPECT_EQ(vnl::RunTimeText(GetParam().seconds), GetParam().text) << GetParam().seconds;
}

INSTANTIATE_TEST_SUITE_P(Cases, RunTimeTexts,
                         testing::Values(TimeTextCase{5.27, "00:05.27"}, TimeTextCase{125.5, "02:05.50"},
                                         TimeTextCase{59.996, "00:59.00"}, TimeTextCase{0.0, "00:00.00"},
                                         TimeTextCase{9.999, "00:09.00"}, TimeTextCase{61.25, "01:01.25"},
                                         TimeTextCase{3599.6, "59:59.60"}));

struct SpanCase {
  TickCount start, end;
  int32_t overhead;
  double clocks;
};

void PrintTo(const SpanCase& c, std::ostream* out) {
  *out << "ticks " << c.start << " to " << c.end << ", overhead " << c.overhead;
}

class Spans : public testing::TestWithParam<SpanCase> {};

TEST_P(Spans, AreMeasuredModuloTwoToTheThirtySecond) {
  vnl::TimerOverhead = GetParam().overhead;
  const double expected = GetParam().clocks * 1000.0 / ClocksPerSecond;
  EXPECT_NEAR(vnl::ElapsedMilliseconds(GetParam().start, GetParam().end), expected, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Cases, Spans,
                         testing::Values(SpanCase{1000, 1007, 7, 0.0},                   // only the overhead
                                         SpanCase{0xFFFFFF00u, 0x00000100u, 0, 512.0},   // over the wrap
                                         SpanCase{0xFFFFFFF0u, 0x00000010u, 0x20, 0.0},  // overhead over it
                                         SpanCase{0x12345678u, 0x12355678u, 0, 65536.0},
                                         SpanCase{100, 99, 0, 4294967295.0}));  // read as unsigned

TEST(RunTimerSpan, FiveSecondsAndTwentySevenHundredthsOverTheWrap) {
  vnltest::PowerOn();
  vnl::TimerOverhead = 13;
  const TickCount start = 0xFFF00000u;
  const TickCount end = start + 13 + ClocksFor(5.27);
  EXPECT_EQ(vnl::RunTimeText(vnl::ElapsedMilliseconds(start, end) / 1000.0), "00:05.27");
}

class RunTimerMachine : public testing::Test {
 protected:
  void SetUp() override { drivertest::StartScreenMachine(); }
};

TEST_F(RunTimerMachine, CalibrationFindsASmallNonNegativeOverhead) {
  vnl::StartRunTimer();
  EXPECT_GE(vnl::TimerOverhead, 0);
  EXPECT_LT(vnl::TimerOverhead, 0x7FFF);
}

// Ten pairs find the cost of a read as a thousand do: within two clocks (under 2 µs, far
// below the hundredth the banner shows) of the least of a thousand pairs read afterwards.
TEST_F(RunTimerMachine, CalibrationFindsTheLeastCostOfARead) {
  vnl::StartRunTimer();
  int32_t least = 0x7FFF;
  for (int pair = 0; pair < 1000; ++pair) {
    const TickCount first = vnl::ReadTicks();
    const TickCount second = vnl::ReadTicks();
    least = std::min(least, static_cast<int32_t>(second - first));
  }
  EXPECT_GE(vnl::TimerOverhead, 0);
  EXPECT_LE(vnl::TimerOverhead, least + 2);
}

TEST_F(RunTimerMachine, ExitProcedureRunsAndHandsOnToTheOlderOne) {
  static bool olderRan = false;
  olderRan = false;
  pc::runtime::exit_proc = [] { olderRan = true; };
  vnl::StartRunTimer();
  EXPECT_NE(pc::runtime::exit_proc, nullptr);
  try {
    pc::runtime::halt(0);
  } catch (const vnltest::ProcessEnded&) {
  }
  EXPECT_TRUE(olderRan);
  EXPECT_EQ(pc::runtime::exit_proc, nullptr);
}

// Reads over several BIOS ticks never go backwards, and the count keeps pace with the clock.
TEST_F(RunTimerMachine, TicksFollowTheClockAcrossBiosTicks) {
  vnl::StartRunTimer();
  const auto began = std::chrono::steady_clock::now();
  const TickCount first = vnl::ReadTicks();
  TickCount previous = first;
  int reads = 0;
  while (std::chrono::steady_clock::now() - began < std::chrono::milliseconds(200)) {
    const TickCount now = vnl::ReadTicks();
    ASSERT_GE(static_cast<int32_t>(now - previous), 0) << "after " << reads << " reads";
    previous = now;
    if (++reads % 1000 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(7));
  }
  const TickCount last = vnl::ReadTicks();
  const double wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
  vnl::TimerOverhead = 0;
  EXPECT_NEAR(vnl::ElapsedMilliseconds(first, last), wallMs, 2.0);
}

TEST_F(RunTimerMachine, ASpanAcrossTheWrapOfTheCount) {
  pc::MachineProfile profile = pc::host_profile(25);
  profile.timer_start_clocks = 0x100000000ull - ClocksFor(0.03);  // 30 ms before the wrap
  vnltest::PowerOn(profile);
  vnl::StartRunTimer();
  const TickCount start = vnl::ReadTicks();
  std::this_thread::sleep_for(std::chrono::milliseconds(80));
  const TickCount end = vnl::ReadTicks();
  EXPECT_GT(start, 0xF0000000u);
  EXPECT_LT(end, 0x10000000u);
  EXPECT_NEAR(vnl::ElapsedMilliseconds(start, end), 80.0, 20.0);
}

TEST_F(RunTimerMachine, ShowsTheRunTimeOnTheBannerRow) {
  vnl::StartRunTimer();
  vnl::RunStartTicks = vnl::ReadTicks() - ClocksFor(125.5) - static_cast<TickCount>(vnl::TimerOverhead);
  vnl::ShowRunTime();
  EXPECT_EQ(drivertest::RowText(3, 3, 18), "Run Time: 02:05.50");
  EXPECT_TRUE(drivertest::AttrsAre(3, 3, 10, 0x5C));
  EXPECT_TRUE(drivertest::AttrsAre(13, 3, 8, 0x5E));
}

}  // namespace
