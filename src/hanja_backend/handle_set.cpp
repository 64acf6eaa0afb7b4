#include "hanja_backend/handle_set.h"

namespace hanjadb {

// Slots never return to 0, so a probe that meets 0 has passed every slot a pointer of its place
// can be in: an Add took the first free slot of the window, and every slot before it was in use
// then, and has been in use or removed since.

void CHandleSet::Add(const void* p, const void* owner) {
  const auto value = reinterpret_cast<std::uintptr_t>(p);
  const std::size_t home = Home(p);
  for (std::size_t i = 0; i < kWindow; ++i) {
    std::atomic<std::uintptr_t>& slot = slots_[(home + i) % kSlots];
    std::uintptr_t seen = slot.load(std::memory_order_acquire);
    while (seen == 0 || seen == kRemoved) {
      if (slot.compare_exchange_weak(seen, value, std::memory_order_acq_rel)) {
        owners_[(home + i) % kSlots].store(owner, std::memory_order_release);
        return;
      }
    }
  }
  std::lock_guard<std::mutex> lock(overflowMutex_);
  overflow_.emplace(p, owner);
  overflowSize_.store(overflow_.size(), std::memory_order_release);
}

bool CHandleSet::Remove(const void* p) {
  const auto value = reinterpret_cast<std::uintptr_t>(p);
  if (value <= kRemoved) return false;
  const std::size_t home = Home(p);
  for (std::size_t i = 0; i < kWindow; ++i) {
    std::atomic<std::uintptr_t>& slot = slots_[(home + i) % kSlots];
    std::uintptr_t seen = slot.load(std::memory_order_acquire);
    if (seen == 0) break;
    if (seen == value) {
      // Only one of two callers that remove the same pointer at once succeeds.
      return slot.compare_exchange_strong(seen, kRemoved, std::memory_order_seq_cst);
    }
  }
  if (overflowSize_.load(std::memory_order_acquire) == 0) return false;
  std::lock_guard<std::mutex> lock(overflowMutex_);
  const bool removed = overflow_.erase(p) != 0;
  overflowSize_.store(overflow_.size(), std::memory_order_release);
  return removed;
}

bool CHandleSet::HoldsOwner(const void* owner) const {
  for (std::size_t i = 0; i < kSlots; ++i) {
    const std::uintptr_t seen = slots_[i].load(std::memory_order_seq_cst);
    if (seen > kRemoved && owners_[i].load(std::memory_order_acquire) == owner) return true;
  }
  std::lock_guard<std::mutex> lock(overflowMutex_);
  for (const auto& [p, o] : overflow_) {
    if (o == owner) return true;
  }
  return false;
}

bool CHandleSet::OverflowContains(const void* p) const {
  std::lock_guard<std::mutex> lock(overflowMutex_);
  return overflow_.count(p) != 0;
}

}  // namespace hanjadb
