#include "storage/in_place_reader.h"

#include "storage/coding.h"
#include "storage/format.h"

namespace hanjadb {

namespace {

ValueUnit UnitOf(const std::uint8_t* block, int position) {
  return static_cast<ValueUnit>(DecodeFixed16(block + format::kRecordDataStart + 2 * position));
}

constexpr int kUnsound = -2;

// One pass over a record block's groups: the header position of key's group, -1 when the block
// has none, or kUnsound when the block breaks the rules of CRecordBlock::IsSound (used above 60,
// a key length of 0, a group past the used area; a block that breaks them counts as unreadable,
// wherever the key's group lies).
int FindGroupIn(const std::uint8_t* block, const ValueUnit* key, int length) {
  int used = DecodeFixed16(block + 4);
  if (used > format::kRecordUsableUnits) return kUnsound;
  int found = -1;
  int p = 0;
  while (p < used) {
    std::uint16_t header = UnitOf(block, p);
    int n = format::GroupKeyLength(header);
    if (n == 0) return kUnsound;
    if (n == length && found < 0) {
      int i = 0;
      while (i < n && UnitOf(block, p + 1 + i) == key[i]) ++i;
      if (i == n) found = p;
    }
    p += 1 + n + format::GroupCount(header) * n;
    if (p > used) return kUnsound;
  }
  return found;
}

}  // namespace

Result CInPlaceReader::FindChain(std::uint32_t* table, std::uint32_t bucket, std::uint32_t hash,
                                 std::uint32_t* record) const {
  *record = 0;
  if (table == nullptr || bucket >= format::kBucketCount) return Result::kAbsent;
  if (table[bucket] == 0) {
    // The table was read from this image when the dictionary opened: the head lies inside it.
    table[bucket] = DecodeFixed32(image_ + format::kTableOffset + 4 * bucket);
    if (table[bucket] == 0) return Result::kAbsent;
  }
  std::uint32_t offset = table[bucket];
  for (std::uint32_t hops = 1;; ++hops) {
    if (!format::OnBlockGrid(offset) || offset > size_ ||
        size_ - offset < format::kBucketBlockBytes) {
      return Result::kIoError;
    }
    const std::uint8_t* block = image_ + offset;
    std::uint32_t count = DecodeFixed32(block);
    if (count > format::kBucketEntries) return Result::kIoError;
    const std::uint8_t* entry = block + format::kBucketEntriesStart;
    for (std::uint32_t i = 0; i < count; ++i, entry += 8) {
      if (DecodeFixed32(entry) == hash) {
        *record = DecodeFixed32(entry + 4);
        return *record != 0 ? Result::kOk : Result::kDamaged;
      }
    }
    offset = DecodeFixed32(block + 4);
    if (offset == 0) return Result::kAbsent;
    if (format::WalkLongerThanFile(hops, size_, format::kBucketBlockBytes)) return Result::kIoError;
  }
}

const std::uint8_t* CInPlaceReader::RecordBlock(std::uint32_t offset) const {
  if (!format::OnBlockGrid(offset) || offset > size_ ||
      size_ - offset < format::kRecordBlockBytes) {
    return nullptr;
  }
  return image_ + offset;
}

bool CInPlaceReader::Holds(std::uint32_t block) const {
  for (std::size_t i = 0; i < count_; ++i) {
    if (At(i).block == block) return true;
  }
  return false;
}

void CInPlaceReader::Keep(const Group& group) {
  if (count_ < kInline) {
    inline_[count_] = group;
  } else {
    more_.push_back(group);
  }
  ++count_;
  units_ += group.units;
}

Result CInPlaceReader::FindGroups(std::uint32_t first, const ValueUnit* key, int length) {
  count_ = 0;
  units_ = 0;
  more_.clear();
  std::uint32_t offset = first;
  const std::uint8_t* block = RecordBlock(offset);
  if (block == nullptr) return Result::kIoError;
  for (std::uint32_t hops = 1;; ++hops) {
    int at = FindGroupIn(block, key, length);
    if (at == kUnsound) return Result::kIoError;
    bool last = false;
    if (at >= 0) {
      std::uint16_t header = UnitOf(block, at);
      last = !format::GroupContinued(header);
      int n = format::GroupKeyLength(header);
      Keep({offset, at + 1 + n, format::GroupCount(header) * n});
    }
    std::uint32_t next = DecodeFixed32(block);
    if (last || next == 0) break;
    // A cycle of next links: a kept block must not be kept again (its values would repeat).
    if (format::WalkLongerThanFile(hops, size_, format::kRecordBlockBytes) || Holds(next)) {
      return Result::kIoError;
    }
    offset = next;
    block = RecordBlock(offset);
    if (block == nullptr) return Result::kIoError;
  }
  return count_ == 0 ? Result::kAbsent : Result::kOk;
}

void CInPlaceReader::CopyValues(ValueUnit* out) const {
  for (std::size_t i = 0; i < count_; ++i) {
    const Group& g = At(i);
    const std::uint8_t* block = image_ + g.block;
    for (int u = 0; u < g.units; ++u) *out++ = UnitOf(block, g.values + u);
  }
  *out = 0;
}

}  // namespace hanjadb
