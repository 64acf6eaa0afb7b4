// Shared between output_file.cpp and its per-system parts: the fixed list of temporary files
// that the interrupt handler removes. Signal handlers may only read it, so it is a static array
// of zero-terminated native paths with a flag each, set after the path is complete.

#ifndef HANJADB_PLATFORM_OUTPUT_FILE_INTERNAL_H_
#define HANJADB_PLATFORM_OUTPUT_FILE_INTERNAL_H_

#include <atomic>
#include <csignal>
#include <cstddef>

namespace hanjadb::platform::internal {

#ifdef _WIN32
using NativeChar = wchar_t;
#else
using NativeChar = char;
#endif

// What OpenProblem and OutputProblem say of a device, a FIFO or a socket.
inline constexpr char kNotRegular[] = "not a regular file";

inline constexpr int kCleanupSlots = 4;
inline constexpr std::size_t kCleanupPathUnits = 4096;

struct CleanupSlot {
  volatile std::sig_atomic_t used = 0;
  NativeChar path[kCleanupPathUnits] = {};
};

extern CleanupSlot cleanupSlots[kCleanupSlots];

// Records path (length units, no terminator needed) for removal on interruption. Returns the
// slot, or -1 when the list is full or the path too long (the file is then only removed by its
// owner).
int ClaimCleanupSlot(const NativeChar* path, std::size_t length);

// Takes the slot out of the list; -1 is ignored.
void ReleaseCleanupSlot(int slot);

}  // namespace hanjadb::platform::internal

#endif  // HANJADB_PLATFORM_OUTPUT_FILE_INTERNAL_H_
