// The bucket table at bytes 62 to 1085 of a dictionary file: 256 u32 heads, the file offset of
// each bucket's first bucket block (0: the bucket is empty).

#ifndef HANJADB_STORAGE_TABLE_CODEC_H_
#define HANJADB_STORAGE_TABLE_CODEC_H_

#include <cstdint>

#include "storage/coding.h"
#include "storage/format.h"

namespace hanjadb::format {

// The file offset of bucket's head.
inline constexpr std::uint32_t HeadOffset(std::uint32_t bucket) { return kTableOffset + 4 * bucket; }

// The head of bucket in the kTableBytes bytes of a table.
inline std::uint32_t TableHead(const std::uint8_t* table, std::uint32_t bucket) {
  return DecodeFixed32(table + 4 * bucket);
}
inline void SetTableHead(std::uint8_t* table, std::uint32_t bucket, std::uint32_t head) {
  EncodeFixed32(table + 4 * bucket, head);
}

// The kBucketCount heads of a table's bytes, in host order.
inline void DecodeTable(const std::uint8_t* table, std::uint32_t* heads) {
  for (std::uint32_t b = 0; b < kBucketCount; ++b) heads[b] = TableHead(table, b);
}

// The head bytes of one bucket (for a write of that head alone).
inline void EncodeHead(std::uint32_t head, std::uint8_t out[4]) { EncodeFixed32(out, head); }

}  // namespace hanjadb::format

#endif  // HANJADB_STORAGE_TABLE_CODEC_H_
