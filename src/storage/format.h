// Layout constants of the dictionary file format.
//
//   bytes 0..61      signature: 31 UTF-16LE units
//   bytes 62..1085   bucket table: 256 u32 offsets of each bucket's first bucket block (0: empty)
//   bytes 1086..     bucket blocks (1024 bytes) and record blocks (128 bytes), in append order
//
// Bucket block: u32 count, u32 next, 127 entries of (u32 hash, u32 record offset).
// Record block: u32 next, u16 used, 61 data units holding groups packed from unit 0; a group is a
// u16 header (bits 0-5 count, 6-9 key length n, 10 continued), the n key units, count * n value
// units. At most 60 data units are ever used. All integers are little-endian.

#ifndef HANJADB_STORAGE_FORMAT_H_
#define HANJADB_STORAGE_FORMAT_H_

#include <cstdint>

#include "storage/value_unit.h"

namespace hanjadb::format {

inline constexpr std::uint32_t kSignatureBytes = 62;
inline constexpr int kSignatureUnits = 31;
inline constexpr std::uint32_t kTableOffset = 62;
inline constexpr int kBucketCount = 256;
inline constexpr std::uint32_t kTableBytes = 1024;
inline constexpr std::uint32_t kHeaderBytes = kTableOffset + kTableBytes;  // 1086

inline constexpr std::uint32_t kBucketBlockBytes = 1024;
inline constexpr std::uint32_t kBucketEntries = 127;
inline constexpr std::uint32_t kBucketEntriesStart = 8;

inline constexpr std::uint32_t kRecordBlockBytes = 128;
inline constexpr std::uint32_t kRecordDataStart = 6;
inline constexpr int kRecordDataUnits = 61;
inline constexpr int kRecordUsableUnits = 60;

inline constexpr std::uint16_t kCountMask = 0x003F;
inline constexpr int kKeyLengthShift = 6;
inline constexpr std::uint16_t kKeyLengthMask = 0x000F;
inline constexpr std::uint16_t kContinuedFlag = 0x0400;

// The 31 units every dictionary file starts with.
extern const ValueUnit kSignature[kSignatureUnits];

// The first kHeaderBytes bytes of every dictionary, and the whole of an empty one: the signature
// and a table of empty buckets.
void EmptyDictionary(std::uint8_t out[kHeaderBytes]);

inline int GroupCount(std::uint16_t header) { return header & kCountMask; }
inline int GroupKeyLength(std::uint16_t header) {
  return (header >> kKeyLengthShift) & kKeyLengthMask;
}
inline bool GroupContinued(std::uint16_t header) { return (header & kContinuedFlag) != 0; }
// The header of a group of count values (0 to 63) under a key of keyLength units (1 to 15);
// continued when the key's list goes on in a later group.
inline std::uint16_t GroupHeader(int keyLength, int count, bool continued) {
  return static_cast<std::uint16_t>((count & kCountMask) |
                                    ((keyLength & kKeyLengthMask) << kKeyLengthShift) |
                                    (continued ? kContinuedFlag : 0));
}
// Whether offset is where a block may start: behind the header, on the 128-byte grid.
inline bool OnBlockGrid(std::uint32_t offset) {
  return offset >= kHeaderBytes && (offset - kHeaderBytes) % kRecordBlockBytes == 0;
}
// How many zero bytes put a file of length end back on the block grid: what an append that
// stopped part-way left of a block at the end is filled up to a whole one (0 for a header shorter
// than 1086 bytes, or a file on the grid).
inline std::uint32_t GridFill(std::int64_t end) {
  if (end < static_cast<std::int64_t>(kHeaderBytes)) return 0;
  auto partial = static_cast<std::uint32_t>((end - kHeaderBytes) % kRecordBlockBytes);
  return partial == 0 ? 0 : kRecordBlockBytes - partial;
}
// Walks along linked blocks: a walk of up to kShortWalk links is never too long, so that short
// walks need not know the file's length; a longer one is too long (the links make a cycle) once it
// has followed more links than a file of fileBytes has blocks of blockBytes.
inline constexpr std::uint32_t kShortWalk = 64;
inline bool WalkLongerThanFile(std::uint32_t hops, std::uint32_t fileBytes,
                               std::uint32_t blockBytes) {
  return hops > kShortWalk && hops > fileBytes / blockBytes + 1;
}

// The header of a new group that holds one value.
inline std::uint16_t NewGroupHeader(int keyLength) { return GroupHeader(keyLength, 1, false); }

}  // namespace hanjadb::format

#endif  // HANJADB_STORAGE_FORMAT_H_
