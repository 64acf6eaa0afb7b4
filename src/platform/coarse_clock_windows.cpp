/*
 * Uses the 64-bit tick count, which does not wrap after 49.7 days.
 */
#include <windows.h>

#include "platform/coarse_clock.h"

namespace hanjadb::platform {

std::int64_t CoarseMilliseconds() { return static_cast<std::int64_t>(GetTickCount64()); }

}  // namespace hanjadb::platform
