#include "hanja_backend/handle_set.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace hanjadb {
namespace {

// Addresses (never dereferenced) whose probes all start at one slot: the set must spill past
// their window and still find, keep apart and remove every one of them.
std::vector<const void*> CollidingAddresses(std::size_t count) {
  std::vector<const void*> out;
  const auto first = reinterpret_cast<const void*>(std::uintptr_t{0x100000});
  for (std::uintptr_t a = 0x100000; out.size() < count; a += 16) {
    const auto p = reinterpret_cast<const void*>(a);
    if (CHandleSet::Home(p) == CHandleSet::Home(first)) out.push_back(p);
  }
  return out;
}

TEST(HandleSetTest, AddsFindsAndRemovesInTheSlotsAndBeyondThem) {
  struct Case {
    const char* name;
    std::vector<const void*> pointers;
  };
  std::vector<std::unique_ptr<int>> heap;
  std::vector<const void*> spread;
  for (int i = 0; i < 3000; ++i) {  // more than the slots hold
    heap.push_back(std::make_unique<int>(i));
    spread.push_back(heap.back().get());
  }
  const Case cases[] = {
      {"heap addresses, more than the slots", spread},
      {"one home, more than a window", CollidingAddresses(CHandleSet::kWindow * 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CHandleSet set;
    for (const void* p : c.pointers) set.Add(p);
    for (const void* p : c.pointers) EXPECT_TRUE(set.Contains(p));
    // Every other one removed: the rest stay found, the removed are gone, a second removal fails.
    for (std::size_t i = 0; i < c.pointers.size(); i += 2) EXPECT_TRUE(set.Remove(c.pointers[i]));
    for (std::size_t i = 0; i < c.pointers.size(); ++i) {
      EXPECT_EQ(set.Contains(c.pointers[i]), i % 2 == 1) << i;
    }
    for (std::size_t i = 0; i < c.pointers.size(); i += 2) EXPECT_FALSE(set.Remove(c.pointers[i]));
    // Slots freed are used again, and the ones kept are still found behind them.
    for (std::size_t i = 0; i < c.pointers.size(); i += 2) set.Add(c.pointers[i]);
    for (const void* p : c.pointers) EXPECT_TRUE(set.Remove(p));
    for (const void* p : c.pointers) EXPECT_FALSE(set.Contains(p));
  }
  CHandleSet empty;
  EXPECT_FALSE(empty.Contains(nullptr));
  EXPECT_FALSE(empty.Remove(nullptr));
}

// The owner a pointer was added with is found while the pointer is in the set, in the slots and
// beyond them, and no longer once it left, even when its slot is used again by another owner.
TEST(HandleSetTest, HoldsOwnerWhileAPointerOfItsIsIn) {
  std::vector<std::unique_ptr<int>> heap;
  std::vector<const void*> spread;
  for (int i = 0; i < 3000; ++i) {
    heap.push_back(std::make_unique<int>(i));
    spread.push_back(heap.back().get());
  }
  const int a = 0, b = 0, c = 0;  // owners
  for (const std::vector<const void*>& pointers :
       {spread, CollidingAddresses(CHandleSet::kWindow * 3)}) {
    CHandleSet set;
    EXPECT_FALSE(set.HoldsOwner(&a));
    for (std::size_t i = 0; i < pointers.size(); ++i) set.Add(pointers[i], i % 2 == 0 ? &a : &b);
    EXPECT_TRUE(set.HoldsOwner(&a));
    EXPECT_TRUE(set.HoldsOwner(&b));
    EXPECT_FALSE(set.HoldsOwner(&c));
    // All of a's but the last (which may lie beyond the slots) go, then that one.
    std::size_t last = 0;
    for (std::size_t i = 0; i < pointers.size(); i += 2) last = i;
    for (std::size_t i = 0; i < last; i += 2) set.Remove(pointers[i]);
    EXPECT_TRUE(set.HoldsOwner(&a));
    set.Remove(pointers[last]);
    EXPECT_FALSE(set.HoldsOwner(&a));
    EXPECT_TRUE(set.HoldsOwner(&b));
    // a's slots taken again by c's pointers: a stays gone.
    for (std::size_t i = 0; i < pointers.size(); i += 2) set.Add(pointers[i], &c);
    EXPECT_FALSE(set.HoldsOwner(&a));
    EXPECT_TRUE(set.HoldsOwner(&c));
    for (std::size_t i = 1; i < pointers.size(); i += 2) set.Remove(pointers[i]);
    EXPECT_FALSE(set.HoldsOwner(&b));
  }
}

// Threads that add, check and remove their own pointers at once, sharing homes with each other:
// each sees exactly its own, and another thread's never comes and goes under it.
TEST(HandleSetTest, ThreadsAddAndRemoveAtOnce) {
  CHandleSet set;
  const std::vector<const void*> shared = CollidingAddresses(8 * 40);
  std::vector<std::unique_ptr<int>> heap;
  for (int i = 0; i < 8 * 200; ++i) heap.push_back(std::make_unique<int>(i));
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      std::vector<const void*> mine(shared.begin() + t * 40, shared.begin() + (t + 1) * 40);
      for (int i = 0; i < 200; ++i) mine.push_back(heap[static_cast<std::size_t>(t * 200 + i)].get());
      for (int round = 0; round < 50; ++round) {
        for (const void* p : mine) set.Add(p);
        for (const void* p : mine) wrong += set.Contains(p) ? 0 : 1;
        for (const void* p : mine) wrong += set.Remove(p) ? 0 : 1;
        for (const void* p : mine) wrong += set.Contains(p) ? 1 : 0;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace hanjadb
