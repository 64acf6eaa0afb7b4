// What the look-ups of one read-only view (or image) of a dictionary file have checked once and
// need not check again while its bytes stay as they are.

#ifndef HANJADB_STORAGE_VIEW_CHECKS_H_
#define HANJADB_STORAGE_VIEW_CHECKS_H_

#include <array>
#include <cstdint>
#include <vector>

#include "storage/bucket_block_codec.h"
#include "storage/format.h"
#include "storage/record_block_codec.h"
#include "storage/value_unit.h"

namespace hanjadb {

// The two walks of chain_walk.h check every block they pass; over a view nobody changes, a
// block's checks give the same answer every time, so this object keeps the answers that let
// later look-ups do less (the same results, fewer units read):
// - whether a bucket block's hashes rise strictly from entry to entry, so that it is searched
//   instead of scanned. The builder writes every block so, but a file made by another program,
//   or a user dictionary that took entries since, may hold them in any order: a block counts as
//   rising only once it was checked, at the first look-up that reads it. 256 answers are kept
//   (2 KiB, by offset: distinct for blocks less than a quarter megabyte apart), and a block whose
//   answer was forgotten is checked again.
// - which record blocks keep the rules of a record block (format::GroupWalk), so that a look-up
//   stops at the key's group instead of walking the rest of the block: one bit per block of the
//   view (1/1024 of the view's length), set at the first look-up that found the block sound.
//
// For FindInBucketChain and WalkRecordChain, by one dictionary's in-place look-ups; Forget when
// the view goes (Close).
class CViewChecks {
 public:
  CViewChecks() = default;
  CViewChecks(const CViewChecks&) = delete;
  CViewChecks& operator=(const CViewChecks&) = delete;

  // Whether the sound bucket block at offset (on the block grid) holds rising hashes.
  bool Rising(std::uint32_t offset, const format::BucketBlockView& block) {
    BucketSlot& slot = buckets_[(offset / format::kBucketBlockBytes) % kBucketSlots];
    if (slot.offset != offset) {
      slot.offset = offset;
      slot.rising = block.Rising();
    }
    return slot.rising;
  }

  // format::FindKeyGroup of the record block at offset (on the block grid): its whole walk the
  // first time, then only up to the key's group once the block was found sound.
  // Inlined into the walks: it runs for every block a look-up passes.
#if defined(__GNUC__)
  [[gnu::always_inline]]
#endif
  int FindKeyGroup(std::uint32_t offset, const format::RecordBlockView& block,
                   const ValueUnit* key, int n) {
    std::uint32_t index = (offset - format::kHeaderBytes) / format::kRecordBlockBytes;
    std::size_t word = index / 64;
    std::uint64_t bit = std::uint64_t{1} << (index % 64);
    if (word < sound_.size() && (sound_[word] & bit) != 0) {
      return format::FindKeyGroupInSoundBlock(block, key, n);
    }
    int group = format::FindKeyGroup(block, key, n);
    if (group != format::kUnsoundBlock) {
      if (word >= sound_.size()) sound_.resize(word + 1);
      sound_[word] |= bit;
    }
    return group;
  }

  // Drops every answer.
  void Forget() {
    buckets_.fill(BucketSlot{});
    sound_.clear();
    sound_.shrink_to_fit();
  }

 private:
  struct BucketSlot {
    std::uint32_t offset = 0;  // 0: no answer
    bool rising = false;
  };
  static constexpr std::uint32_t kBucketSlots = 256;

  std::array<BucketSlot, kBucketSlots> buckets_{};
  std::vector<std::uint64_t> sound_;  // bit k: the record block at 1086 + 128 k is sound
};

}  // namespace hanjadb

#endif  // HANJADB_STORAGE_VIEW_CHECKS_H_
