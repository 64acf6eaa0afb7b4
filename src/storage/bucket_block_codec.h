// One 1024-byte bucket block: u32 count, u32 next (file offset of the bucket's next block, 0 at
// the end), then 127 entries of u32 hash, u32 record offset (the first record block of the
// hash's chain); entries beyond the count are zero. The entries may stand in any order; the
// builder writes each block's hashes rising.

#ifndef HANJADB_STORAGE_BUCKET_BLOCK_CODEC_H_
#define HANJADB_STORAGE_BUCKET_BLOCK_CODEC_H_

#include <cstdint>

#include "storage/coding.h"
#include "storage/format.h"

namespace hanjadb::format {

// The fields of the kBucketBlockBytes bytes at block.
class BucketBlockView {
 public:
  explicit BucketBlockView(const std::uint8_t* block) : block_(block) {}

  std::uint32_t count() const { return DecodeFixed32(block_); }
  std::uint32_t next() const { return DecodeFixed32(block_ + 4); }
  // Whether the count lies within the block (a count beyond it is damage).
  bool sound() const { return count() <= kBucketEntries; }
  std::uint32_t hash(std::uint32_t i) const { return DecodeFixed32(EntryAt(block_, i)); }
  std::uint32_t record(std::uint32_t i) const { return DecodeFixed32(EntryAt(block_, i) + 4); }

  // Whether the block is sound and its hashes rise strictly from entry to entry (so that no hash
  // is there twice and a search finds what a scan finds).
  bool Rising() const {
    if (!sound()) return false;
    for (std::uint32_t i = 1; i < count(); ++i) {
      if (hash(i - 1) >= hash(i)) return false;
    }
    return true;
  }

  // The index of the first entry holding hash, or count() when none does: a scan in entry order,
  // or, when the caller knows the block Rising, a search. Requires a sound block.
  std::uint32_t Find(std::uint32_t hash, bool rising) const {
    std::uint32_t n = count();
    if (!rising) {
      std::uint32_t i = 0;
      while (i < n && this->hash(i) != hash) ++i;
      return i;
    }
    // The hashes of one bucket share their low 8 bits (the bucket number is their reverse), so
    // in a block that holds every hash of its bucket, hash h is entry h >> 8: the search looks
    // there first.
    if (n == 0) return 0;
    std::uint32_t lo = 0;
    std::uint32_t hi = n;
    std::uint32_t probe = hash >> 8 < n ? hash >> 8 : n - 1;
    while (lo < hi) {
      std::uint32_t at = this->hash(probe);
      if (at == hash) return probe;
      if (at < hash) {
        lo = probe + 1;
      } else {
        hi = probe;
      }
      probe = lo + (hi - lo) / 2;
    }
    return n;
  }

  // The offset inside the block of entry i's hash field, and of the next field.
  static constexpr std::uint32_t EntryOffset(std::uint32_t i) { return kBucketEntriesStart + 8 * i; }
  static constexpr std::uint32_t kNextOffset = 4;

 protected:
  static const std::uint8_t* EntryAt(const std::uint8_t* b, std::uint32_t i) {
    return b + EntryOffset(i);
  }

 private:
  const std::uint8_t* block_;
};

// The same block, writable.
class BucketBlockWriter : public BucketBlockView {
 public:
  explicit BucketBlockWriter(std::uint8_t* block) : BucketBlockView(block), block_(block) {}

  void SetCount(std::uint32_t count) { EncodeFixed32(block_, count); }
  void SetNext(std::uint32_t next) { EncodeFixed32(block_ + kNextOffset, next); }
  void SetEntry(std::uint32_t i, std::uint32_t hash, std::uint32_t record) {
    EncodeFixed32(block_ + EntryOffset(i), hash);
    EncodeFixed32(block_ + EntryOffset(i) + 4, record);
  }
  // Adds (hash, record) behind the entries. Requires count() < kBucketEntries.
  void Append(std::uint32_t hash, std::uint32_t record) {
    std::uint32_t n = count();
    SetEntry(n, hash, record);
    SetCount(n + 1);
  }

 private:
  std::uint8_t* block_;
};

}  // namespace hanjadb::format

#endif  // HANJADB_STORAGE_BUCKET_BLOCK_CODEC_H_
