#include "storage/bucket_index.h"

#include "storage/bucket_block_codec.h"
#include "storage/chain_walk.h"
#include "storage/format.h"
#include "storage/table_codec.h"

namespace hanjadb {

CBucketIndex::~CBucketIndex() {
  delete[] block;
  FreeTable();
}

void CBucketIndex::FreeTable() {
  delete[] table;
  table = nullptr;
}

Result CBucketIndex::LoadTable(CBlockFile& f) {
  if (table == nullptr) table = new std::uint32_t[format::kBucketCount];
  if (Result r = ReloadTable(f); r != Result::kOk) {
    FreeTable();
    return r;
  }
  return Result::kOk;
}

Result CBucketIndex::ReloadTable(CBlockFile& f) {
  if (table == nullptr) return Result::kClosed;
  std::uint8_t bytes[format::kTableBytes];
  if (Result r = f.ReadAt(format::kTableOffset, bytes, format::kTableBytes); r != Result::kOk) {
    return r;
  }
  format::DecodeTable(bytes, table);
  return Result::kOk;
}

void CBucketIndex::ReleaseTable() {
  // Nothing is written: every head this object set reached the file in the transaction that set
  // it. Writing the table back here could only bring back heads that another process took away
  // since (a dictionary created anew in place, a transaction rolled back).
  tableDirty = 0;
  FreeTable();
}

Result CBucketIndex::FindChain(CBlockFile& f, std::uint32_t bucket, std::uint32_t hash,
                               std::uint32_t* record) {
  *record = 0;
  if (table == nullptr || bucket >= format::kBucketCount) return Result::kAbsent;
  return FindInBucketChain(f, table[bucket], hash, record);
}

std::uint32_t CBucketIndex::Find(CBlockFile& f, std::uint32_t bucket, std::uint32_t hash) {
  std::uint32_t record = 0;
  FindChain(f, bucket, hash, &record);
  return record;
}

Result CBucketIndex::ReadBlock(CBlockFile& f, std::uint32_t offset) {
  if (block == nullptr) block = new std::uint8_t[format::kBucketBlockBytes];
  Result why = Result::kOk;
  if (f.Block(offset, format::kBucketBlockBytes, block, &why) == nullptr) return why;
  return format::BucketBlockView(block).sound() ? Result::kOk : Result::kDamaged;
}

Result CBucketIndex::LoadLastBlockNoting(CBlockFile& f, std::uint32_t bucket, std::uint32_t hash,
                                         bool* registered) {
  *registered = false;
  if (table == nullptr || bucket >= format::kBucketCount) return Result::kClosed;
  blockOffset = table[bucket];
  if (blockOffset == 0) return Result::kAbsent;
  for (std::uint32_t hops = 1;; ++hops) {
    if (Result r = ReadBlock(f, blockOffset); r != Result::kOk) return r;
    format::BucketBlockView b(block);
    for (std::uint32_t i = 0; i < b.count() && !*registered; ++i) *registered = b.hash(i) == hash;
    if (b.next() == 0) return Result::kOk;
    if (f.WalkTooLong(hops, format::kBucketBlockBytes)) return Result::kDamaged;
    blockOffset = b.next();
  }
}

Result CBucketIndex::StoreBlock(CBlockFile& f, std::uint32_t bucket) {
  if (blockOffset != 0) return f.WriteAt(blockOffset, block, format::kBucketBlockBytes);
  std::uint32_t at = 0;
  if (Result r = f.Append(block, format::kBucketBlockBytes, &at); r != Result::kOk) return r;
  // The bucket's first block: its head goes into the file's table with it, so the entry survives
  // a host that never closes the dictionary.
  std::uint8_t head[4];
  format::EncodeHead(at, head);
  if (Result r = f.WriteAt(format::HeadOffset(bucket), head, 4); r != Result::kOk) return r;
  table[bucket] = at;
  tableDirty = 1;
  return Result::kOk;
}

void CBucketIndex::DropBlock() {
  delete[] block;
  block = nullptr;
  blockOffset = 0;
}

Result CBucketIndex::Insert(CBlockFile& f, std::uint32_t bucket, std::uint32_t hash,
                            std::uint32_t recordOffset) {
  bool registered = false;
  Result walked = LoadLastBlockNoting(f, bucket, hash, &registered);
  if (walked == Result::kAbsent) {
    // The bucket's first block.
    DropBlock();
    block = new std::uint8_t[format::kBucketBlockBytes]();
  } else if (walked != Result::kOk) {
    // A chain that cannot be read to its end: an entry put anywhere else could never be found.
    DropBlock();
    return walked;
  } else if (registered) {
    // The caller's look-up missed the hash (a block it could not read): a second entry would
    // lead to a chain that the look-up never reaches, so the new chain would be lost unseen.
    DropBlock();
    return Result::kRefused;
  }
  format::BucketBlockWriter last(block);
  Result r;
  if (last.count() >= format::kBucketEntries) {
    // The last block is full: append the new block first and link it second, so that no next
    // field ever points at or past the end of the file.
    std::uint8_t fresh[format::kBucketBlockBytes] = {};
    format::BucketBlockWriter(fresh).Append(hash, recordOffset);
    std::uint32_t at = 0;
    r = f.Append(fresh, format::kBucketBlockBytes, &at);
    if (r == Result::kOk) {
      last.SetNext(at);
      r = f.WriteAt(blockOffset, block, format::kBucketBlockBytes);
    }
  } else {
    last.Append(hash, recordOffset);
    r = StoreBlock(f, bucket);
  }
  DropBlock();
  return r;
}

}  // namespace hanjadb
