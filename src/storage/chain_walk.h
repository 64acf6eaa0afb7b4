// The two walks of every look-up and edit, written once for both read paths: along a bucket's
// chain of bucket blocks to a hash's entry, and along a record chain to the blocks that hold a
// key's groups. A Source gives the blocks: ImageBlocks hands out the bytes of a read-only view
// or image where they lie; a file's source (CDicFile::Blocks, a transaction's) reads each block
// into the caller's scratch buffer. Both walks check every block they pass, so that every file,
// damaged ones included, gives one answer through either path.
//
// A Source has
//   const std::uint8_t* Block(std::uint32_t offset, std::uint32_t bytes, std::uint8_t* scratch,
//                             Result* why);
//     the bytes of the block at offset: null with *why kDamaged when it lies off the block grid
//     or past the file's end, kIoError when it could not be read
//   bool WalkTooLong(std::uint32_t hops, std::uint32_t blockBytes);
//     whether a walk that followed hops links has gone further than the file has blocks
//   void Ahead(std::uint32_t offset, std::uint32_t bytes);
//     a hint that the walk is about to read the bytes at offset: a source in memory starts
//     fetching them into the processor's cache, so that the blocks a walk reads next arrive
//     together instead of one after the other. Changes no answer; may do nothing.

#ifndef HANJADB_STORAGE_CHAIN_WALK_H_
#define HANJADB_STORAGE_CHAIN_WALK_H_

#include <algorithm>
#include <cstdint>

#include "storage/bucket_block_codec.h"
#include "storage/chain_index.h"
#include "storage/format.h"
#include "storage/record_block_codec.h"
#include "storage/result.h"
#include "storage/value_unit.h"

namespace hanjadb {

// The blocks of size bytes of a dictionary file held whole in memory (a view or an image).
class ImageBlocks {
 public:
  ImageBlocks(const std::uint8_t* image, std::uint32_t size) : image_(image), size_(size) {}

  const std::uint8_t* Block(std::uint32_t offset, std::uint32_t bytes, std::uint8_t* /*scratch*/,
                            Result* why) const {
    if (!format::OnBlockGrid(offset) || offset > size_ || size_ - offset < bytes) {
      *why = Result::kDamaged;
      return nullptr;
    }
    return image_ + offset;
  }
  bool WalkTooLong(std::uint32_t hops, std::uint32_t blockBytes) const {
    return format::WalkLongerThanFile(hops, size_, blockBytes);
  }
  // Hints the cache lines of the bytes at offset that lie inside the image. A look-up in a file
  // that is not in the cache waits on memory for each line it reads; hinted together, the lines
  // of a bucket entry or of the next blocks of a chain come in one wait.
  void Ahead(std::uint32_t offset, std::uint32_t bytes) const {
#if defined(__GNUC__) || defined(__clang__)
    if (bytes == 0 || offset >= size_) return;
    const std::uint32_t end = size_ - offset < bytes ? size_ : offset + bytes;
    // By address: the last line lies in the image, far below the address space's top (its top
    // pages are never mapped), so the step past it cannot wrap. (GCC 12 at -O3 compiled a form
    // of this loop that counts its lines to nothing.) Where the target has no prefetch
    // instruction (the 32-bit Windows build is for any i686), the builtin compiles to nothing.
    constexpr std::uintptr_t kLine = 64;
    const auto first = reinterpret_cast<std::uintptr_t>(image_ + offset) & ~(kLine - 1);
    const auto last = reinterpret_cast<std::uintptr_t>(image_ + end - 1);
    for (std::uintptr_t line = first; line <= last; line += kLine) {
      __builtin_prefetch(reinterpret_cast<const void*>(line));
    }
#else
    (void)offset;
    (void)bytes;
#endif
  }
  const std::uint8_t* image() const { return image_; }

 private:
  const std::uint8_t* image_;
  std::uint32_t size_;
};

// What the walks know of the blocks before they read them (see CViewChecks): here nothing, so
// every bucket block is scanned in entry order and every record block is walked whole.
struct NothingChecked {
  bool Rising(std::uint32_t /*offset*/, const format::BucketBlockView& /*block*/) { return false; }
  int FindKeyGroup(std::uint32_t /*offset*/, const format::RecordBlockView& block,
                   const ValueUnit* key, int n) {
    return format::FindKeyGroup(block, key, n);
  }
};

// The record offset registered for hash in the bucket chain that starts at head: kOk with
// *record set; kAbsent when the chain does not register hash (or head is 0); kDamaged when a
// block lies off the grid or past the end, holds a count beyond the block, the links run longer
// than the file has blocks, or hash is registered with the offset 0; kIoError when a block could
// not be read. *record is 0 unless kOk. checks.Rising(offset, block) tells whether the sound
// block at offset is known to hold rising hashes (BucketBlockView::Rising), which is then
// searched instead of scanned: the answer is the same either way.
template <typename Source, typename Checks = NothingChecked>
Result FindInBucketChain(Source& source, std::uint32_t head, std::uint32_t hash,
                         std::uint32_t* record, Checks&& checks = Checks()) {
  *record = 0;
  if (head == 0) return Result::kAbsent;
  std::uint8_t scratch[format::kBucketBlockBytes];
  std::uint32_t offset = head;
  // Where a block that holds every hash of its bucket keeps hash (BucketBlockView::Find looks
  // there first): asked for with the block's count, not after it.
  const std::uint32_t entry = format::BucketBlockView::EntryOffset(
      std::min<std::uint32_t>(hash >> 8, format::kBucketEntries - 1));
  for (std::uint32_t hops = 1;; ++hops) {
    source.Ahead(offset + entry, 8);
    Result why = Result::kOk;
    const std::uint8_t* bytes = source.Block(offset, format::kBucketBlockBytes, scratch, &why);
    if (bytes == nullptr) return why;
    format::BucketBlockView block(bytes);
    if (!block.sound()) return Result::kDamaged;
    std::uint32_t i = block.Find(hash, checks.Rising(offset, block));
    if (i < block.count()) {
      *record = block.record(i);
      return *record != 0 ? Result::kOk : Result::kDamaged;
    }
    offset = block.next();
    if (offset == 0) return Result::kAbsent;
    if (source.WalkTooLong(hops, format::kBucketBlockBytes)) return Result::kDamaged;
  }
}

// How many blocks of a record chain a walk asks for ahead of reading them (Source::Ahead):
// a kibibyte, two to three times the average chain of the system word list.
inline constexpr std::uint32_t kAheadBlocks = 8;

// Walks the record chain that starts at first, in key mode (key non-null, n units: the blocks
// holding a group of key, from the first such block to the first such group whose continued flag
// is clear; blocks in between are passed over) or in all-blocks mode (every block). For each
// block kept it calls keeper.Keep(offset, bytes, group) (group: the key's group's header
// position, or format::kNoKeyGroup in all-blocks mode; bytes valid during the call only).
// keeper.Holds(offset) tells whether a block at offset was kept already: a link back to one
// would repeat its values.
//
// kOk when a block was kept and the walk reached its end (the chain's end, or the key's last
// group), kAbsent when it reached its end without keeping one. kDamaged when a block lies off the
// grid or past the end, breaks the rules of a record block, a link leads back to a kept block or
// the links run longer than the file has blocks; kIoError when a block could not be read. The
// blocks kept before the break stay kept. In key mode each block's group comes from
// checks.FindKeyGroup(offset, block, key, n), which answers as format::FindKeyGroup. *walked
// (when given) is set to the blocks read.
template <typename Source, typename Keeper, typename Checks = NothingChecked>
Result WalkRecordChain(Source& source, std::uint32_t first, const ValueUnit* key, int n,
                       Keeper& keeper, Checks&& checks = Checks(),
                       std::uint32_t* walked = nullptr) {
  std::uint8_t scratch[format::kRecordBlockBytes];
  bool kept = false;
  std::uint32_t offset = first;
  // A chain's blocks mostly lie in a row (as build and compact lay them out): the walk asks for
  // the block it reads and the next kAheadBlocks - 1 of the row at its head, then one more block
  // of the row at each step along it, or again kAheadBlocks from a block that is not the next one.
  source.Ahead(first, kAheadBlocks * format::kRecordBlockBytes);
  for (std::uint32_t hops = 1;; ++hops) {
    if (walked != nullptr) *walked = hops;
    Result why = Result::kOk;
    const std::uint8_t* bytes = source.Block(offset, format::kRecordBlockBytes, scratch, &why);
    if (bytes == nullptr) return why;
    format::RecordBlockView block(bytes);
    int group = format::kNoKeyGroup;
    if (key != nullptr) {
      group = checks.FindKeyGroup(offset, block, key, n);
    } else if (!format::RecordBlockSound(block)) {
      group = format::kUnsoundBlock;
    }
    if (group == format::kUnsoundBlock) return Result::kDamaged;
    bool keep = key == nullptr || group != format::kNoKeyGroup;
    bool last = keep && key != nullptr && !format::GroupContinued(block.unit(group));
    if (keep) {
      keeper.Keep(offset, bytes, group);
      kept = true;
    }
    std::uint32_t next = block.next();
    if (last || next == 0) break;
    if (source.WalkTooLong(hops, format::kRecordBlockBytes) || keeper.Holds(next)) {
      return Result::kDamaged;
    }
    if (next - offset == format::kRecordBlockBytes) {
      source.Ahead(next + (kAheadBlocks - 1) * format::kRecordBlockBytes,
                   format::kRecordBlockBytes);
    } else {
      source.Ahead(next, kAheadBlocks * format::kRecordBlockBytes);
    }
    offset = next;
  }
  return kept ? Result::kOk : Result::kAbsent;
}

// Walks the chain that starts at first whole for its index (CChainIndex::Builder): every block
// read and added in chain order. Whether the walk reached the chain's end with every block sound.
template <typename Source>
bool IndexChainBlocks(Source& source, std::uint32_t first, CChainIndex::Builder& builder) {
  std::uint8_t scratch[format::kRecordBlockBytes];
  std::uint32_t offset = first;
  for (std::uint32_t hops = 1;; ++hops) {
    Result why = Result::kOk;
    const std::uint8_t* bytes = source.Block(offset, format::kRecordBlockBytes, scratch, &why);
    if (bytes == nullptr || !builder.AddBlock(offset, bytes)) return false;
    std::uint32_t next = format::RecordBlockView(bytes).next();
    if (next == 0) return true;
    if (source.WalkTooLong(hops, format::kRecordBlockBytes)) return false;
    offset = next;
  }
}

// The key-mode walk of WalkRecordChain through an indexed chain: only the blocks the index names
// for key, in chain order, each checked as the walk from the head checks it (checks as
// WalkRecordChain's). False, with keeper holding what it kept so far, when a block turns out
// unreadable or unsound: the index no longer describes the file. Else true with *result as
// WalkRecordChain gives it for a sound chain.
template <typename Source, typename Keeper, typename Checks>
bool WalkIndexedGroups(Source& source, const CChainIndex::Chain& chain, const ValueUnit* key, int n,
                       Keeper& keeper, Checks& checks, Result* result) {
  std::uint8_t scratch[format::kRecordBlockBytes];
  bool kept = false;
  bool sound = true;
  chain.ForEachCandidate(key, n, [&](std::uint32_t offset) {
    Result why = Result::kOk;
    const std::uint8_t* bytes = source.Block(offset, format::kRecordBlockBytes, scratch, &why);
    int group = bytes != nullptr
                    ? checks.FindKeyGroup(offset, format::RecordBlockView(bytes), key, n)
                    : format::kUnsoundBlock;
    if (group == format::kUnsoundBlock) {
      sound = false;
      return false;
    }
    if (group == format::kNoKeyGroup) return true;  // another key of the same tag
    keeper.Keep(offset, bytes, group);
    kept = true;
    return format::GroupContinued(format::RecordBlockView(bytes).unit(group));
  });
  *result = kept ? Result::kOk : Result::kAbsent;
  return sound;
}

// The key-mode walk of every look-up, of the chain of key hash hash that starts at first:
// through index (may be null) where it holds that chain, else by WalkRecordChain, after which a
// long walk has the chain indexed for the next ones. Results as WalkRecordChain's. A walk through
// the index that meets a block unlike the index says drops the index and walks from the head
// (keeper.Reset() forgets what it kept before). checks as WalkRecordChain's.
template <typename Source, typename Keeper, typename Checks = NothingChecked>
Result WalkKeyGroups(Source& source, std::uint32_t hash, std::uint32_t first, const ValueUnit* key,
                     int n, Keeper& keeper, CChainIndex* index, Checks&& checks = Checks()) {
  if (index != nullptr) {
    const CChainIndex::Chain* chain = index->Find(hash);
    if (chain != nullptr && chain->first() == first) {
      Result r = Result::kAbsent;
      if (WalkIndexedGroups(source, *chain, key, n, keeper, checks, &r)) return r;
      index->Clear();
      keeper.Reset();
    }
  }
  std::uint32_t walked = 0;
  Result r = WalkRecordChain(source, first, key, n, keeper, checks, &walked);
  if (index != nullptr && index->Wants(hash, walked)) {
    CChainIndex::Builder builder(*index, hash, first);
    builder.Finish(IndexChainBlocks(source, first, builder));
  }
  return r;
}

}  // namespace hanjadb

#endif  // HANJADB_STORAGE_CHAIN_WALK_H_
