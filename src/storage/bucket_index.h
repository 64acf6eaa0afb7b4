// The bucket index of a dictionary file: the bucket table kept in memory while the dictionary is
// open, and the chains of 1024-byte bucket blocks that map a key's hash value to the offset of
// its record chain.

#ifndef HANJADB_STORAGE_BUCKET_INDEX_H_
#define HANJADB_STORAGE_BUCKET_INDEX_H_

#include <cstdint>

#include "storage/block_file.h"
#include "storage/result.h"

namespace hanjadb {

// Every call is handed the block file it works on: the dictionary's file for look-ups, its open
// transaction for edits.
class CBucketIndex {
 public:
  CBucketIndex() = default;
  CBucketIndex(const CBucketIndex&) = delete;
  CBucketIndex& operator=(const CBucketIndex&) = delete;

  // Frees the table and the block buffer; writes nothing.
  virtual ~CBucketIndex();

  // Table half. The table is 256 bucket heads held in host order; the file keeps them
  // little-endian at offset 62 (table_codec.h).

  // Reads the table from f: kOk, else the read's failure (the table is then freed).
  Result LoadTable(CBlockFile& f);

  // Reads the table of an open dictionary again from f (another writer may have given buckets
  // their first blocks, or a roll-back taken them away): kOk, else the read's failure (the table
  // stays as it was).
  Result ReloadTable(CBlockFile& f);

  // Frees the table. Writes nothing: every head set reached the file with its edit (Insert).
  void ReleaseTable();

  // Chains.

  // The record offset registered for hash in bucket's chain, as FindInBucketChain tells it
  // (chain_walk.h: kOk with *record set, kAbsent, kDamaged, kIoError). The heads are the table's
  // as last read; kAbsent when no table is loaded. Walks the chain in a buffer on the stack:
  // `block` is not used.
  Result FindChain(CBlockFile& f, std::uint32_t bucket, std::uint32_t hash,
                   std::uint32_t* record);

  // The offset FindChain finds, or 0.
  std::uint32_t Find(CBlockFile& f, std::uint32_t bucket, std::uint32_t hash);

  // Appends the entry (hash, recordOffset) to bucket's chain in f; a bucket's first block is
  // written into the table and, at once, into f's table. kOk; kRefused, writing nothing, when the
  // chain already registers hash (the caller's look-up could not read it); the walk's failure
  // when the chain cannot be read to its end; a write's or append's failure.
  Result Insert(CBlockFile& f, std::uint32_t bucket, std::uint32_t hash,
                std::uint32_t recordOffset);

  std::uint8_t* block = nullptr;   // one bucket block (1024 bytes) during Insert
  std::uint32_t blockOffset = 0;   // where block was read from; 0: new, not yet in the file
  std::uint32_t* table = nullptr;  // 256 heads while a table is loaded
  int tableDirty = 0;              // 1 when a head changed since the table was read

 private:
  // Buffers the last block of the bucket's chain, telling in *registered whether a block on the
  // way registers hash: kOk; kAbsent when the bucket has no chain; the walk's failure.
  Result LoadLastBlockNoting(CBlockFile& f, std::uint32_t bucket, std::uint32_t hash,
                             bool* registered);

  // Reads the bucket block at offset into the buffer (allocating it) and checks it.
  Result ReadBlock(CBlockFile& f, std::uint32_t offset);

  // Writes the buffered block back, or appends it as the bucket's first block and registers it.
  Result StoreBlock(CBlockFile& f, std::uint32_t bucket);

  void DropBlock();
  void FreeTable();
};

}  // namespace hanjadb

#endif  // HANJADB_STORAGE_BUCKET_INDEX_H_
