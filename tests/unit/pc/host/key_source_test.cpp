// Keys read from a real pipe: the 30 ms rule against the time bytes arrive, a reader that
// comes late, the queue limit and the end of the input.
#include "pc/host/key_source.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "pc/host/clock.h"

namespace {
using host::keys::KeySource;

constexpr uint64_t Ms = 1'000'000;

struct Pipe {
  Pipe() { EXPECT_EQ(pipe(ends), 0); }
  ~Pipe() {
    close(ends[0]);
    if (ends[1] >= 0) close(ends[1]);
  }
  void write_bytes(const std::string& bytes) {
    ASSERT_EQ(write(ends[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }
  void close_writer() {
    close(ends[1]);
    ends[1] = -1;
  }
  int ends[2] = {-1, -1};
};

std::vector<uint16_t> take_all(KeySource& source) {
  std::vector<uint16_t> keys;
  while (source.has_key()) keys.push_back(source.take_key());
  return keys;
}

TEST(KeySource, EscapeIsLoneOnlyWhenItsWindowHasClosed) {
  Pipe pipe;
  KeySource source(pipe.ends[0], true);
  source.poll(1000 * Ms);  // seen empty
  pipe.write_bytes("\x1b");
  source.poll(1005 * Ms);
  source.poll(1029 * Ms);
  EXPECT_FALSE(source.has_key());
  source.poll(1030 * Ms);
  EXPECT_EQ(take_all(source), std::vector<uint16_t>{host::keys::EscapeKey});
}

TEST(KeySource, AnEscapeReadLateIsLoneAtOnce) {
  Pipe pipe;
  KeySource source(pipe.ends[0], true);
  source.poll(1000 * Ms);
  pipe.write_bytes("\x1b");
  source.poll(1200 * Ms);  // the program was busy for 200 ms
  EXPECT_EQ(take_all(source), std::vector<uint16_t>{host::keys::EscapeKey});
}

TEST(KeySource, AnEscapeTypedAheadOfTheStartIsLoneAtOnce) {
  Pipe pipe;
  pipe.write_bytes("\x1b");  // typed before the program began
  KeySource source(pipe.ends[0], true);
  source.poll(host::clock::monotonic_ns());
  EXPECT_EQ(take_all(source), std::vector<uint16_t>{host::keys::EscapeKey});
}

TEST(KeySource, ASequenceWrittenWholeIsOneKeyHoweverLateItIsRead) {
  Pipe pipe;
  KeySource source(pipe.ends[0], true);
  source.poll(1000 * Ms);
  pipe.write_bytes("\x1b[A\x1b");
  source.poll(1500 * Ms);
  EXPECT_EQ(take_all(source), (std::vector<uint16_t>{host::keys::UpKey, host::keys::EscapeKey}));
}

TEST(KeySource, APipeIsJudgedByItsBytesWithoutTheClock) {
  Pipe pipe;
  KeySource source(pipe.ends[0], false);
  pipe.write_bytes("\x1b[A\x1b");
  source.poll(1000 * Ms);  // the trailing ESC has nothing behind it: lone, at once
  EXPECT_EQ(take_all(source), (std::vector<uint16_t>{host::keys::UpKey, host::keys::EscapeKey}));
}

TEST(KeySource, ReadsNoMoreThanItCanHoldAndLosesNothing) {
  Pipe pipe;
  KeySource source(pipe.ends[0], false);
  pipe.write_bytes(std::string(500, 'k'));
  size_t taken = 0;
  for (int round = 0; round < 20 && taken < 500; ++round) {
    source.poll(2000 * Ms);
    const size_t got = take_all(source).size();
    EXPECT_LE(got, 64u + 255u);  // the queue limit plus at most one read's chunk
    taken += got;
  }
  EXPECT_EQ(taken, 500u);
}

TEST(KeySource, EndsWhenTheWriterClosesAndEveryKeyIsTaken) {
  Pipe pipe;
  KeySource source(pipe.ends[0], true);
  pipe.write_bytes("x\x1b");
  pipe.close_writer();
  source.poll(1000 * Ms);
  EXPECT_FALSE(source.ended());
  EXPECT_EQ(take_all(source), (std::vector<uint16_t>{0x2D78, host::keys::EscapeKey}));
  EXPECT_TRUE(source.ended());
}

TEST(KeySource, WaitReturnsWhenTheEscapeWindowCloses) {
  Pipe pipe;
  KeySource source(pipe.ends[0], true);
  pipe.write_bytes("\x1b");
  source.wait();                            // bytes are there: read at once, the ESC is held
  while (!source.has_key()) source.wait();  // poll(2) sleeps until the window closes
  EXPECT_EQ(take_all(source), std::vector<uint16_t>{host::keys::EscapeKey});
}

}  // namespace
