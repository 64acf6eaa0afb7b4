#include "storage/chain_index.h"

#include <algorithm>

#include "storage/format.h"
#include "storage/record_block_codec.h"

namespace hanjadb {

static_assert(format::kRecordBlockBytes == 128, "Chain::Offset steps by record blocks");

bool CChainIndex::Builder::AddBlock(std::uint32_t offset, const std::uint8_t* bytes) {
  if (blocks_ == kMaxBlocks) return false;
  std::uint32_t block = blocks_++;
  contiguous_ = contiguous_ && offset == chain_.first + block * kBlockBytes;
  chain_.offsets.push_back(offset);
  format::RecordBlockView view(bytes);
  ValueUnit key[kMaxKeyUnits];
  format::GroupWalk g(view);
  while (g.Next()) {
    int n = g.keyLength();
    for (int i = 0; i < n; ++i) key[i] = view.unit(g.position() + 1 + i);
    chain_.entries.push_back(static_cast<std::uint32_t>(Tag(key, n)) << 16 | block);
  }
  overBudget_ = index_.bytes_ + need() > index_.budget_;
  return !g.unsound() && !overBudget_;
}

std::size_t CChainIndex::Builder::need() const {
  return kChainBytes + 4 * (chain_.entries.size() + (contiguous_ ? 0 : blocks_));
}

void CChainIndex::Builder::Finish(bool complete) {
  if (overBudget_) {
    index_.full_ = true;  // it does not fit: neither it nor any later one is taken
    return;
  }
  chain_.sound = complete;
  if (complete) {
    std::sort(chain_.entries.begin(), chain_.entries.end());
    chain_.entries.shrink_to_fit();
    if (contiguous_) {
      std::vector<std::uint32_t>().swap(chain_.offsets);
    } else {
      chain_.offsets.shrink_to_fit();
    }
    ++index_.indexed_;
  } else {
    std::vector<std::uint32_t>().swap(chain_.entries);
    std::vector<std::uint32_t>().swap(chain_.offsets);
  }
  index_.bytes_ += index_.ChainBytes(chain_);
  std::uint32_t first = chain_.first;
  index_.chains_.emplace(first, std::move(chain_));
}

void CChainIndex::Clear() {
  std::unordered_map<std::uint32_t, Chain>().swap(chains_);
  bytes_ = 0;
  indexed_ = 0;
  full_ = false;
  longWalksSeen_ = false;
}

const CChainIndex::Chain* CChainIndex::Find(std::uint32_t first) const {
  if (!trusted_ || chains_.empty()) return nullptr;
  auto it = chains_.find(first);
  return it != chains_.end() && it->second.sound ? &it->second : nullptr;
}

bool CChainIndex::Wants(std::uint32_t first, std::uint32_t blocks) {
  if (longWalk_ == kNever || blocks <= longWalk_) return false;
  longWalksSeen_ = true;
  return trusted_ && !full_ && bytes_ + kChainBytes <= budget_ &&
         chains_.find(first) == chains_.end();
}

}  // namespace hanjadb
