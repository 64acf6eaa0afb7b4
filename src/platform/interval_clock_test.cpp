#include "platform/interval_clock.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace hanjadb::platform {
namespace {

constexpr std::int64_t kInterval = 1000 * 1000;  // a millisecond, as the live file asks

// A machine in the test's hands: the clock, the counter (ticks per nanosecond, and what each read
// of it adds, for a thread stopped between reads), and how often each was read.
struct FakeMachine {
  std::int64_t nanoseconds = 1000 * 1000 * 1000;
  double ticks = 5.0e9;
  double rate = 3.0;  // ticks per nanosecond
  double addedPerRead = 0;
  int clockReads = 0;

  void Advance(std::int64_t by) {
    nanoseconds += by;
    ticks += rate * static_cast<double>(by);
  }
};
FakeMachine machine;

std::int64_t FakeNanoseconds() {
  ++machine.clockReads;
  return machine.nanoseconds;
}
std::uint64_t FakeCounter() {
  machine.ticks += machine.addedPerRead;
  return static_cast<std::uint64_t>(machine.ticks);
}

IntervalSources WithCounter() { return {&FakeNanoseconds, &FakeCounter}; }
IntervalSources ClockOnly() { return {&FakeNanoseconds, nullptr}; }

class IntervalClockTest : public ::testing::Test {
 protected:
  void SetUp() override { machine = FakeMachine{}; }

  // A look-up loop: every step of the clock asks Passed and marks when it answers true, as the
  // live file's check does. The gaps between marks, by the clock, from the first mark on.
  struct Gaps {
    std::int64_t longest = 0;
    std::int64_t shortest = std::numeric_limits<std::int64_t>::max();
  };
  static Gaps Loop(IntervalClock& clock, std::int64_t step, std::int64_t duration) {
    Gaps gaps;
    std::int64_t last = -1;
    for (std::int64_t t = 0; t < duration; t += step) {
      machine.Advance(step);
      if (!clock.Passed()) continue;
      clock.Mark();
      if (last >= 0) {
        gaps.longest = std::max(gaps.longest, machine.nanoseconds - last);
        gaps.shortest = std::min(gaps.shortest, machine.nanoseconds - last);
      }
      last = machine.nanoseconds;
    }
    return gaps;
  }
};

TEST_F(IntervalClockTest, WithoutCounterTheClockDecidesEveryQuestion) {
  IntervalClock clock(kInterval, ClockOnly());
  EXPECT_TRUE(clock.Passed());  // nothing marked yet
  clock.Mark();
  machine.Advance(kInterval - 1);
  EXPECT_FALSE(clock.Passed());
  machine.Advance(1);
  EXPECT_TRUE(clock.Passed());
  Gaps gaps = Loop(clock, 10 * 1000, 50 * kInterval);
  EXPECT_EQ(gaps.longest, kInterval);
  EXPECT_EQ(gaps.shortest, kInterval);
  EXPECT_EQ(clock.shortTicks(), 0u);
}

// Whatever the counter does after it taught its rate, no two checks lie more than an interval
// apart by the clock, as long as it keeps half that rate; one that goes back is due at once.
TEST_F(IntervalClockTest, ChecksNeverLieFurtherApartThanTheInterval) {
  struct Case {
    std::string name;
    double rateAfter;  // of the rate taught
    std::int64_t step;
  };
  const Case cases[] = {
      {"steady, a query every 10 us", 1.0, 10 * 1000},
      {"steady, a query every 3 ms", 1.0, 3 * kInterval},
      {"counter slowed to 60%", 0.6, 10 * 1000},
      {"counter slowed to half", 0.5, 7 * 1000},
      {"counter twice as fast", 2.0, 10 * 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    machine = FakeMachine{};
    IntervalClock clock(kInterval, WithCounter());
    Loop(clock, 10 * 1000, 20 * kInterval);  // the rate is learned here
    ASSERT_NE(clock.shortTicks(), 0u);
    machine.rate *= c.rateAfter;
    Gaps gaps = Loop(clock, c.step, 40 * kInterval);
    EXPECT_LT(gaps.longest, kInterval + c.step);  // due at the first query from the interval on
  }
}

TEST_F(IntervalClockTest, LearnedCounterSparesTheClockBetweenMarks) {
  IntervalClock clock(kInterval, WithCounter());
  Loop(clock, 10 * 1000, 20 * kInterval);
  ASSERT_NE(clock.shortTicks(), 0u);
  clock.Mark();
  machine.clockReads = 0;
  for (int i = 0; i < 40; ++i) {  // 0.4 of the interval: not due yet
    machine.Advance(10 * 1000);
    EXPECT_FALSE(clock.Passed());
  }
  EXPECT_EQ(machine.clockReads, 0);
  // At the steady rate a check comes from half the interval on, not at every query.
  Gaps gaps = Loop(clock, 10 * 1000, 40 * kInterval);
  EXPECT_GE(gaps.shortest, kInterval / 2 - kInterval / 10);
}

TEST_F(IntervalClockTest, CounterThatGoesBackIsDueAtOnce) {
  IntervalClock clock(kInterval, WithCounter());
  Loop(clock, 10 * 1000, 20 * kInterval);
  clock.Mark();
  machine.ticks -= 1000;  // another core's counter, behind this one's
  machine.Advance(1);
  EXPECT_TRUE(clock.Passed());
}

TEST_F(IntervalClockTest, CounterThatStandsStillLeavesItToTheClock) {
  IntervalClock clock(kInterval, WithCounter());
  Loop(clock, 10 * 1000, 20 * kInterval);
  ASSERT_NE(clock.shortTicks(), 0u);
  clock.Mark();
  machine.rate = 0;  // a counter that stops breaks the rule the class relies on:
  machine.Advance(kInterval);
  EXPECT_FALSE(clock.Passed());  // nothing is due until a mark comes from elsewhere
  clock.Mark();                  // (the live file marks at the process's own writes too)
  EXPECT_EQ(clock.shortTicks(), 0u);
  Gaps gaps = Loop(clock, 10 * 1000, 10 * kInterval);
  EXPECT_EQ(gaps.longest, kInterval);
}

TEST_F(IntervalClockTest, MarkWhoseReadsLayFarApartTeachesNoRate) {
  IntervalClock clock(kInterval, WithCounter());
  machine.addedPerRead = 3.0 * kInterval;  // each read as if the thread stopped an interval
  Loop(clock, 10 * 1000, 20 * kInterval);
  EXPECT_EQ(clock.shortTicks(), 0u);
  machine.addedPerRead = 0;
  Loop(clock, 10 * 1000, 20 * kInterval);
  EXPECT_NE(clock.shortTicks(), 0u);
  EXPECT_LE(clock.shortTicks(), 3u * kInterval / 2);  // never more than half an interval's ticks
}

TEST(IntervalClockMachineTest, MachineSourcesTellAnIntervalFromNone) {
  IntervalClock clock(kInterval);
  EXPECT_TRUE(clock.Passed());
  IntervalClock never(std::int64_t{1} << 62);
  never.Mark();
  for (int i = 0; i < 1000; ++i) {
    never.Mark();
    EXPECT_FALSE(never.Passed());
  }
}

}  // namespace
}  // namespace hanjadb::platform
