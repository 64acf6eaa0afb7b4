/*
 * Answers a look-up from the image in steps: FindChain turns a hash into a record offset,
 * FindGroups walks from that offset and keeps the matching groups' positions, and CopyValues
 * gathers their values. Each FindGroups call drops the groups of the one before, so values must be
 * copied first.
 */
#include "storage/in_place_reader.h"

#include "storage/format.h"
#include "storage/record_block_codec.h"
#include "storage/table_codec.h"

namespace hanjadb {

Result CInPlaceReader::FindChain(std::uint32_t* table, std::uint32_t bucket, std::uint32_t hash,
                                 std::uint32_t* record, CViewChecks& checks) const {
  *record = 0;
  if (table == nullptr || bucket >= format::kBucketCount) return Result::kAbsent;
  // A kept answer may also be that the hash has no chain, told by a record of 0.
  if (checks.KnownChain(hash, record)) return *record != 0 ? Result::kOk : Result::kAbsent;
  if (table[bucket] == 0) {
    // The table was read from this image when the dictionary opened: the head lies inside it.
    table[bucket] = format::TableHead(blocks_.image() + format::kTableOffset, bucket);
  }
  ImageBlocks source = blocks_;
  Result found = FindInBucketChain(source, table[bucket], hash, record, checks);
  checks.KeepChain(hash, found, *record);
  return found;
}

Result CInPlaceReader::FindGroups(std::uint32_t first, const ValueUnit* key, int length,
                                  CViewChecks& checks, CChainIndex* index, std::uint32_t hash) {
  Reset();
  return WalkKeyGroups(blocks_, hash, first, key, length, *this, index, checks);
}

Result CInPlaceReader::FindGroups(std::uint32_t first, const ValueUnit* key, int length,
                                  CViewChecks& checks) {
  Reset();
  return WalkRecordChain(blocks_, first, key, length, *this, checks);
}

// Needs space for units() + 1 units; with no groups kept, only the closing zero is written.
void CInPlaceReader::CopyValues(ValueUnit* out) const {
  for (std::size_t i = 0; i < count_; ++i) {
    const Group& g = At(i);
    format::RecordBlockView(blocks_.image() + g.block).CopyUnits(g.values, g.units, out);
    out += g.units;
  }
  *out = 0;
}

}  // namespace hanjadb
