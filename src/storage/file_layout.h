// The layout of a new dictionary file as the builders make it: the record chains laid out one
// hash value at a time, in hash order, each chain's blocks one behind the other, and the bucket
// blocks that lead to them. Shared by the builder in memory (CDictionaryBuilder) and the one that
// works in phases (CBulkBuilder), so that both write the same bytes for the same lists.

#ifndef HANJADB_STORAGE_FILE_LAYOUT_H_
#define HANJADB_STORAGE_FILE_LAYOUT_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "storage/format.h"

namespace hanjadb {

// One key of a chain to lay out: its text, its list, and its place among the keys of its kind
// and group size (smaller order first).
struct LayoutKey {
  std::u16string_view text;
  std::uint64_t order = 0;
  const std::u16string_view* values = nullptr;  // count values of the key's length, in order
  std::size_t count = 0;
};

// A look-up reads a chain from its head to the block of its key's last group, so the order of a
// chain's groups sets what look-ups cost: Hangul keys first (what input methods convert), each
// kind's smallest groups first (the most keys in the first blocks), and the lists too long for
// one group last, each in blocks of its own, one after the other. Every key's blocks therefore
// follow each other in the file: a list longer than one group takes consecutive blocks, and no
// other key's group lies between them.
//
// Memory: one chain's blocks at a time, and four bytes per hash value.
class CFileLayout {
 public:
  // chains[h] tells whether hash value h gets a chain (has a key); it fixes the bucket blocks,
  // and so where the record blocks start.
  explicit CFileLayout(const std::vector<bool>& chains);
  CFileLayout(const CFileLayout&) = delete;
  CFileLayout& operator=(const CFileLayout&) = delete;

  // Bytes before the first record block: signature, bucket table, bucket blocks.
  std::uint64_t recordBase() const { return recordBase_; }

  // The file's length with the chains laid out so far.
  std::uint64_t size() const { return recordBase_ + blocks_ * format::kRecordBlockBytes; }

  // Lays out the chain of hash, whose keys (at least one, all of that hash) are in keys
  // (reordered by the call), and appends its record blocks, encoded, to *out. Chains come in
  // increasing hash order, each hash marked in chains. False, appending nothing, when the file
  // would grow past the largest length a dictionary may have.
  bool AddChain(std::uint32_t hash, std::vector<LayoutKey>& keys, std::vector<std::uint8_t>* out);

  // Encodes the first recordBase() bytes of the file (signature, table, bucket blocks) into
  // head, once every chain is laid out.
  void WriteHead(std::uint8_t* head) const;

 private:
  static constexpr int kRoom = format::kRecordUsableUnits;  // data units a built block may use
  static constexpr std::uint32_t kNone = 0xFFFFFFFF;

  // One record block being laid out.
  struct Block {
    std::array<std::uint16_t, format::kRecordDataUnits> units{};
    int used = 0;
    int room() const { return kRoom - used; }
  };

  static int Units(const LayoutKey& k);

  // Fills the chain's blocks with the groups of small_, block by block, each group in small_'s
  // order; where the next group does not fit, the rest of the block goes to the largest later
  // groups that fit it.
  void PackSmallGroups();

  // The index into small_ of the largest unplaced group of at most room units, or small_.size()
  // when none fits.
  std::size_t Filler(int room);

  // Appends the whole group of small_[i] to the last block.
  void Place(std::size_t i);

  // Gives a list too long for one group blocks of its own, one group each.
  void PutLongList(const LayoutKey& k);

  // Appends to b the group of k with count values from values[from] on.
  static void PutGroup(Block* b, const LayoutKey& k, std::size_t from, std::size_t count,
                       bool continued);

  std::vector<std::uint32_t> chainFirst_;  // by hash: index of its first record block, or kNone
  std::vector<bool> chains_;
  std::uint64_t recordBase_ = 0;
  std::uint64_t blocks_ = 0;  // record blocks laid out so far

  // The chain being laid out; kept from chain to chain so that their memory is reused.
  std::vector<Block> chain_;
  std::vector<const LayoutKey*> small_;                     // keys whose list fits one group
  std::vector<const LayoutKey*> large_;                     // keys whose list does not
  std::array<std::vector<std::size_t>, kRoom + 1> bySize_;  // indices into small_, by units
  std::array<std::size_t, kRoom + 1> cursor_{};             // first of bySize_[u] maybe unplaced
  std::vector<char> placed_;                                // by index into small_
};

}  // namespace hanjadb

#endif  // HANJADB_STORAGE_FILE_LAYOUT_H_
