#include "storage/in_place_reader.h"

#include "storage/format.h"
#include "storage/record_block_codec.h"
#include "storage/table_codec.h"

namespace hanjadb {

Result CInPlaceReader::FindChain(std::uint32_t* table, std::uint32_t bucket, std::uint32_t hash,
                                 std::uint32_t* record) const {
  *record = 0;
  if (table == nullptr || bucket >= format::kBucketCount) return Result::kAbsent;
  if (table[bucket] == 0) {
    // The table was read from this image when the dictionary opened: the head lies inside it.
    table[bucket] = format::TableHead(blocks_.image() + format::kTableOffset, bucket);
  }
  ImageBlocks source = blocks_;
  return FindInBucketChain(source, table[bucket], hash, record);
}

bool CInPlaceReader::Holds(std::uint32_t block) const {
  for (std::size_t i = 0; i < count_; ++i) {
    if (At(i).block == block) return true;
  }
  return false;
}

void CInPlaceReader::Keep(std::uint32_t offset, const std::uint8_t* block, int group) {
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

Result CInPlaceReader::FindGroups(std::uint32_t first, const ValueUnit* key, int length) {
  count_ = 0;
  units_ = 0;
  more_.clear();
  return WalkRecordChain(blocks_, first, key, length, *this);
}

void CInPlaceReader::CopyValues(ValueUnit* out) const {
  for (std::size_t i = 0; i < count_; ++i) {
    const Group& g = At(i);
    format::RecordBlockView block(blocks_.image() + g.block);
    for (int u = 0; u < g.units; ++u) *out++ = block.unit(g.values + u);
  }
  *out = 0;
}

}  // namespace hanjadb
