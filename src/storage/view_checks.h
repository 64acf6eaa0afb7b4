// What the look-ups of one read-only view (or image) of a dictionary file have checked once and
// need not check again while its bytes stay as they are.

#ifndef HANJADB_STORAGE_VIEW_CHECKS_H_
#define HANJADB_STORAGE_VIEW_CHECKS_H_

#include <array>
#include <cstdint>
#include <vector>

#include "storage/bucket_block_codec.h"
#include "storage/format.h"
#include "storage/key_hash.h"
#include "storage/record_block_codec.h"
#include "storage/result.h"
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
// - what the bucket chains register for each key hash (the record chain's first block, or no
//   chain), so that a later look-up of the hash goes to its chain without reading a bucket
//   block: 4 bytes per hash value (78 KiB, made at the first look-up). A bucket chain that could
//   not be read to its answer (damage) keeps no answer and is walked, and tells why, every time.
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

  // What the bucket chains registered for hash: kOk with *record, or kAbsent; false when no
  // answer is kept (the chain was not read yet, or its answer was neither).
  bool KnownChain(std::uint32_t hash, std::uint32_t* record) const {
    if (hash >= chains_.size() || chains_[hash] == 0) return false;
    *record = chains_[hash] == kNoChain ? 0 : chains_[hash];
    return true;
  }

  // Keeps what FindInBucketChain answered for hash: a record offset (kOk) or none (kAbsent).
  void KeepChain(std::uint32_t hash, Result found, std::uint32_t record) {
    if (hash >= static_cast<std::uint32_t>(kHashModulus)) return;
    if (found != Result::kOk && found != Result::kAbsent) return;  // damage: told every time
    if (chains_.empty()) chains_.resize(kHashModulus);
    chains_[hash] = found == Result::kOk ? record : kNoChain;
  }

  // Drops every answer.
  void Forget() {
    buckets_.fill(BucketSlot{});
    sound_.clear();
    sound_.shrink_to_fit();
    chains_.clear();
    chains_.shrink_to_fit();
  }

 private:
  struct BucketSlot {
    std::uint32_t offset = 0;  // 0: no answer
    bool rising = false;
  };
  static constexpr std::uint32_t kBucketSlots = 256;

  // A record offset is on the block grid, never 1.
  static constexpr std::uint32_t kNoChain = 1;

  std::array<BucketSlot, kBucketSlots> buckets_{};
  std::vector<std::uint64_t> sound_;  // bit k: the record block at 1086 + 128 k is sound
  std::vector<std::uint32_t> chains_;  // by hash: its record offset, kNoChain, or 0 (not known)
};

}  // namespace hanjadb

#endif  // HANJADB_STORAGE_VIEW_CHECKS_H_
