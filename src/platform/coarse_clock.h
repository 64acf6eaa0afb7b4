// A cheap clock for checks that a hot path makes at most every so many milliseconds (the input
// methods' backend looking for a user dictionary that may appear): the system's coarse monotonic
// clock, read without a system call and a few milliseconds coarse.

#ifndef HANJADB_PLATFORM_COARSE_CLOCK_H_
#define HANJADB_PLATFORM_COARSE_CLOCK_H_

#include <cstdint>

namespace hanjadb::platform {

// Milliseconds since a fixed point in the past; never goes back.
std::int64_t CoarseMilliseconds();

}  // namespace hanjadb::platform

#endif  // HANJADB_PLATFORM_COARSE_CLOCK_H_
