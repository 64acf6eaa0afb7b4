// The record blocks of one record chain that one dictionary operation works on.

#ifndef HANJADB_STORAGE_RECORD_CHAIN_H_
#define HANJADB_STORAGE_RECORD_CHAIN_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "storage/block_file.h"
#include "storage/chain_index.h"
#include "storage/record_block.h"
#include "storage/result.h"
#include "storage/value_unit.h"

namespace hanjadb {

// A chain lives on the stack of one dictionary operation. It is loaded in key mode (only the
// blocks that hold a group of one key, from the first such block to the first such group whose
// continued flag is clear; each block's `current` is the key's group) or in all-blocks mode
// (every block, none with a current group). The chain's value list is the concatenation of the
// values of the kept blocks' current groups. Every operation ends with Release.
class CRecordChain {
 public:
  CRecordChain() = default;
  CRecordChain(const CRecordChain&) = delete;
  CRecordChain& operator=(const CRecordChain&) = delete;

  // Frees every block; writes nothing.
  virtual ~CRecordChain();

  // Loading and reading.

  // Loads the chain whose first block is at firstOffset of f: in key mode when key is non-null,
  // else in all-blocks mode, by the walk of every reader (WalkRecordChain in chain_walk.h, whose
  // results it returns: kOk, kAbsent, kDamaged, kIoError). Blocks held from before are freed
  // unwritten first; the blocks kept before a break stay loaded. A key-mode load of the chain
  // of key hash hash goes through index (may be null: the chain walked from its head) as
  // WalkKeyGroups does; index must describe f as it is.
  Result Load(CBlockFile* f, std::uint32_t firstOffset, const ValueUnit* key,
              CChainIndex* index = nullptr, std::uint32_t hash = 0);

  // Whether every group of every kept block has a key whose hash is hash: a chain holds the keys
  // of one hash only, so a key of another one is damage that an edit must not build on.
  bool KeysHashTo(std::uint32_t hash) const;

  // The number of units of the chain's value list; 0 when a kept block has no current group.
  int CountValueUnits() const;

  // Copies the value list and a terminating zero unit into buffer (room for capacity + 1 units)
  // or, when buffer is null, into a new array of the exact size that the caller frees with
  // delete[]. Returns the list, or null when a block has no current group, the capacity is too
  // small, or (allocating) the list has no units. An empty chain gives the empty list.
  ValueUnit* CollectValues(ValueUnit* buffer, int capacity) const;

  // With save == 1 writes every dirty kept block, then the tail, back in place (stopping the kept
  // blocks at the first failure); any other save writes nothing. Frees all blocks in every case.
  // kOk, or (save == 1) the first write's failure.
  Result Release(int save);

  // Editing. Changes stay in memory until Release(1), except a new block, which is appended to
  // the file at once, zero-filled.

  // Adds value to key's list: into the first kept block with room, else into a new block linked
  // behind the chain's last block (key mode also sets the continued flag of the last kept block's
  // group). kOk; kRefused for an empty chain or a pair no block takes; the failure of reading the
  // chain's end or of starting a block.
  Result AddPair(const ValueUnit* key, const ValueUnit* value);

  // Appends a new block holding the single pair to f, keeps it in the chain and stores its offset
  // in *at. Also starts a brand-new chain (on an empty chain object). kOk, kRefused (a pair no
  // block takes), or the append's failure.
  Result StartBlock(CBlockFile* f, const ValueUnit* key, const ValueUnit* value,
                    std::uint32_t* at);

  // The chain's last block, read behind block into *tailBlock: kOk, kAbsent when block is last,
  // or why a block behind it could not be read (kDamaged for a walk that runs in a cycle).
  Result LoadTailFrom(const CRecordBlock& block, std::unique_ptr<CRecordBlock>* tailBlock);

  // Overwrites the value list with length units of values, group by group, keeping every group's
  // size. Returns 0 when length differs from the present list length.
  int ReplaceValues(const ValueUnit* values, int length);

  // Removes the first occurrence of value, in chain order. Returns 1 when one was removed.
  int RemoveValue(const ValueUnit* value);

  // Key mode: cuts the key's group, header and values, out of every kept block, so that the key
  // has no group left in the chain. Returns 1 when every kept block gave up its group.
  int CutGroups(const ValueUnit* key);

  std::vector<std::unique_ptr<CRecordBlock>> blocks;  // kept blocks, then started blocks
  CBlockFile* file = nullptr;           // the block file the operation works on, not owned
  int keyMode = 0;                      // 1 after a Load given a key
  std::unique_ptr<CRecordBlock> tail;   // the chain's last block when AddPair relinks it

  // For WalkRecordChain: keeps a block (a copy of its bytes), tells whether one at offset was
  // kept, and forgets the kept blocks.
  void Keep(std::uint32_t offset, const std::uint8_t* bytes, int group);
  bool Holds(std::uint32_t offset) const;
  void Reset() { blocks.clear(); }
};

}  // namespace hanjadb

#endif  // HANJADB_STORAGE_RECORD_CHAIN_H_
