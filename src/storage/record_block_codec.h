// One 128-byte record block: u32 next (file offset of the chain's next record block, 0 at the
// end), u16 used, 61 data units of which at most 60 are used, holding groups packed from unit 0.
// A group is a u16 header (bits 0-5 count, 6-9 key length n, 10 continued: the key's list goes on
// in a later block of the chain), the n key units, then count * n value units.

#ifndef HANJADB_STORAGE_RECORD_BLOCK_CODEC_H_
#define HANJADB_STORAGE_RECORD_BLOCK_CODEC_H_

#include <cstdint>

#include "storage/coding.h"
#include "storage/format.h"
#include "storage/value_unit.h"

namespace hanjadb::format {

// The fields of the kRecordBlockBytes bytes at block. Positions count value units from the start
// of the data area.
class RecordBlockView {
 public:
  explicit RecordBlockView(const std::uint8_t* block) : block_(block) {}

  std::uint32_t next() const { return DecodeFixed32(block_); }
  int used() const { return DecodeFixed16(block_ + kUsedOffset); }
  ValueUnit unit(int position) const {
    return static_cast<ValueUnit>(DecodeFixed16(block_ + UnitOffset(position)));
  }
  // Copies the n units at position to out (host order).
  void CopyUnits(int position, int n, ValueUnit* out) const {
    DecodeFixed16Run(out, block_ + UnitOffset(position), static_cast<std::size_t>(n));
  }
  // Whether the n units at position equal the n units of s.
  bool UnitsEqual(int position, const ValueUnit* s, int n) const {
    for (int i = 0; i < n; ++i) {
      if (unit(position + i) != s[i]) return false;
    }
    return true;
  }

  static constexpr std::uint32_t kUsedOffset = 4;
  // The offset inside the block of data unit position.
  static constexpr std::uint32_t UnitOffset(int position) {
    return kRecordDataStart + 2 * static_cast<std::uint32_t>(position);
  }

 private:
  const std::uint8_t* block_;
};

// The same block, writable.
class RecordBlockWriter : public RecordBlockView {
 public:
  explicit RecordBlockWriter(std::uint8_t* block) : RecordBlockView(block), block_(block) {}

  void SetNext(std::uint32_t next) { EncodeFixed32(block_, next); }
  void SetUsed(int used) { EncodeFixed16(block_ + kUsedOffset, static_cast<std::uint16_t>(used)); }
  void SetUnit(int position, ValueUnit unit) { EncodeFixed16(block_ + UnitOffset(position), unit); }
  // The address of data unit position, for moving units in bulk.
  std::uint8_t* UnitAddress(int position) { return block_ + UnitOffset(position); }

 private:
  std::uint8_t* block_;
};

// The groups of a record block in order, as every reader walks them:
//
//   for (GroupWalk g(view); g.Next();) { ... g.position(), g.keyLength() ... }
//   if (g.unsound()) ...
//
// The walk ends at the used units' end, or at the first rule broken: used above 60, a key length
// of 0, a group past the used units. A block that breaks them counts as unreadable, wherever a
// key's group lies in it.
class GroupWalk {
 public:
  explicit GroupWalk(RecordBlockView block)
      : block_(block), used_(block.used()), unsound_(used_ > kRecordUsableUnits) {}

  // Moves to the next group. False at the end, or (with unsound()) at a broken rule.
  bool Next() {
    position_ += size_;
    if (unsound_ || position_ >= used_) return false;
    header_ = block_.unit(position_);
    int n = GroupKeyLength(header_);
    size_ = 1 + n + GroupCount(header_) * n;
    if (n == 0 || position_ + size_ > used_) {
      unsound_ = true;
      return false;
    }
    return true;
  }

  bool unsound() const { return unsound_; }
  int position() const { return position_; }  // of the group's header
  std::uint16_t header() const { return header_; }
  int keyLength() const { return GroupKeyLength(header_); }
  int count() const { return GroupCount(header_); }
  bool continued() const { return GroupContinued(header_); }
  int valuesAt() const { return position_ + 1 + keyLength(); }
  int valueUnits() const { return count() * keyLength(); }
  int size() const { return size_; }  // units of the whole group
  // Whether this group's key is the n units of key.
  bool KeyIs(const ValueUnit* key, int n) const {
    return keyLength() == n && block_.UnitsEqual(position_ + 1, key, n);
  }

 private:
  RecordBlockView block_;
  int used_;
  bool unsound_;
  int position_ = 0;  // of the present group's header (after Next)
  int size_ = 0;      // of the present group
  std::uint16_t header_ = 0;
};

// What FindKeyGroup found.
inline constexpr int kNoKeyGroup = -1;
inline constexpr int kUnsoundBlock = -2;

// The header position of the group of key (n units) in the block, kNoKeyGroup, or kUnsoundBlock
// when the block breaks the rules of GroupWalk (anywhere in it).
inline int FindKeyGroup(RecordBlockView block, const ValueUnit* key, int n) {
  int found = kNoKeyGroup;
  GroupWalk g(block);
  while (g.Next()) {
    if (found == kNoKeyGroup && g.KeyIs(key, n)) found = g.position();
  }
  return g.unsound() ? kUnsoundBlock : found;
}

// As FindKeyGroup, for a block known to keep the rules of GroupWalk: walks no further than the
// key's group.
inline int FindKeyGroupInSoundBlock(RecordBlockView block, const ValueUnit* key, int n) {
  int used = block.used();
  for (int position = 0; position < used;) {
    std::uint16_t header = block.unit(position);
    int length = GroupKeyLength(header);
    if (length == n && block.UnitsEqual(position + 1, key, n)) return position;
    position += 1 + length + GroupCount(header) * length;
  }
  return kNoKeyGroup;
}

// Whether the block keeps the rules of GroupWalk.
inline bool RecordBlockSound(RecordBlockView block) {
  GroupWalk g(block);
  while (g.Next()) {
  }
  return !g.unsound();
}

}  // namespace hanjadb::format

#endif  // HANJADB_STORAGE_RECORD_BLOCK_CODEC_H_
