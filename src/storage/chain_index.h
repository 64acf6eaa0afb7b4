// Where each key of a dictionary lies: per key hash, the record chain that holds its keys and
// which of the chain's blocks hold each key. It lets a look-up in a big dictionary read one or
// two blocks of a chain of dozens instead of walking it from its head, and a look-up in a file
// read block by block skip the bucket block.

#ifndef HANJADB_STORAGE_CHAIN_INDEX_H_
#define HANJADB_STORAGE_CHAIN_INDEX_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "storage/value_unit.h"

namespace hanjadb {

// The index of one open dictionary, built lazily by its look-ups: a key-mode walk (CRecordChain
// ::Load, CInPlaceReader, through WalkKeyGroups of chain_walk.h) that passes more than
// longWalk() blocks has its chain read once more, whole, and indexed under its key hash; later
// look-ups of that hash take the chain's first block from the index instead of the bucket
// blocks and read only the blocks the index names for their key, in chain order. For every key
// those are a superset of the blocks holding a group of the key (a 16-bit tag of the key is kept
// per group, so another key of the same tag adds a block, which the walk then passes over): the
// look-up answers exactly as the walk from the head does on the same bytes. With a long walk of
// 0 (every chain walked is indexed) the index also keeps the hashes that have no chain.
//
// Only sound chains are indexed: every block on the block grid, inside the file, readable and
// keeping the rules of a record block, and the links ending within kMaxBlocks blocks. A chain
// that is not is remembered as such and walked from its head as before, which then tells why. A
// walk through the index that finds a block unreadable or unsound drops the whole index.
//
// The index knows nothing of changes to the file: the dictionary that owns it lets it name
// blocks only in queries where the file is known to be as it was when the index was made (a
// fixed file, or a live one whose stamp was asked in the same query, see CLiveFile), lets it
// rule a key out (Chain::RulesOut: no block to read) also within a live file's check interval,
// and clears it whenever the file changed, was replaced or is edited by the dictionary itself. (It may grow in
// any query: a chain it takes is read then, whole.)
//
// Memory: at most kBudgetBytes per dictionary (4 bytes per indexed group, 4 more per block of a
// chain whose blocks do not follow each other in the file, about 64 per hash); once a chain does
// not fit, the index stops growing until it is cleared, and the chains left out are walked as
// before. Queries change it, so it belongs to one thread at a time, as its dictionary does.
class CChainIndex {
 public:
  static constexpr std::size_t kBudgetBytes = std::size_t{32} << 20;
  static constexpr std::uint32_t kDefaultLongWalk = 8;     // blocks, of a fixed file read by reads
  static constexpr std::uint32_t kNever = 0xFFFFFFFF;      // as a long walk: no index
  static constexpr std::uint32_t kAutomatic = 0xFFFFFFFE;  // for OpenOptions: by the file
  static constexpr std::uint32_t kMaxBlocks = 0xFFFF;      // per indexed chain

  // One indexed key hash.
  class Chain {
   public:
    // The offset of the chain's first record block; 0 when the hash has no chain.
    std::uint32_t first() const { return first_; }

    // Calls visit(offset) for every block that may hold a group of key (n units), in chain
    // order, each block once, until visit returns false.
    template <typename Visit>
    void ForEachCandidate(const ValueUnit* key, int n, Visit visit) const;

    // Whether no block of the chain holds a group of key (n units): the hash has no chain, or
    // the chain was indexed and none of its groups has the key's tag.
    bool RulesOut(const ValueUnit* key, int n) const {
      if (!sound_) return false;
      if (first_ == 0) return true;
      std::uint32_t tag = static_cast<std::uint32_t>(CChainIndex::Tag(key, n)) << 16;
      auto it = std::lower_bound(entries_.begin(), entries_.end(), tag);
      return it == entries_.end() || (*it & 0xFFFF0000u) != tag;
    }

   private:
    friend class CChainIndex;
    std::uint32_t Offset(std::uint32_t block) const {
      return offsets_.empty() ? first_ + block * kBlockBytes : offsets_[block];
    }
    std::uint32_t first_ = 0;
    bool sound_ = false;                  // false: not indexed, walked from its head
    std::vector<std::uint32_t> entries_;  // tag << 16 | block number, ascending
    std::vector<std::uint32_t> offsets_;  // by block number; empty when block b lies at
                                          // first + 128 * b
  };

  // Collects one chain while it is walked whole (IndexChainBlocks in chain_walk.h), then hands it
  // to its index with Finish.
  class Builder {
   public:
    Builder(CChainIndex& index, std::uint32_t hash, std::uint32_t first)
        : index_(index), hash_(hash) {
      chain_.first_ = first;
    }
    Builder(const Builder&) = delete;
    Builder& operator=(const Builder&) = delete;

    // The next block of the chain (its kRecordBlockBytes bytes at offset): false when the block
    // breaks the rules of a record block, or the chain grows past what the index takes.
    bool AddBlock(std::uint32_t offset, const std::uint8_t* bytes);

    // Enters the chain: indexed when complete (its last block added), else remembered as one to
    // walk from its head; a chain that does not fit into the budget ends the index's growth.
    void Finish(bool complete);

   private:
    // The memory the chain needs so far.
    std::size_t need() const;

    CChainIndex& index_;
    std::uint32_t hash_;
    Chain chain_;
    std::uint32_t blocks_ = 0;
    bool contiguous_ = true;
    bool overBudget_ = false;
  };

  CChainIndex() = default;
  CChainIndex(const CChainIndex&) = delete;
  CChainIndex& operator=(const CChainIndex&) = delete;
  virtual ~CChainIndex() = default;

  // A key-mode walk that passes more than blocks blocks has its chain indexed (0: every chain
  // walked, and the hashes without one; kNever: none).
  void SetLongWalk(std::uint32_t blocks) { longWalk_ = blocks; }
  std::uint32_t longWalk() const { return longWalk_; }

  // The memory the index may hold (kBudgetBytes unless a test asks for less).
  void SetBudget(std::size_t bytes) { budget_ = bytes; }

  // Whether the index may answer in this query (see the class comment); trusted until told
  // otherwise.
  void Trust(bool trusted) { trusted_ = trusted; }

  // Forgets every hash.
  void Clear();

  // What the index holds for hash, trusted or not (null: nothing): a look-up that would use it
  // has the file's stamp asked first, unless the chain rules its key out and the file's last
  // check is recent enough to stand for it (CLiveFile::checkedRecently).
  const Chain* Peek(std::uint32_t hash) const;

  // The indexed chain of hash (one with first() 0: the hash has none), or null (not indexed,
  // not sound, or not trusted).
  const Chain* Find(std::uint32_t hash) const;

  // After a key-mode walk of hash's chain that passed blocks blocks: whether to index the chain
  // now (long, neither known nor past the budget).
  bool Wants(std::uint32_t hash, std::uint32_t blocks) const;

  // With a long walk of 0: keeps that hash has no chain (the bucket blocks said so).
  void NoteNoChain(std::uint32_t hash);

  // Indexed chains (sound ones), and the memory the index holds.
  std::size_t chains() const { return indexed_; }
  std::size_t bytes() const { return bytes_; }

  // The 16-bit tag of a key kept per group: a hash of its units unlike the format's (every key
  // of a chain has the same format hash).
  static std::uint16_t Tag(const ValueUnit* key, int n) {
    std::uint32_t h = 0x811C9DC5u ^ static_cast<std::uint32_t>(n);
    for (int i = 0; i < n; ++i) h = (h ^ key[i]) * 0x01000193u;
    return static_cast<std::uint16_t>((h >> 16) ^ h);
  }

 private:
  static constexpr std::uint32_t kBlockBytes = 128;
  static constexpr std::size_t kChainBytes = 64;  // a hash's own fields and its map node

  std::size_t ChainBytes(const Chain& chain) const {
    return kChainBytes + 4 * (chain.entries_.capacity() + chain.offsets_.capacity());
  }
  void Enter(std::uint32_t hash, Chain chain);

  std::unordered_map<std::uint32_t, Chain> chains_;  // by key hash
  std::size_t bytes_ = 0;
  std::size_t budget_ = kBudgetBytes;
  std::size_t indexed_ = 0;
  std::uint32_t longWalk_ = kDefaultLongWalk;
  bool trusted_ = true;
  bool full_ = false;  // a chain did not fit: no more are taken until Clear
};

template <typename Visit>
void CChainIndex::Chain::ForEachCandidate(const ValueUnit* key, int n, Visit visit) const {
  std::uint32_t tag = static_cast<std::uint32_t>(CChainIndex::Tag(key, n)) << 16;
  auto it = std::lower_bound(entries_.begin(), entries_.end(), tag);
  std::uint32_t last = 0xFFFFFFFF;
  for (; it != entries_.end() && (*it & 0xFFFF0000u) == tag; ++it) {
    std::uint32_t block = *it & 0xFFFF;
    if (block == last) continue;  // two groups of one tag in a block: the block once
    last = block;
    if (!visit(Offset(block))) return;
  }
}

}  // namespace hanjadb

#endif  // HANJADB_STORAGE_CHAIN_INDEX_H_
