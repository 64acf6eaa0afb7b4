// Queries answered straight from the bytes of a read-only view or image of a dictionary file.

#ifndef HANJADB_STORAGE_IN_PLACE_READER_H_
#define HANJADB_STORAGE_IN_PLACE_READER_H_

#include <array>
#include <cstdint>
#include <vector>

#include "storage/result.h"
#include "storage/value_unit.h"

namespace hanjadb {

// Walks a key's chains where the blocks lie, with no copy of a block and no allocation (unless
// the key's list spans more than 16 blocks). The rules are those of the block-by-block readers,
// so that every file, damaged ones included, gives the same answers through either:
// CBucketIndex::FindChain for the bucket chain (a bucket head of 0 is read again from the file's
// table), CRecordBlock::Load and IsSound for each record block, CRecordChain::Load in key mode
// for the walk (it ends at the key's group without the continued flag, or at the chain's end; a
// link back to a kept block, a walk longer than the file has blocks, or a block that is off the
// grid, past the end or unsound ends it with kIoError, the groups kept before staying).
//
// Lives on the stack of one query; image must hold the whole file (size bytes) and stay unchanged
// while the object lives.
class CInPlaceReader {
 public:
  CInPlaceReader(const std::uint8_t* image, std::uint32_t size) : image_(image), size_(size) {}
  CInPlaceReader(const CInPlaceReader&) = delete;
  CInPlaceReader& operator=(const CInPlaceReader&) = delete;

  // The record offset registered for hash in bucket's chain, as CBucketIndex::FindChain tells it
  // (kOk, kAbsent, kIoError, kDamaged), with table the 256 heads in host order: a head of 0 is
  // read from the image's table and stored into table.
  Result FindChain(std::uint32_t* table, std::uint32_t bucket, std::uint32_t hash,
                   std::uint32_t* record) const;

  // Walks the chain that starts at first for key's groups (key of length units). kOk when one
  // was kept and the walk reached its end, kAbsent when it reached its end without one, kIoError
  // when it broke off (the groups kept before it stay).
  Result FindGroups(std::uint32_t first, const ValueUnit* key, int length);

  // Groups kept by the last FindGroups.
  std::size_t groups() const { return count_; }

  // The value units of the kept groups.
  int units() const { return units_; }

  // Copies the kept groups' values (units() of them) to out, followed by a zero unit.
  void CopyValues(ValueUnit* out) const;

 private:
  // A kept group: its block, where its values start there, and how many units they take (as
  // found by the walk: copying reads only those units, inside the block).
  struct Group {
    std::uint32_t block;
    int values;
    int units;
  };
  static constexpr std::size_t kInline = 16;

  // The record block at offset when it lies on the grid and inside the image; else null.
  const std::uint8_t* RecordBlock(std::uint32_t offset) const;
  bool Holds(std::uint32_t block) const;
  void Keep(const Group& group);
  const Group& At(std::size_t i) const { return i < kInline ? inline_[i] : more_[i - kInline]; }

  const std::uint8_t* image_;
  std::uint32_t size_;
  std::array<Group, kInline> inline_{};
  std::vector<Group> more_;
  std::size_t count_ = 0;
  int units_ = 0;
};

}  // namespace hanjadb

#endif  // HANJADB_STORAGE_IN_PLACE_READER_H_
