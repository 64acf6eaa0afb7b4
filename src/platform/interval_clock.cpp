#include "platform/interval_clock.h"

#include <algorithm>
#include <chrono>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#include <x86intrin.h>
#define HANJADB_HAS_TIME_STAMP_COUNTER 1
#endif

namespace hanjadb::platform {

namespace {

std::int64_t MonotonicNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

#ifdef HANJADB_HAS_TIME_STAMP_COUNTER
std::uint64_t TimeStampCounter() { return __rdtsc(); }

// CPUID 0x80000007, EDX bit 8: the counter runs at a constant rate in every power and sleep
// state (an "invariant" counter). Without it the counter may slow or stop and tells no interval.
bool InvariantCounter() {
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(0x80000000u, &eax, &ebx, &ecx, &edx) == 0 || eax < 0x80000007u) return false;
  if (__get_cpuid(0x80000007u, &eax, &ebx, &ecx, &edx) == 0) return false;
  return (edx & (1u << 8)) != 0;
}
#endif

}  // namespace

IntervalSources IntervalSources::Machine() {
#ifdef HANJADB_HAS_TIME_STAMP_COUNTER
  static const bool invariant = InvariantCounter();
  return {&MonotonicNanoseconds, invariant ? &TimeStampCounter : nullptr};
#else
  return {&MonotonicNanoseconds, nullptr};
#endif
}

void IntervalClock::Mark() {
  if (sources_.counter == nullptr) {
    markNanoseconds_ = sources_.nanoseconds();
    marked_ = true;
    return;
  }
  // The clock read between two counter reads. An interval is counted from the earlier one (it
  // then ends early, never late); the rate from the ticks that surely lay between the two marks'
  // clock reads (the earlier read of this mark after the later one of the last: a rate too low,
  // if anything, and intervals that end early). A mark whose reads lay far apart (the thread was
  // stopped between them) teaches no rate.
  std::uint64_t before = sources_.counter();
  std::int64_t now = sources_.nanoseconds();
  std::uint64_t after = sources_.counter();
  std::int64_t elapsed = now - markNanoseconds_;
  if (marked_ && elapsed >= interval_ / 2 && interval_ > 0) {
    if (after <= markTicks_) {
      // A counter that stood or went back over half an interval tells nothing: the clock decides
      // from now on.
      sources_.counter = nullptr;
      shortTicks_ = 0;
      markNanoseconds_ = now;
      return;
    }
    std::uint64_t span = before > markAfter_ ? before - markAfter_ : 0;
    if (span != 0 && (after - before) < span / 16) {
      // Ticks in half an interval at the rate just seen.
      double half = static_cast<double>(span) * static_cast<double>(interval_) /
                    (2.0 * static_cast<double>(elapsed));
      if (half >= 1.0 && half < 1.8e19) {
        std::uint64_t ticks = static_cast<std::uint64_t>(half);
        shortTicks_ = shortTicks_ == 0 ? ticks : std::min(shortTicks_, ticks);
      }
    }
  }
  markNanoseconds_ = now;
  markTicks_ = before;
  markAfter_ = after;
  marked_ = true;
}

}  // namespace hanjadb::platform
