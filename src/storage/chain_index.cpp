/*
 * Turns a walked chain into sorted tag entries and keeps one record per key hash within a byte
 * budget. After a walk, Wants decides whether to index; a Builder then takes the chain's blocks in
 * link order, and Finish enters the result, which Peek and Find serve until Clear.
 */
#include "storage/chain_index.h"

#include <algorithm>

#include "storage/format.h"
#include "storage/record_block_codec.h"

namespace hanjadb {

static_assert(format::kRecordBlockBytes == 128, "Chain::Offset steps by record blocks");

bool CChainIndex::Builder::AddBlock(std::uint32_t offset, const std::uint8_t* bytes) {
  if (blocks_ == kMaxBlocks) return false;
  std::uint32_t block = blocks_++;
  // Block 3 of a chain starting at 1024 must lie at 1408; one block elsewhere clears the flag for
  // good, so offsets are collected from the start.
  contiguous_ = contiguous_ && offset == chain_.first_ + block * kBlockBytes;
  chain_.offsets_.push_back(offset);
  format::RecordBlockView view(bytes);
  ValueUnit key[kMaxKeyUnits];
  format::GroupWalk g(view);
  while (g.Next()) {
    int n = g.keyLength();
    for (int i = 0; i < n; ++i) key[i] = view.unit(g.position() + 1 + i);
    // Tag 0x1234 in block 5 becomes 0x12340005, so sorting groups equal tags and keeps their
    // blocks in chain order.
    chain_.entries_.push_back(static_cast<std::uint32_t>(Tag(key, n)) << 16 | block);
  }
  overBudget_ = index_.bytes_ + need() > index_.budget_;
  return !g.unsound() && !overBudget_;
}

std::size_t CChainIndex::Builder::need() const {
  // Sixty groups in consecutive blocks need 64 + 4 * 60 = 304 bytes.
  return kChainBytes + 4 * (chain_.entries_.size() + (contiguous_ ? 0 : blocks_));
}

void CChainIndex::Builder::Finish(bool complete) {
  if (overBudget_) {
    index_.full_ = true;  // it does not fit: neither it nor any later one is taken
    return;
  }
  chain_.sound_ = complete;
  if (complete) {
    std::sort(chain_.entries_.begin(), chain_.entries_.end());
    chain_.entries_.shrink_to_fit();
    if (contiguous_) {
      std::vector<std::uint32_t>().swap(chain_.offsets_);
    } else {
      chain_.offsets_.shrink_to_fit();
    }
    ++index_.indexed_;
  } else {
    // The emptied chain is still entered, so Wants finds its hash and does not ask for it again.
    std::vector<std::uint32_t>().swap(chain_.entries_);
    std::vector<std::uint32_t>().swap(chain_.offsets_);
  }
  index_.Enter(hash_, std::move(chain_));
}

void CChainIndex::Enter(std::uint32_t hash, Chain chain) {
  // Counts capacities, hence the trimming in Finish. The hash must be new: emplace would keep the
  // old chain while bytes_ still grew.
  bytes_ += ChainBytes(chain);
  chains_.emplace(hash, std::move(chain));
}

void CChainIndex::Clear() {
  std::unordered_map<std::uint32_t, Chain>().swap(chains_);
  bytes_ = 0;
  indexed_ = 0;
  full_ = false;
}

const CChainIndex::Chain* CChainIndex::Peek(std::uint32_t hash) const {
  if (chains_.empty()) return nullptr;
  auto it = chains_.find(hash);
  return it != chains_.end() ? &it->second : nullptr;
}

const CChainIndex::Chain* CChainIndex::Find(std::uint32_t hash) const {
  if (!trusted_ || chains_.empty()) return nullptr;
  auto it = chains_.find(hash);
  return it != chains_.end() && it->second.sound_ ? &it->second : nullptr;
}

bool CChainIndex::Wants(std::uint32_t hash, std::uint32_t blocks) const {
  if (longWalk_ == kNever || blocks <= longWalk_) return false;
  return !full_ && bytes_ + kChainBytes <= budget_ && chains_.find(hash) == chains_.end();
}

void CChainIndex::NoteNoChain(std::uint32_t hash) {
  if (longWalk_ != 0 || full_ || chains_.find(hash) != chains_.end()) return;
  if (bytes_ + kChainBytes > budget_) {
    full_ = true;
    return;
  }
  Chain none;
  none.sound_ = true;  // first 0: no chain
  Enter(hash, std::move(none));
}

}  // namespace hanjadb
