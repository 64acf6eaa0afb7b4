// The bucket index of a dictionary file: the bucket table kept in memory while the dictionary is
// open, and the chains of 1024-byte bucket blocks that map a key's hash value to the offset of
// its record chain.

#ifndef HANJADB_STORAGE_BUCKET_INDEX_H_
#define HANJADB_STORAGE_BUCKET_INDEX_H_

#include <cstdint>

#include "storage/dic_file.h"
#include "storage/result.h"

namespace hanjadb {

class CBucketIndex {
 public:
  CBucketIndex() = default;
  CBucketIndex(const CBucketIndex&) = delete;
  CBucketIndex& operator=(const CBucketIndex&) = delete;

  // Frees the block buffer if one is held; neither frees the table nor writes anything.
  virtual ~CBucketIndex();

  // Table half. The table is 256 bucket heads held in host order; the file keeps them
  // little-endian at offset 62.

  // Remembers f and reads the table from it. Returns 1 on success; on failure frees the table.
  int LoadTable(CDicFile* f);

  // Remembers f, zeroes the table and writes it at offset 62. Returns 1 on success; on failure
  // frees the table.
  int CreateTable(CDicFile* f);

  // Rereads the table of an open dictionary from its file (another writer may have given buckets
  // their first blocks). Returns 1 on success; on failure the table stays as it was.
  int ReloadTable();

  // Frees the table. Writes nothing: every head set reached the file with its edit (Insert).
  void ReleaseTable();

  // Chains.

  // The record offset registered for hash in bucket's chain; 0 when there is none, no table is
  // loaded, or a block of the chain cannot be read or is damaged. The heads are the table's as
  // last read (LoadTable, ReloadTable): a dictionary that other processes edit reloads it when
  // the file changed. Walks the chain in a buffer of its own on the stack: `block` is not used.
  std::uint32_t Find(std::uint32_t bucket, std::uint32_t hash);

  // As Find, telling why no offset was found: kOk with *record set, kAbsent when the chain does
  // not register hash (or no table is loaded), kIoError when a block of the chain, or the
  // bucket's head, could not be read or is damaged; kDamaged when hash is registered with the
  // offset 0. *record is 0 unless kOk.
  Result FindChain(std::uint32_t bucket, std::uint32_t hash, std::uint32_t* record);

  // Appends the entry (hash, recordOffset) to bucket's chain and writes it to the file; a bucket's
  // first block is written into the table and, at once, into the file's table. Returns 1 on
  // success, 0 on failure. Fails without writing when the bucket's chain cannot be read, and when
  // the chain already registers hash (the caller's Find could not read it).
  int Insert(std::uint32_t bucket, std::uint32_t hash, std::uint32_t recordOffset);

  // Steps of Insert; each returns 1 on success, 0 on failure.
  int LoadFirstBlock(std::uint32_t bucket);  // buffers the bucket's first block
  int LinkNewBlock(std::uint32_t offset);    // sets the buffered block's next, writes it back
  int StoreBlock(std::uint32_t bucket);      // writes the buffered block back, or appends it
  void DropBlock();                          // frees the buffer, clears blockOffset

  CDicFile* file = nullptr;       // the owning dictionary's file, not owned
  std::uint8_t* block = nullptr;  // one bucket block (1024 bytes) during Insert
  std::uint32_t blockOffset = 0;  // where block was read from; 0: new, not yet in the file
  std::uint32_t* table = nullptr;  // 256 bucket heads while a table is loaded
  int tableDirty = 0;              // 1 when a head changed since the table was read

 private:
  // Reads the block at offset into the buffer (allocating it) and checks its count. On failure
  // frees the buffer.
  int ReadBlock(std::uint32_t offset);

  // Buffers the last block of the bucket's chain, telling in *registered whether a block on the
  // way registers hash. Returns 1 on success, 0 when the chain cannot be read to its end.
  int LoadLastBlockNoting(std::uint32_t bucket, std::uint32_t hash, bool* registered);

  // Whether a walk that has followed hops links has gone further than the file has blocks
  // (a cycle of next links). Asks the file's size only once a walk is long.
  bool WalkTooLong(std::uint32_t hops);

  void FreeTable();
};

}  // namespace hanjadb

#endif  // HANJADB_STORAGE_BUCKET_INDEX_H_
