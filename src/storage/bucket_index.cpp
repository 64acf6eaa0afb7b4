#include "storage/bucket_index.h"

#include <cstring>

#include "storage/coding.h"
#include "storage/format.h"

namespace hanjadb {

namespace {


std::uint32_t BlockCount(const std::uint8_t* b) { return DecodeFixed32(b); }
std::uint32_t BlockNext(const std::uint8_t* b) { return DecodeFixed32(b + 4); }
const std::uint8_t* Entry(const std::uint8_t* b, std::uint32_t i) {
  return b + format::kBucketEntriesStart + 8 * i;
}

// Reads the bucket block at offset into b; false when it cannot be read whole or its count is
// beyond the block.
bool ReadSoundBlock(CDicFile& file, std::uint32_t offset, std::uint8_t* b) {
  return format::OnBlockGrid(offset) &&
         file.ReadAt(offset, b, format::kBucketBlockBytes) == Result::kOk &&
         BlockCount(b) <= format::kBucketEntries;
}

void DecodeTable(const std::uint8_t* bytes, std::uint32_t* table) {
  for (int b = 0; b < format::kBucketCount; ++b) table[b] = DecodeFixed32(bytes + 4 * b);
}

}  // namespace

CBucketIndex::~CBucketIndex() { delete[] block; }

void CBucketIndex::FreeTable() {
  delete[] table;
  table = nullptr;
}

int CBucketIndex::LoadTable(CDicFile* f) {
  file = f;
  if (f == nullptr) return 0;
  if (table == nullptr) table = new std::uint32_t[format::kBucketCount];
  std::uint8_t bytes[format::kTableBytes];
  if (f->ReadAt(format::kTableOffset, bytes, format::kTableBytes) != Result::kOk) {
    FreeTable();
    return 0;
  }
  DecodeTable(bytes, table);
  return 1;
}

int CBucketIndex::CreateTable(CDicFile* f) {
  file = f;
  if (f == nullptr) return 0;
  if (table == nullptr) table = new std::uint32_t[format::kBucketCount];
  std::memset(table, 0, format::kTableBytes);
  std::uint8_t bytes[format::kTableBytes] = {};
  if (f->WriteAt(format::kTableOffset, bytes, format::kTableBytes) == 0) {
    FreeTable();
    return 0;
  }
  return 1;
}

int CBucketIndex::ReloadTable() {
  if (file == nullptr || table == nullptr) return 0;
  std::uint8_t bytes[format::kTableBytes];
  if (file->ReadAt(format::kTableOffset, bytes, format::kTableBytes) != Result::kOk) return 0;
  DecodeTable(bytes, table);
  return 1;
}

void CBucketIndex::ReleaseTable() {
  if (table == nullptr) return;
  // Nothing is written: every head this object set reached the file in the transaction that set
  // it. Writing the table back here could only bring back heads that another process took away
  // since (a dictionary created anew in place, a transaction rolled back).
  tableDirty = 0;
  FreeTable();
}

bool CBucketIndex::WalkTooLong(std::uint32_t hops) {
  return file->WalkTooLong(hops, format::kBucketBlockBytes);
}

int CBucketIndex::ReadBlock(std::uint32_t offset) {
  if (block == nullptr) block = new std::uint8_t[format::kBucketBlockBytes];
  if (!ReadSoundBlock(*file, offset, block)) {
    delete[] block;
    block = nullptr;
    return 0;
  }
  return 1;
}

int CBucketIndex::LoadFirstBlock(std::uint32_t bucket) {
  if (bucket >= format::kBucketCount || table == nullptr || file == nullptr) return 0;
  blockOffset = table[bucket];
  if (blockOffset == 0) return 0;
  return ReadBlock(blockOffset);
}

int CBucketIndex::LoadLastBlockNoting(std::uint32_t bucket, std::uint32_t hash, bool* registered) {
  *registered = false;
  if (LoadFirstBlock(bucket) == 0) return 0;
  for (std::uint32_t hops = 1;; ++hops) {
    std::uint32_t count = BlockCount(block);
    for (std::uint32_t i = 0; i < count && !*registered; ++i) {
      *registered = DecodeFixed32(Entry(block, i)) == hash;
    }
    if (BlockNext(block) == 0) return 1;
    if (WalkTooLong(hops)) {
      DropBlock();
      return 0;
    }
    blockOffset = BlockNext(block);
    if (ReadBlock(blockOffset) == 0) return 0;
  }
}

int CBucketIndex::LinkNewBlock(std::uint32_t offset) {
  if (offset == 0 || block == nullptr || file == nullptr) return 0;
  EncodeFixed32(block + 4, offset);
  return file->WriteAt(blockOffset, block, format::kBucketBlockBytes);
}

int CBucketIndex::StoreBlock(std::uint32_t bucket) {
  if (block == nullptr || bucket >= format::kBucketCount || table == nullptr || file == nullptr) {
    return 0;
  }
  if (blockOffset != 0) return file->WriteAt(blockOffset, block, format::kBucketBlockBytes);
  int p = file->Append(block, format::kBucketBlockBytes);
  if (p == 0) return 0;
  if (table[bucket] == 0) {
    // The bucket's first block: its head goes into the file's table at once, so the entry
    // survives a host that never closes the dictionary.
    std::uint8_t head[4];
    EncodeFixed32(head, static_cast<std::uint32_t>(p));
    if (file->WriteAt(format::kTableOffset + 4 * bucket, head, 4) == 0) return 0;
    table[bucket] = static_cast<std::uint32_t>(p);
    tableDirty = 1;
  }
  return 1;
}

void CBucketIndex::DropBlock() {
  delete[] block;
  block = nullptr;
  blockOffset = 0;
}

std::uint32_t CBucketIndex::Find(std::uint32_t bucket, std::uint32_t hash) {
  std::uint32_t record = 0;
  FindChain(bucket, hash, &record);
  return record;
}

Result CBucketIndex::FindChain(std::uint32_t bucket, std::uint32_t hash, std::uint32_t* record) {
  *record = 0;
  if (file == nullptr) return Result::kAbsent;
  if (table == nullptr || bucket >= format::kBucketCount || table[bucket] == 0) {
    return Result::kAbsent;
  }
  // Every look-up walks here: one block on the stack, read once per link, no allocation.
  std::uint8_t walk[format::kBucketBlockBytes];
  if (!ReadSoundBlock(*file, table[bucket], walk)) return Result::kIoError;
  for (std::uint32_t hops = 1;; ++hops) {
    std::uint32_t count = BlockCount(walk);
    for (std::uint32_t i = 0; i < count; ++i) {
      if (DecodeFixed32(Entry(walk, i)) == hash) {
        *record = DecodeFixed32(Entry(walk, i) + 4);
        return *record != 0 ? Result::kOk : Result::kDamaged;
      }
    }
    std::uint32_t next = BlockNext(walk);
    if (next == 0) return Result::kAbsent;
    if (WalkTooLong(hops) || !ReadSoundBlock(*file, next, walk)) return Result::kIoError;
  }
}

int CBucketIndex::Insert(std::uint32_t bucket, std::uint32_t hash, std::uint32_t recordOffset) {
  if (file == nullptr) return 0;
  bool registered = false;
  if (LoadLastBlockNoting(bucket, hash, &registered) == 0) {
    if (table != nullptr && bucket < format::kBucketCount && table[bucket] != 0) {
      // The bucket has a chain that cannot be read: an entry put anywhere else could never be
      // found through the index.
      DropBlock();
      return 0;
    }
    DropBlock();
    block = new std::uint8_t[format::kBucketBlockBytes]();
  } else if (registered) {
    // The caller's Find missed the hash (a block it could not read): a second entry would lead
    // to a chain that Find never reaches, so the new chain's value would be lost unseen.
    DropBlock();
    return 0;
  }
  int r;
  if (BlockCount(block) >= format::kBucketEntries) {
    // The last block is full: append the new block first and link it second, so that no next
    // field ever points at or past the end of the file.
    std::uint8_t fresh[format::kBucketBlockBytes] = {};
    EncodeFixed32(fresh, 1);
    EncodeFixed32(fresh + format::kBucketEntriesStart, hash);
    EncodeFixed32(fresh + format::kBucketEntriesStart + 4, recordOffset);
    int p = file->Append(fresh, format::kBucketBlockBytes);
    r = p == 0 ? 0 : LinkNewBlock(static_cast<std::uint32_t>(p));
  } else {
    std::uint32_t count = BlockCount(block);
    std::uint8_t* entry = block + format::kBucketEntriesStart + 8 * count;
    EncodeFixed32(entry, hash);
    EncodeFixed32(entry + 4, recordOffset);
    EncodeFixed32(block, count + 1);
    r = StoreBlock(bucket);
  }
  DropBlock();
  return r;
}

}  // namespace hanjadb
