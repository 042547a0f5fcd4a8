// The virtual PC's I/O ports: the interval timer and the tick count read together, the
// interrupt controller, the status ports' retrace bits, the CRT controllers, the speaker.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "machine_profiles.h"
#include "pc/host/clock.h"
#include "pc/memory.h"
#include "pc/ports.h"
#include "test_machine.h"

namespace {

using pc::ports::in_byte;
using pc::ports::out_byte;

// The timer read as the program's run timer does it: latch, request register, count,
// then the BIOS tick word under a full mask.
uint32_t ReadTicks() {
  // On the interrupt controller 0x0A makes the next read of the command port return the pending
  // requests, so it has to be sent before the read two lines below.
  out_byte(pc::ports::PicCommand, 0x0A);
  out_byte(pc::ports::TimerControl, 0x00);
  const uint8_t request = in_byte(pc::ports::PicCommand);
  const uint8_t low = in_byte(pc::ports::TimerChannel0);
  const uint8_t high = in_byte(pc::ports::TimerChannel0);
  const uint16_t count = static_cast<uint16_t>(low | (high << 8));
  // The channel counts down from 65,536, so the complement gives the clocks since the tick began:
  // a count of 0xFFFF gives 0, a count of 0 gives 65,535.
  const uint16_t clocks = static_cast<uint16_t>(~count);
  const uint8_t mask = in_byte(pc::ports::PicMask);
  out_byte(pc::ports::PicMask, 0xFF);
  uint16_t ticks = pc::memory::read_word(pc::bda::Segment, pc::bda::TickCount);
  out_byte(pc::ports::PicMask, mask);
  // A pending request with a small clock count means the counter has wrapped but the tick word has
  // not moved yet, so the tick is added here: word 5 and clocks 0x10 read as tick 6. Clocks above
  // 0xFF mean the wrap came after the latch, and the old tick still fits them. The word wraps from
  // 0xFFFF to 0 with the 32-bit result.
  if ((request & 1) != 0 && clocks <= 0xFF) ++ticks;
  return (uint32_t{ticks} << 16) | clocks;
}

// Writes the control byte, then the reload value low byte first. A reload of 0 stands for 65,536
// clocks, the full period ReadTicks relies on when it complements the count.
void ProgramChannel0(uint8_t control) {
  out_byte(pc::ports::TimerControl, control);
  out_byte(pc::ports::TimerChannel0, 0);
  out_byte(pc::ports::TimerChannel0, 0);
}

// Converts a span of host time to timer clocks, fraction kept: 2,000,000 ns give about 2,386.
double ClocksIn(uint64_t nanoseconds) { return static_cast<double>(nanoseconds) * pc::ports::TimerClockHz / 1e9; }

TEST(Timer, CountAdvancesAtTheTimerRate) {
  vnltest::PowerOn();
  ProgramChannel0(0x34);
  const uint64_t before = host::clock::monotonic_ns();
  const uint32_t first = ReadTicks();
  const uint64_t afterFirst = host::clock::monotonic_ns();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const uint64_t beforeSecond = host::clock::monotonic_ns();
  const uint32_t second = ReadTicks();
  const uint64_t after = host::clock::monotonic_ns();
  const double span = static_cast<double>(second - first);
  // The outer pair of host times encloses both readings and the inner pair lies between them, so
  // the true span is bracketed however long the thread sleeps. The one clock either way covers
  // rounding to whole clocks.
  EXPECT_LE(span, ClocksIn(after - before) + 1);
  EXPECT_GE(span, ClocksIn(beforeSecond - afterFirst) - 1);
}

TEST(Timer, TickCountAndCountNeverRunBackwards) {
  // Long enough to cross a tick (65,536 clocks, about 55 ms) in both modes.
  for (uint8_t control : {0x34, 0x36}) {
    SCOPED_TRACE(control);
    vnltest::PowerOn();
    ProgramChannel0(0x34);
    const uint64_t end = host::clock::monotonic_ns() + 60'000'000;
    const uint32_t start = ReadTicks();
    uint32_t previous = start;
    while (host::clock::monotonic_ns() < end) {
      const uint32_t now = ReadTicks();
      // A wrapped count paired with the old tick would drop the reading by nearly 65,536, which
      // this catches at the first occurrence.
      ASSERT_GE(now, previous);
      previous = now;
    }
    // One reading after the deadline, so a test thread held off the processor near the end
    // still measures the whole span.
    const uint32_t last = ReadTicks();
    ASSERT_GE(last, previous);
    previous = last;
    // 60 ms is about 71,600 clocks, so a full tick fits in the span with some to spare.
    EXPECT_GE(previous - start, 65536u);
    // Reads the word itself, because ReadTicks could hide a missing tick interrupt behind its own
    // correction.
    EXPECT_GE(pc::memory::read_word(pc::bda::Segment, pc::bda::TickCount), 1);
    ProgramChannel0(control);
  }
}

TEST(Timer, WrapsAtTwoToTheThirtySecondClocks) {
  pc::MachineProfile profile = vnltest::VgaProfile();
  // Leaves the tick part at 0xFFFF with 5,536 clocks already gone, since 65,536 - 60,000 = 5,536.
  profile.timer_start_clocks = (uint64_t{1} << 32) - 60000;  // in the last tick before the wrap
  vnltest::PowerOn(profile);
  ProgramChannel0(0x34);  // restarts that last tick: 65,536 clocks, about 55 ms, to the wrap
  const uint32_t first = ReadTicks();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const uint32_t second = ReadTicks();
  EXPECT_GE(first, 0xFFFF0000u);
  EXPECT_LT(second, first) << "the count wrapped";
  // Unsigned subtraction works across the wrap: from 0xFFFF0100 to 0x0000D400 is 0x0001D300, or
  // 119,552 clocks, and 100 ms are about 119,318.
  EXPECT_GE(second - first, ClocksIn(100'000'000) - 1) << "the 32-bit difference is the span";
}

TEST(Timer, LatchHoldsTheCountUntilBothBytesAreRead) {
  vnltest::PowerOn();
  ProgramChannel0(0x34);
  out_byte(pc::ports::TimerControl, 0x00);
  // Channel 0 was restarted just before, so the latched count lies near the start of a tick and
  // this word belongs to the same tick.
  const uint16_t ticks = pc::memory::read_word(pc::bda::Segment, pc::bda::TickCount);
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  out_byte(pc::ports::TimerControl, 0x00);  // a second latch keeps the first
  const uint8_t low = in_byte(pc::ports::TimerChannel0);
  const uint8_t high = in_byte(pc::ports::TimerChannel0);
  const uint32_t latched = (uint32_t{ticks} << 16) | static_cast<uint16_t>(~(low | (high << 8)));
  // Had the second latch replaced the first, the held count would date from after the sleep and
  // the difference would be close to 0.
  EXPECT_GE(ReadTicks() - latched, 2000u) << "2 ms is about 2,386 clocks";
}

TEST(Pic, MaskReadsBackAndNoRequestIsEverLeftPending) {
  vnltest::PowerOn();
  // 0xB8 leaves bit 0 clear, so the timer's interrupt line is open and its request can be served.
  out_byte(pc::ports::PicMask, 0xB8);
  EXPECT_EQ(in_byte(pc::ports::PicMask), 0xB8);
  out_byte(pc::ports::PicCommand, 0x0A);
  EXPECT_EQ(in_byte(pc::ports::PicCommand) & 1, 0);
}

// Any retrace wait: read until the bit shows each of its values once.
int ReadsUntilBitSeenBothWays(uint16_t port, uint8_t bit) {
  // The first read only sets the value to compare with. The result is the number of further reads
  // until the bit differs, or -1 if it stays the same for four of them.
  const bool first = (in_byte(port) & bit) != 0;
  for (int reads = 1; reads <= 4; ++reads) {
    if (((in_byte(port) & bit) != 0) != first) return reads;
  }
  return -1;
}

TEST(StatusPorts, RetraceBitsChangeAtOnce) {
  vnltest::PowerOn(vnltest::CgaProfile());
  // A result of 1 means the very next read shows the other value, so a loop waiting for either
  // edge ends at once.
  EXPECT_EQ(ReadsUntilBitSeenBothWays(pc::ports::ColourStatus, 0x01), 1);
  EXPECT_EQ(ReadsUntilBitSeenBothWays(pc::ports::ColourStatus, 0x08), 1);
}

TEST(StatusPorts, HerculesBitSevenAndModelBits) {
  const struct {
    const char* name;
    pc::MachineProfile profile;
    // Whether bit 7 changes between reads; where it does not, the helper is expected to return -1.
    bool toggles;
    uint8_t id;
  } cases[] = {
      {"MDA", vnltest::MonochromeProfile(), false, 0x00},
      {"Hercules", vnltest::MonochromeProfile(true, 0x00), true, 0x00},
      {"Hercules Plus", vnltest::MonochromeProfile(true, 0x10), true, 0x10},
      {"InColor", vnltest::MonochromeProfile(true, 0x50), true, 0x50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vnltest::PowerOn(c.profile);
    EXPECT_EQ(ReadsUntilBitSeenBothWays(pc::ports::MonoStatus, 0x80), c.toggles ? 1 : -1);
    // The mask 0x70 leaves out bit 7, which may differ from one read to the next.
    EXPECT_EQ(in_byte(pc::ports::MonoStatus) & 0x70, c.id);
  }
}

TEST(Crtc, CursorRegistersOfTheControllerTheDataAreaNames) {
  vnltest::PowerOn(vnltest::VgaProfile());
  out_byte(pc::ports::ColourCrtcIndex, 0x0E);
  out_byte(pc::ports::ColourCrtcData, 0x01);
  out_byte(pc::ports::ColourCrtcIndex, 0x0F);
  out_byte(pc::ports::ColourCrtcData, 0x40);
  out_byte(pc::ports::ColourCrtcIndex, 0x0A);
  out_byte(pc::ports::ColourCrtcData, 0x20);
  // Register 0x0E holds the high byte and 0x0F the low byte: 0x01 and 0x40 make 0x0140.
  EXPECT_EQ(pc::ports::crtc_cursor_location(), 0x0140);
  EXPECT_EQ(pc::ports::crtc_cursor_shape() >> 8, 0x20);
  // The data port reaches whichever register was selected last, here 0x0A, so 0x0E must be
  // selected again before it is read back.
  out_byte(pc::ports::ColourCrtcIndex, 0x0E);
  EXPECT_EQ(in_byte(pc::ports::ColourCrtcData), 0x01);

  out_byte(pc::ports::MonoCrtcIndex, 0x0F);
  out_byte(pc::ports::MonoCrtcData, 0x07);
  // If the mono write had reached the location, the low byte would have changed and the result
  // would be 0x0107.
  EXPECT_EQ(pc::ports::crtc_cursor_location(), 0x0140) << "the mono controller is not the active one";
}

TEST(Speaker, GateBitsReadBack) {
  vnltest::PowerOn();
  out_byte(pc::ports::Speaker, 0x03);
  // Only the two low bits are compared; the port's other bits are left out of the test.
  EXPECT_EQ(in_byte(pc::ports::Speaker) & 0x03, 0x03);
  out_byte(pc::ports::Speaker, 0x00);
  EXPECT_EQ(in_byte(pc::ports::Speaker) & 0x03, 0x00);
}

}  // namespace
