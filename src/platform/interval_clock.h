// Whether a short interval (a millisecond) has passed, for a check that a hot path asks at every
// call: the live user dictionary's "has the file changed?" before each look-up.
//
// The monotonic clock is exact but costly there: on x86 its read waits for the loads in flight
// (a serializing counter read), which takes a look-up loop about 8% longer on this project's
// machines. Where the processor's time-stamp counter runs at one rate whatever the core's speed
// or sleep state (CPUID's invariant counter), an interval is told from an unserialized counter
// read instead, and the monotonic clock is read only when an interval starts (Mark), which also
// learns the counter's rate. Until a rate is known, and where there is no such counter, every
// question reads the monotonic clock.

#ifndef HANJADB_PLATFORM_INTERVAL_CLOCK_H_
#define HANJADB_PLATFORM_INTERVAL_CLOCK_H_

#include <cstdint>

namespace hanjadb::platform {

// What an IntervalClock reads: the monotonic clock in nanoseconds, and a counter that only
// rises (null: none to be had). Tests give their own.
struct IntervalSources {
  std::int64_t (*nanoseconds)();
  std::uint64_t (*counter)();

  // The machine's: the monotonic clock, and the time-stamp counter where it is invariant.
  static IntervalSources Machine();
};

// One interval at a time: Mark starts it, Passed tells whether it is over. Passed never answers
// false once the interval has passed by the monotonic clock, as long as the counter keeps at
// least half the lowest rate it showed between marks at least half an interval apart (an
// invariant counter keeps exactly its rate); it may answer true from half the interval on. A counter that went
// back (another core's) answers true. Before the first Mark every interval has passed.
//
// One thread at a time; a value, kept by its user.
class IntervalClock {
 public:
  explicit IntervalClock(std::int64_t intervalNanoseconds,
                         IntervalSources sources = IntervalSources::Machine())
      : interval_(intervalNanoseconds), sources_(sources) {}

  // Starts an interval now (reads the monotonic clock and the counter).
  void Mark();

  // Whether the interval that the last Mark started is over (see the class comment).
  bool Passed() const {
    if (shortTicks_ != 0) return sources_.counter() - markTicks_ >= shortTicks_;
    return !marked_ || sources_.nanoseconds() - markNanoseconds_ >= interval_;
  }

  // The counter ticks after which Passed answers true; 0 while the monotonic clock decides.
  std::uint64_t shortTicks() const { return shortTicks_; }

 private:
  std::int64_t interval_;
  IntervalSources sources_;
  bool marked_ = false;
  std::int64_t markNanoseconds_ = 0;
  std::uint64_t markTicks_ = 0;  // the counter just before the mark's clock read
  std::uint64_t markAfter_ = 0;  // and just after it
  std::uint64_t shortTicks_ = 0;
};

}  // namespace hanjadb::platform

#endif  // HANJADB_PLATFORM_INTERVAL_CLOCK_H_
