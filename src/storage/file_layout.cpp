/*
 * Lays out record chains and the bucket blocks that point to them. The constructor counts the
 * bucket blocks from the marked hash values, which fixes where record blocks begin. AddChain then
 * splits one hash's keys into single groups and longer lists, packs both into chain_, encodes the
 * blocks and notes the index of the chain's first one. WriteHead comes last, because it turns
 * those indexes into the file offsets held by the bucket entries.
 */
#include "storage/file_layout.h"

#include <algorithm>

#include "storage/block_file.h"
#include "storage/bucket_block_codec.h"
#include "storage/key_hash.h"
#include "storage/record_block_codec.h"
#include "storage/table_codec.h"

namespace hanjadb {

namespace {

constexpr int kSmallestGroup = 2;  // an empty list of a one-unit key

// Hangul syllables, jamo and compatibility jamo.
bool IsHangul(char16_t u) {
  return (u >= 0xAC00 && u <= 0xD7A3) || (u >= 0x1100 && u <= 0x11FF) ||
         (u >= 0x3130 && u <= 0x318F);
}

// Per bucket, its hash values that have a chain, in increasing order.
using BucketHashes = std::array<std::vector<std::uint32_t>, format::kBucketCount>;

BucketHashes Buckets(const std::vector<bool>& chains) {
  CKeyHash hasher;
  BucketHashes buckets;
  for (std::uint32_t h = 0; h < chains.size(); ++h) {
    if (chains[h]) buckets[hasher.ReverseBits(h, 8)].push_back(h);
  }
  return buckets;
}

}  // namespace

CFileLayout::CFileLayout(const std::vector<bool>& chains)
    : chainFirst_(kHashModulus, kNone), chains_(chains) {
  chains_.resize(kHashModulus, false);
  std::uint64_t bucketBlocks = 0;
  for (const auto& hashes : Buckets(chains_)) {
    // Rounds up to whole blocks: 127 hashes take one, 128 take two, an empty bucket none.
    bucketBlocks += (hashes.size() + format::kBucketEntries - 1) / format::kBucketEntries;
  }
  recordBase_ = format::kHeaderBytes + bucketBlocks * format::kBucketBlockBytes;
}

int CFileLayout::Units(const LayoutKey& k) {
  int n = static_cast<int>(k.text.size());
  return 1 + n + static_cast<int>(k.count) * n;
}

bool CFileLayout::AddChain(std::uint32_t hash, std::vector<LayoutKey>& keys,
                           std::vector<std::uint8_t>* out) {
  // The keys as they came, then Hangul first and smaller groups first: the order of keys that
  // tie stays theirs.
  std::sort(keys.begin(), keys.end(),
            [](const LayoutKey& x, const LayoutKey& y) { return x.order < y.order; });
  chain_.clear();
  small_.clear();
  large_.clear();
  // These pointers lead into keys, so keys must keep its order from here until the blocks are
  // encoded.
  for (const LayoutKey& k : keys) (Units(k) <= kRoom ? small_ : large_).push_back(&k);
  std::stable_sort(small_.begin(), small_.end(), [](const LayoutKey* x, const LayoutKey* y) {
    bool hx = IsHangul(x->text[0]);
    bool hy = IsHangul(y->text[0]);
    if (hx != hy) return hx;
    return Units(*x) < Units(*y);
  });
  PackSmallGroups();
  for (const LayoutKey* k : large_) PutLongList(*k);

  std::uint64_t end = size() + chain_.size() * format::kRecordBlockBytes;
  if (end > static_cast<std::uint64_t>(kMaxFileLength)) return false;
  chainFirst_[hash] = static_cast<std::uint32_t>(blocks_);
  std::size_t at = out->size();
  out->resize(at + chain_.size() * format::kRecordBlockBytes, 0);
  for (std::size_t i = 0; i < chain_.size(); ++i) {
    const Block& b = chain_[i];
    format::RecordBlockWriter block(out->data() + at + i * format::kRecordBlockBytes);
    // size() leaves this chain out until blocks_ grows below, so self is a file offset whatever
    // out already held.
    std::uint64_t self = size() + i * format::kRecordBlockBytes;
    block.SetNext(i + 1 < chain_.size()
                      ? static_cast<std::uint32_t>(self + format::kRecordBlockBytes)
                      : 0);
    block.SetUsed(b.used);
    for (int u = 0; u < b.used; ++u) block.SetUnit(u, b.units[u]);
  }
  blocks_ += chain_.size();
  return true;
}

// Groups of one kind ascend in size, so when the next one does not fit, no later one of its kind
// does either: a gap before a Hangul group is filled by non-Hangul ones. Every group here needs at
// most kRoom units, so a fresh block takes it and the loop ends.
void CFileLayout::PackSmallGroups() {
  for (auto& ids : bySize_) ids.clear();
  for (std::size_t i = 0; i < small_.size(); ++i) bySize_[Units(*small_[i])].push_back(i);
  cursor_.fill(0);
  placed_.assign(small_.size(), 0);
  std::size_t next = 0;
  for (;;) {
    while (next < small_.size() && placed_[next]) ++next;
    if (next == small_.size()) return;
    bool open = !chain_.empty();  // the chain has a block to add to
    if (!open || chain_.back().room() < Units(*small_[next])) {
      std::size_t filler = Filler(open ? chain_.back().room() : 0);
      if (filler != small_.size()) {
        Place(filler);
        continue;
      }
      chain_.emplace_back();
    }
    Place(next);
  }
}

// Tries sizes downward from room: with 10 units left and groups of 8 and 5 waiting, the 8 is
// taken. A placed group stays placed for the whole chain, so the cursors only move forward.
std::size_t CFileLayout::Filler(int room) {
  for (int units = std::min(room, kRoom); units >= kSmallestGroup; --units) {
    const std::vector<std::size_t>& ids = bySize_[units];
    std::size_t& c = cursor_[units];
    while (c < ids.size() && placed_[ids[c]]) ++c;
    if (c < ids.size()) return ids[c];
  }
  return small_.size();
}

void CFileLayout::Place(std::size_t i) {
  PutGroup(&chain_.back(), *small_[i], 0, small_[i]->count, false);
  placed_[i] = 1;
}

void CFileLayout::PutLongList(const LayoutKey& k) {
  std::size_t n = k.text.size();
  // Header and repeated key take 1 + n units of each block. For n = 2 that leaves 57, so 28 values
  // per group: a list of 30 becomes groups of 28 and 2, the first marked continued.
  std::size_t perGroup = std::min<std::size_t>(format::kCountMask, (kRoom - 1 - n) / n);
  for (std::size_t from = 0; from < k.count; from += perGroup) {
    std::size_t count = std::min<std::size_t>(perGroup, k.count - from);
    chain_.emplace_back();
    PutGroup(&chain_.back(), k, from, count, from + count < k.count);
  }
}

// Does not check the room: the caller must have 1 + n + count * n units free. With count 0, values
// is not read.
void CFileLayout::PutGroup(Block* b, const LayoutKey& k, std::size_t from, std::size_t count,
                           bool continued) {
  b->units[b->used++] = format::GroupHeader(static_cast<int>(k.text.size()),
                                            static_cast<int>(count), continued);
  for (char16_t u : k.text) b->units[b->used++] = u;
  for (std::size_t i = from; i < from + count; ++i) {
    for (char16_t u : k.values[i]) b->units[b->used++] = u;
  }
}

void CFileLayout::WriteHead(std::uint8_t* head) const {
  std::fill(head, head + recordBase_, 0);
  format::EmptyDictionary(head);
  // Advances over the same buckets the constructor counted, so the last bucket block ends at
  // recordBase_.
  std::uint32_t at = format::kHeaderBytes;
  BucketHashes buckets = Buckets(chains_);
  for (int b = 0; b < format::kBucketCount; ++b) {
    const auto& hashes = buckets[b];
    if (hashes.empty()) continue;
    format::SetTableHead(head + format::kTableOffset, static_cast<std::uint32_t>(b), at);
    // For 130 hashes the first block holds 127 and links 1024 bytes on; the second holds 3 and
    // ends the chain.
    for (std::size_t i = 0; i < hashes.size(); i += format::kBucketEntries) {
      std::size_t count = std::min<std::size_t>(format::kBucketEntries, hashes.size() - i);
      format::BucketBlockWriter block(head + at);
      bool more = i + count < hashes.size();
      block.SetNext(more ? at + format::kBucketBlockBytes : 0);
      for (std::size_t j = 0; j < count; ++j) {
        std::uint32_t h = hashes[i + j];
        std::uint64_t first = recordBase_ + std::uint64_t{chainFirst_[h]} * format::kRecordBlockBytes;
        block.Append(h, static_cast<std::uint32_t>(first));
      }
      at += format::kBucketBlockBytes;
    }
  }
}

}  // namespace hanjadb
