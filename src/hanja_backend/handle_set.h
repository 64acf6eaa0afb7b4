// Which addresses are handles of ours, asked on every call that an input method makes with a
// table or a list: a set of pointers that any number of threads read, add to and remove from
// without a lock.

#ifndef HANJADB_HANJA_BACKEND_HANDLE_SET_H_
#define HANJADB_HANJA_BACKEND_HANDLE_SET_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace hanjadb {

// A set of non-null pointers, each with the owner it was added with. Contains takes no lock and
// writes nothing; Add and Remove take one compare-and-swap while the set's slots have room near
// the pointer's place (kSlots, tried kWindow at a time), and a lock only for the pointers beyond
// that. Thread-safe; never throws except from Add when memory runs out in the overflow (the
// pointer is then not added).
//
// A pointer is added once while it is live and removed before its memory is freed, so an address
// that memory reuses for a foreign object is not found.
class CHandleSet {
 public:
  static constexpr int kSlotBits = 10;
  static constexpr std::size_t kSlots = std::size_t{1} << kSlotBits;
  static constexpr std::size_t kWindow = 16;

  CHandleSet() = default;
  CHandleSet(const CHandleSet&) = delete;
  CHandleSet& operator=(const CHandleSet&) = delete;

  // Requires p non-null and not in the set. owner: what HoldsOwner asks for (may be null).
  void Add(const void* p, const void* owner = nullptr);

  // Whether p was in the set (and is no longer). False for null. Taking p out is a sequentially
  // consistent write, and HoldsOwner reads the slots sequentially consistently: a thread that
  // removes p and then reads a flag (seq_cst) that another thread set (seq_cst) before calling
  // HoldsOwner either sees the flag or HoldsOwner does not count p.
  bool Remove(const void* p);

  // Whether a pointer added with owner (non-null) is in the set. Scans every slot: for rare use.
  // Pointers of owner added at the same time may or may not count.
  bool HoldsOwner(const void* owner) const;

  // Where p's probe starts. Heap addresses share their low bits: multiply them over the high
  // ones (Fibonacci hashing).
  static std::size_t Home(const void* p) {
    const auto x = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p) >> 4);
    return static_cast<std::size_t>((x * 0x9E3779B97F4A7C15ull) >> (64 - kSlotBits));
  }

  // False for null.
  bool Contains(const void* p) const {
    const auto value = reinterpret_cast<std::uintptr_t>(p);
    if (value <= kRemoved) return false;
    const std::size_t home = Home(p);
    for (std::size_t i = 0; i < kWindow; ++i) {
      const std::uintptr_t seen = slots_[(home + i) % kSlots].load(std::memory_order_acquire);
      if (seen == value) return true;
      if (seen == 0) break;
    }
    return overflowSize_.load(std::memory_order_acquire) != 0 && OverflowContains(p);
  }

 private:
  // A slot holds 0 (never used: the probe for any pointer ends there), kRemoved (used once,
  // free again: the probe goes on), or a pointer of the set.
  static constexpr std::uintptr_t kRemoved = 1;

  bool OverflowContains(const void* p) const;

  std::atomic<std::uintptr_t> slots_[kSlots] = {};
  // owners_[i]: the owner of the pointer in slots_[i], written by its Add after it took the slot.
  std::atomic<const void*> owners_[kSlots] = {};
  std::atomic<std::size_t> overflowSize_{0};
  mutable std::mutex overflowMutex_;
  std::unordered_map<const void*, const void*> overflow_;  // the pointers whose window was full
};

}  // namespace hanjadb

#endif  // HANJADB_HANJA_BACKEND_HANDLE_SET_H_
