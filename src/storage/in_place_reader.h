// Queries answered straight from the bytes of a read-only view or image of a dictionary file.

#ifndef HANJADB_STORAGE_IN_PLACE_READER_H_
#define HANJADB_STORAGE_IN_PLACE_READER_H_

#include <cstdint>
#include <vector>

#include "storage/chain_walk.h"
#include "storage/result.h"
#include "storage/value_unit.h"
#include "storage/view_checks.h"

namespace hanjadb {

// Walks a key's chains where the blocks lie, with no copy of a block and no allocation (unless
// the key's list spans more than 16 blocks), by the walks every reader uses (chain_walk.h), so
// that every file, damaged ones included, gives the same answers here as through reads.
//
// Lives on the stack of one query; image must hold the whole file (size bytes) and stay unchanged
// while the object lives.
class CInPlaceReader {
 public:
  CInPlaceReader(const std::uint8_t* image, std::uint32_t size) : blocks_(image, size) {}
  CInPlaceReader(const CInPlaceReader&) = delete;
  CInPlaceReader& operator=(const CInPlaceReader&) = delete;

  // The record offset registered for hash in bucket's chain, as FindInBucketChain tells it, with
  // table the 256 heads in host order: a head of 0 is read from the image's table and stored
  // into table. checks are what the caller keeps of this image's checks: a hash whose answer
  // they keep is answered without reading a bucket block, and a new answer is given to them.
  Result FindChain(std::uint32_t* table, std::uint32_t bucket, std::uint32_t hash,
                   std::uint32_t* record, CViewChecks& checks) const;

  // Walks the chain that starts at first for key's groups (key of length units), as
  // WalkRecordChain tells it (the groups kept before a break stay), through index (may be null)
  // as WalkKeyGroups does for the chain of key hash hash; index must describe the image.
  Result FindGroups(std::uint32_t first, const ValueUnit* key, int length, CViewChecks& checks,
                    CChainIndex* index, std::uint32_t hash);

  // The same without an index: the walk from the chain's head alone.
  Result FindGroups(std::uint32_t first, const ValueUnit* key, int length, CViewChecks& checks);

  // Groups kept by the last FindGroups.
  std::size_t groups() const { return count_; }

  // The value units of the kept groups.
  int units() const { return units_; }

  // Copies the kept groups' values (units() of them) to out, followed by a zero unit. out may be
  // where the key of the last FindGroups lies.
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

  const Group& At(std::size_t i) const { return i < kInline ? inline_[i] : more_[i - kInline]; }

 public:
  // For WalkRecordChain and WalkKeyGroups.
  void Keep(std::uint32_t offset, const std::uint8_t* block, int group) {
    format::RecordBlockView view(block);
    std::uint16_t header = view.unit(group);
    int n = format::GroupKeyLength(header);
    Group kept{offset, group + 1 + n, format::GroupCount(header) * n};
    if (count_ < kInline) {
      inline_[count_] = kept;
    } else {
      more_.push_back(kept);
    }
    ++count_;
    units_ += kept.units;
  }
  bool Holds(std::uint32_t block) const {
    for (std::size_t i = 0; i < count_; ++i) {
      if (At(i).block == block) return true;
    }
    return false;
  }
  void Reset() {
    count_ = 0;
    units_ = 0;
    more_.clear();
  }

 private:
  ImageBlocks blocks_;
  Group inline_[kInline];  // the first count_ are set
  std::vector<Group> more_;
  std::size_t count_ = 0;
  int units_ = 0;
};

}  // namespace hanjadb

#endif  // HANJADB_STORAGE_IN_PLACE_READER_H_
