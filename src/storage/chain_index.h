// Which blocks of a long record chain hold each key: what lets a look-up in a big dictionary read
// one or two blocks of a chain of dozens instead of walking it from its head.

#ifndef HANJADB_STORAGE_CHAIN_INDEX_H_
#define HANJADB_STORAGE_CHAIN_INDEX_H_

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "storage/value_unit.h"

namespace hanjadb {

// The index of one open dictionary, built lazily: a key-mode walk that passes more than
// longWalk() blocks of a chain (walks of CRecordChain::Load and CInPlaceReader, chain_walk.h)
// has the whole chain read once and indexed, and later walks of that chain read only the blocks
// the index names for their key, in chain order. For every key the blocks it names are a
// superset of the blocks holding a group of the key (a 16-bit tag of the key is kept per group,
// so another key with the same tag adds a block, which the walk then passes over), so the walk
// answers exactly as the walk from the head does on the same bytes.
//
// Only sound chains are indexed: every block on the block grid, inside the file, readable and
// keeping the rules of a record block, and the links ending within 65,535 blocks. A chain that
// is not is remembered as such and walked from its head as before, which then tells why. A walk
// through the index that finds a block unreadable or unsound drops the whole index.
//
// The index knows nothing of changes to the file: the dictionary that owns it lets it answer
// and grow only in queries where the file is known to be as it was when the index was made (a
// fixed file, or a live one whose stamp was asked in the same query, see CLiveFile), and clears
// it whenever the file changed, was replaced or is edited by the dictionary itself.
//
// Memory: at most kBudgetBytes per dictionary (4 bytes per indexed group, 4 more per block of a
// chain whose blocks do not follow each other in the file, about 64 per chain); once a chain
// does not fit, the index stops growing until it is cleared, and the chains left out are walked
// as before. Queries change it, so it belongs to one thread at a time, as its dictionary does.
class CChainIndex {
 public:
  static constexpr std::size_t kBudgetBytes = std::size_t{32} << 20;
  static constexpr std::uint32_t kDefaultLongWalk = 8;     // blocks
  static constexpr std::uint32_t kNever = 0xFFFFFFFF;      // as a long walk: no index
  static constexpr std::uint32_t kMaxBlocks = 0xFFFF;      // per indexed chain

  // One indexed chain.
  class Chain {
   public:
    // Calls visit(offset) for every block that may hold a group of key (n units), in chain
    // order, each block once, until visit returns false.
    template <typename Visit>
    void ForEachCandidate(const ValueUnit* key, int n, Visit visit) const;

   private:
    friend class CChainIndex;
    std::uint32_t Offset(std::uint32_t block) const {
      return offsets.empty() ? first + block * kBlockBytes : offsets[block];
    }
    std::uint32_t first = 0;
    bool sound = false;                  // false: not indexed, walked from its head
    std::vector<std::uint32_t> entries;  // tag << 16 | block number, ascending
    std::vector<std::uint32_t> offsets;  // by block number; empty when block b lies at
                                         // first + 128 * b
  };

  // Collects one chain while it is walked whole (IndexChainBlocks in chain_walk.h), then hands it
  // to its index with Finish.
  class Builder {
   public:
    Builder(CChainIndex& index, std::uint32_t first) : index_(index) { chain_.first = first; }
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
  // walked; kNever: none).
  void SetLongWalk(std::uint32_t blocks) { longWalk_ = blocks; }
  std::uint32_t longWalk() const { return longWalk_; }

  // The memory the index may hold (kBudgetBytes unless a test asks for less).
  void SetBudget(std::size_t bytes) { budget_ = bytes; }

  // Whether the index may answer and grow in this query (see the class comment); it is trusted
  // until told otherwise.
  void Trust(bool trusted) { trusted_ = trusted; }

  // Forgets every chain (and whether long walks were seen).
  void Clear();

  // The indexed chain that starts at first, or null (not indexed, not sound, or not trusted).
  const Chain* Find(std::uint32_t first) const;

  // After a key-mode walk of the chain at first that passed blocks blocks: whether it should be
  // indexed now (trusted, long, neither known nor past the budget). Notes long walks either way.
  bool Wants(std::uint32_t first, std::uint32_t blocks);

  // Whether a walk longer than longWalk() was seen since the last Clear: the dictionary of a
  // live file then asks its stamp at every query, so that the index can be trusted.
  bool longWalksSeen() const { return longWalksSeen_; }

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
  static constexpr std::size_t kChainBytes = 64;  // a chain's own fields and its map node

  std::size_t ChainBytes(const Chain& chain) const {
    return kChainBytes + 4 * (chain.entries.capacity() + chain.offsets.capacity());
  }

  std::unordered_map<std::uint32_t, Chain> chains_;  // by first block
  std::size_t bytes_ = 0;
  std::size_t budget_ = kBudgetBytes;
  std::size_t indexed_ = 0;
  std::uint32_t longWalk_ = kDefaultLongWalk;
  bool trusted_ = true;
  bool full_ = false;  // a chain did not fit: no more are taken until Clear
  bool longWalksSeen_ = false;
};

template <typename Visit>
void CChainIndex::Chain::ForEachCandidate(const ValueUnit* key, int n, Visit visit) const {
  std::uint32_t tag = static_cast<std::uint32_t>(CChainIndex::Tag(key, n)) << 16;
  std::size_t lo = 0, hi = entries.size();
  while (lo < hi) {
    std::size_t mid = (lo + hi) / 2;
    if (entries[mid] < tag) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  std::uint32_t last = 0xFFFFFFFF;
  for (std::size_t i = lo; i < entries.size() && (entries[i] & 0xFFFF0000u) == tag; ++i) {
    std::uint32_t block = entries[i] & 0xFFFF;
    if (block == last) continue;  // two groups of one tag in a block: the block once
    last = block;
    if (!visit(Offset(block))) return;
  }
}

}  // namespace hanjadb

#endif  // HANJADB_STORAGE_CHAIN_INDEX_H_
