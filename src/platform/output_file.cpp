// The parts of ReplacementFile that are the same on every system: the list of temporary files to
// remove on interruption, filled and emptied outside signal handlers only.

#include "platform/output_file.h"
#include "platform/output_file_internal.h"

#include <csignal>
#include <cstring>

namespace hanjadb::platform::internal {

CleanupSlot cleanupSlots[kCleanupSlots];

int ClaimCleanupSlot(const NativeChar* path, std::size_t length) {
  if (length + 1 > kCleanupPathUnits) return -1;
  for (int i = 0; i < kCleanupSlots; ++i) {
    if (cleanupSlots[i].used != 0) continue;
    std::memcpy(cleanupSlots[i].path, path, length * sizeof(NativeChar));
    cleanupSlots[i].path[length] = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    cleanupSlots[i].used = 1;
    return i;
  }
  return -1;
}

void ReleaseCleanupSlot(int slot) {
  if (slot >= 0 && slot < kCleanupSlots) cleanupSlots[slot].used = 0;
}

}  // namespace hanjadb::platform::internal

namespace hanjadb::platform {

ReplacementFile::~ReplacementFile() {
  if (!committed_) Remove();
}

}  // namespace hanjadb::platform
