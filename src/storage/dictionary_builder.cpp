#include "storage/dictionary_builder.h"

#include <algorithm>
#include <array>

#include "platform/file_api.h"
#include "storage/bucket_block_codec.h"
#include "storage/dic_file.h"
#include "storage/format.h"
#include "storage/key_hash.h"
#include "storage/pair_rule.h"
#include "storage/record_block_codec.h"
#include "storage/table_codec.h"
#include "text/han_characters.h"
#include "text/initial_sound_rule.h"

namespace hanjadb {

namespace {

constexpr int kRoom = format::kRecordUsableUnits;  // data units a built block may use
constexpr int kSmallestGroup = 2;                  // an empty list of a one-unit key

// Hangul syllables, jamo and compatibility jamo.
bool IsHangul(char16_t u) {
  return (u >= 0xAC00 && u <= 0xD7A3) || (u >= 0x1100 && u <= 0x11FF) ||
         (u >= 0x3130 && u <= 0x318F);
}

int GroupUnits(int n, std::size_t count) { return 1 + n + static_cast<int>(count) * n; }

// FNV-1a over the units, for the string table.
std::size_t TextHash(std::u16string_view s) {
  std::uint64_t h = 0xCBF29CE484222325ull;
  for (char16_t u : s) h = (h ^ u) * 0x100000001B3ull;
  return static_cast<std::size_t>(h ^ (h >> 29));
}

// A pair as one non-zero number, and its hash for the pair set.
std::uint64_t PairCode(std::uint32_t key, std::uint32_t value) {
  return (static_cast<std::uint64_t>(key) << 32 | value) + 1;
}
std::size_t MixPair(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xFF51AFD7ED558CCDull;
  x ^= x >> 33;
  return static_cast<std::size_t>(x);
}

// The file offset of record block index of a file whose record blocks start at recordBase.
std::uint32_t RecordOffset(std::uint64_t recordBase, std::uint32_t index) {
  return static_cast<std::uint32_t>(recordBase + std::uint64_t{index} * format::kRecordBlockBytes);
}

}  // namespace

bool CDictionaryBuilder::Storable(std::u16string_view key, std::u16string_view value) {
  return CheckPair(key, value) == PairProblem::kNone;
}

std::uint32_t CDictionaryBuilder::Intern(std::u16string_view text) {
  if ((entries_.size() + 1) * 2 > slots_.size()) {
    // Keep the table at most half full: rehash every entry into a table twice the size.
    std::vector<std::uint32_t> bigger(std::max<std::size_t>(1024, slots_.size() * 2), 0);
    std::size_t mask = bigger.size() - 1;
    for (std::uint32_t id = 0; id < entries_.size(); ++id) {
      std::size_t i = TextHash(Text(entries_[id])) & mask;
      while (bigger[i] != 0) i = (i + 1) & mask;
      bigger[i] = id + 1;
    }
    slots_.swap(bigger);
  }
  std::size_t mask = slots_.size() - 1;
  std::size_t i = TextHash(text) & mask;
  while (slots_[i] != 0) {
    std::uint32_t id = slots_[i] - 1;
    if (Text(entries_[id]) == text) return id;
    i = (i + 1) & mask;
  }
  std::uint32_t id = static_cast<std::uint32_t>(entries_.size());
  Entry e;
  e.offset = static_cast<std::uint32_t>(units_.size());
  e.length = static_cast<std::uint32_t>(text.size());
  units_.append(text);
  entries_.push_back(e);
  slots_[i] = id + 1;
  return id;
}

void CDictionaryBuilder::Grow(std::vector<std::uint64_t>* table, std::size_t* used) {
  if ((*used + 1) * 2 <= table->size()) return;
  std::vector<std::uint64_t> bigger(std::max<std::size_t>(1024, table->size() * 2), 0);
  std::size_t mask = bigger.size() - 1;
  for (std::uint64_t pair : *table) {
    if (pair == 0) continue;
    std::size_t i = MixPair(pair) & mask;
    while (bigger[i] != 0) i = (i + 1) & mask;
    bigger[i] = pair;
  }
  table->swap(bigger);
}

bool CDictionaryBuilder::InList(std::uint32_t key, std::uint32_t value) const {
  const Entry& e = entries_[key];
  if (e.count <= kScanLimit) {
    for (std::uint32_t n = e.first; n != kNone; n = nodes_[n].next) {
      if (nodes_[n].value == value) return true;
    }
    return false;
  }
  std::uint64_t pair = PairCode(key, value);
  std::size_t mask = longPairs_.size() - 1;
  for (std::size_t i = MixPair(pair) & mask; longPairs_[i] != 0; i = (i + 1) & mask) {
    if (longPairs_[i] == pair) return true;
  }
  return false;
}

bool CDictionaryBuilder::AddKey(std::u16string_view key) {
  if (key.empty() || key.size() > static_cast<std::size_t>(kMaxKeyUnits)) return false;
  Entry& e = entries_[Intern(key)];
  if (!e.isKey) {
    e.isKey = true;
    ++keyCount_;
  }
  return true;
}

bool CDictionaryBuilder::Add(std::u16string_view key, std::u16string_view value) {
  return Put(key, value, false);
}

bool CDictionaryBuilder::Append(std::u16string_view key, std::u16string_view value) {
  return Put(key, value, true);
}

bool CDictionaryBuilder::Put(std::u16string_view key, std::u16string_view value, bool duplicates,
                             bool front) {
  if (!Storable(key, value)) return false;
  std::uint32_t k = Intern(key);
  std::uint32_t v = Intern(value);
  if (!duplicates && InList(k, v)) return true;
  Entry& e = entries_[k];
  if (!e.isKey) {
    e.isKey = true;
    ++keyCount_;
  }
  std::uint32_t node = static_cast<std::uint32_t>(nodes_.size());
  nodes_.push_back({v, kNone});
  if (e.last == kNone) {
    e.first = node;
    e.last = node;
  } else if (front) {
    nodes_[node].next = e.first;
    e.first = node;
  } else {
    nodes_[e.last].next = node;
    e.last = node;
  }
  ++e.count;
  ++valueCount_;
  // A list that outgrows scanning gets its pairs into the set; longer ones add each new pair.
  auto remember = [this](std::uint64_t pair) {
    Grow(&longPairs_, &longPairsUsed_);
    std::size_t mask = longPairs_.size() - 1;
    std::size_t i = MixPair(pair) & mask;
    while (longPairs_[i] != 0 && longPairs_[i] != pair) i = (i + 1) & mask;
    if (longPairs_[i] == 0) ++longPairsUsed_;
    longPairs_[i] = pair;
  };
  if (e.count == kScanLimit + 1) {
    for (std::uint32_t n = e.first; n != kNone; n = nodes_[n].next) {
      remember(PairCode(k, nodes_[n].value));
    }
  } else if (e.count > kScanLimit + 1) {
    remember(PairCode(k, v));
  }
  return true;
}

CDictionaryBuilder::ReadingOrder CDictionaryBuilder::OrderReadingsForWordStart() {
  ReadingOrder order;
  std::vector<std::uint32_t> keep;   // nodes of readings the rule leaves as they are
  std::vector<std::uint32_t> later;  // nodes of readings it changes
  // Entries added below are readings (Hangul keys): the loop does not reach them.
  const std::uint32_t count = static_cast<std::uint32_t>(entries_.size());
  for (std::uint32_t id = 0; id < count; ++id) {
    if (!entries_[id].isKey || entries_[id].count == 0) continue;
    std::u16string_view key = Text(entries_[id]);
    if (!text::HoldsHan(key) || text::HoldsHangul(key)) continue;
    keep.clear();
    later.clear();
    for (std::uint32_t n = entries_[id].first; n != kNone; n = nodes_[n].next) {
      std::u16string_view value = Text(entries_[nodes_[n].value]);
      bool changes = text::IsReading(value) && !text::FollowsInitialSoundRule(value);
      (changes ? later : keep).push_back(n);
    }
    if (later.empty()) continue;
    if (keep.empty()) {
      // Only readings the rule changes: the rule's form of the first one, first.
      std::u16string reading = text::ApplyInitialSoundRule(Text(entries_[nodes_[later[0]].value]));
      std::u16string keyText(key);  // Put may move the text
      if (Put(keyText, reading, false, true) && Put(reading, keyText, false)) ++order.added;
      continue;
    }
    keep.insert(keep.end(), later.begin(), later.end());
    bool same = true;
    std::uint32_t n = entries_[id].first;
    for (std::uint32_t k : keep) {
      same = same && n == k;
      n = nodes_[n].next;
    }
    if (same) continue;  // the readings that change come last already
    for (std::size_t i = 0; i + 1 < keep.size(); ++i) nodes_[keep[i]].next = keep[i + 1];
    nodes_[keep.back()].next = kNone;
    entries_[id].first = keep.front();
    entries_[id].last = keep.back();
    ++order.reordered;
  }
  return order;
}

// The record chains of every hash value and the bucket blocks that lead to them, as Build lays
// them out before it encodes the file.
//
// A look-up reads a chain from its head to the block of its key's last group, so the order of a
// chain's groups sets what look-ups cost: Hangul keys first (what input methods convert), each
// kind's smallest groups first (the most keys in the first blocks), and the lists too long for
// one group last, in blocks of their own.
class CDictionaryBuilder::Layout {
 public:
  explicit Layout(const CDictionaryBuilder& builder) : builder_(builder) {}
  Layout(const Layout&) = delete;
  Layout& operator=(const Layout&) = delete;

  // Lays out the record chain of every hash value that has keys, in hash order.
  void LayOutChains();

  // The file image of the layout; empty when the file would be longer than a dictionary file
  // may be.
  std::vector<std::uint8_t> Image() const;

 private:
  // One record block being laid out.
  struct Block {
    std::array<std::uint16_t, format::kRecordDataUnits> units{};
    int used = 0;
    std::uint32_t next = kNone;  // index of the next block of the chain, or kNone

    int room() const { return kRoom - used; }
  };

  // Every key, ordered by hash value (counting sort), each hash's keys in the order they came:
  // the keys of hash h are ids[start[h]] to ids[start[h + 1] - 1].
  struct KeysByHash {
    std::vector<std::uint32_t> start;
    std::vector<std::uint32_t> ids;
  };
  KeysByHash SortKeysByHash() const;

  // Appends the chain of the keys [keys, keys + count), all of one hash value.
  void LayOutChain(const std::uint32_t* keys, std::size_t count);

  // The data units of the whole group of key id.
  int Units(std::uint32_t id) const {
    const Entry& e = builder_.entries_[id];
    return GroupUnits(static_cast<int>(e.length), e.count);
  }

  // Fills the blocks of the chain that starts at block first with the groups of small_, block by
  // block, each group in small_'s order; where the next group does not fit, the rest of the
  // block goes to the largest later groups that fit it.
  void PackSmallGroups(std::size_t first);

  // The index into small_ of the largest unplaced group of at most room units, or small_.size()
  // when none fits.
  std::size_t Filler(int room);

  // Appends the whole group of small_[i] to the last block.
  void Place(std::size_t i);

  // Gives the list of key id, too long for one group, blocks of its own, one group each.
  void PutLongList(std::uint32_t id);

  // Appends to b the group of key id with count values of its list, from *node on (which then
  // stands behind them). Requires room for the group.
  void PutGroup(Block* b, std::uint32_t id, std::uint32_t* node, std::size_t count,
                bool continued) const;

  // Per bucket, its hash values that have a chain, in increasing order.
  using BucketHashes = std::array<std::vector<std::uint32_t>, format::kBucketCount>;
  BucketHashes Buckets() const;

  // Encodes the bucket table and the bucket blocks of buckets into image, whose record blocks
  // start at recordBase.
  void WriteBuckets(const BucketHashes& buckets, std::uint64_t recordBase,
                    std::vector<std::uint8_t>* image) const;

  // Encodes the record blocks into image from recordBase on.
  void WriteRecordBlocks(std::uint64_t recordBase, std::vector<std::uint8_t>* image) const;

  const CDictionaryBuilder& builder_;
  std::vector<Block> blocks_;  // the blocks of one chain are consecutive
  std::vector<std::uint32_t> chainFirst_ = std::vector<std::uint32_t>(kHashModulus, kNone);

  // The chain being laid out; kept from chain to chain so that their memory is reused.
  std::vector<std::uint32_t> small_;                        // keys whose list fits into one group
  std::vector<std::uint32_t> large_;                        // keys whose list does not
  std::array<std::vector<std::size_t>, kRoom + 1> bySize_;  // indices into small_, by units
  std::array<std::size_t, kRoom + 1> cursor_;               // first of bySize_[u] maybe unplaced
  std::vector<char> placed_;                                // by index into small_
};

std::vector<std::uint8_t> CDictionaryBuilder::Build() const {
  Layout layout(*this);
  layout.LayOutChains();
  return layout.Image();
}

CDictionaryBuilder::Layout::KeysByHash CDictionaryBuilder::Layout::SortKeysByHash() const {
  const std::vector<Entry>& entries = builder_.entries_;
  CKeyHash hasher;
  std::u16string keyText;
  std::vector<std::uint32_t> hashOf(entries.size(), 0);
  KeysByHash keys;
  keys.start.assign(kHashModulus + 1, 0);
  for (std::uint32_t id = 0; id < entries.size(); ++id) {
    if (!entries[id].isKey) continue;
    keyText.assign(builder_.Text(entries[id]));
    hashOf[id] = static_cast<std::uint32_t>(hasher.HashKey(keyText.c_str()));
    ++keys.start[hashOf[id] + 1];
  }
  for (int h = 0; h < kHashModulus; ++h) keys.start[h + 1] += keys.start[h];
  keys.ids.resize(keys.start[kHashModulus]);
  std::vector<std::uint32_t> fill(keys.start.begin(), keys.start.end() - 1);
  for (std::uint32_t id = 0; id < entries.size(); ++id) {
    if (entries[id].isKey) keys.ids[fill[hashOf[id]]++] = id;
  }
  return keys;
}

void CDictionaryBuilder::Layout::LayOutChains() {
  KeysByHash keys = SortKeysByHash();
  for (int h = 0; h < kHashModulus; ++h) {
    if (keys.start[h] == keys.start[h + 1]) continue;
    chainFirst_[h] = static_cast<std::uint32_t>(blocks_.size());
    LayOutChain(&keys.ids[keys.start[h]], keys.start[h + 1] - keys.start[h]);
  }
}

void CDictionaryBuilder::Layout::LayOutChain(const std::uint32_t* keys, std::size_t count) {
  std::size_t first = blocks_.size();
  small_.clear();
  large_.clear();
  for (std::size_t i = 0; i < count; ++i) {
    (Units(keys[i]) <= kRoom ? small_ : large_).push_back(keys[i]);
  }
  const CDictionaryBuilder& b = builder_;
  std::stable_sort(small_.begin(), small_.end(), [this, &b](std::uint32_t x, std::uint32_t y) {
    bool hx = IsHangul(b.units_[b.entries_[x].offset]);
    bool hy = IsHangul(b.units_[b.entries_[y].offset]);
    if (hx != hy) return hx;
    return Units(x) < Units(y);
  });
  PackSmallGroups(first);
  for (std::uint32_t id : large_) PutLongList(id);
  for (std::size_t i = first; i + 1 < blocks_.size(); ++i) {
    blocks_[i].next = static_cast<std::uint32_t>(i + 1);
  }
}

void CDictionaryBuilder::Layout::PackSmallGroups(std::size_t first) {
  for (auto& ids : bySize_) ids.clear();
  for (std::size_t i = 0; i < small_.size(); ++i) bySize_[Units(small_[i])].push_back(i);
  cursor_.fill(0);
  placed_.assign(small_.size(), 0);
  std::size_t next = 0;
  for (;;) {
    while (next < small_.size() && placed_[next]) ++next;
    if (next == small_.size()) return;
    bool open = blocks_.size() > first;  // the chain has a block to add to
    if (!open || blocks_.back().room() < Units(small_[next])) {
      std::size_t filler = Filler(open ? blocks_.back().room() : 0);
      if (filler != small_.size()) {
        Place(filler);
        continue;
      }
      blocks_.emplace_back();
    }
    Place(next);
  }
}

std::size_t CDictionaryBuilder::Layout::Filler(int room) {
  for (int units = std::min(room, kRoom); units >= kSmallestGroup; --units) {
    const std::vector<std::size_t>& ids = bySize_[units];
    std::size_t& c = cursor_[units];
    while (c < ids.size() && placed_[ids[c]]) ++c;
    if (c < ids.size()) return ids[c];
  }
  return small_.size();
}

void CDictionaryBuilder::Layout::Place(std::size_t i) {
  std::uint32_t id = small_[i];
  const Entry& e = builder_.entries_[id];
  std::uint32_t node = e.first;
  PutGroup(&blocks_.back(), id, &node, e.count, false);
  placed_[i] = 1;
}

void CDictionaryBuilder::Layout::PutLongList(std::uint32_t id) {
  const Entry& e = builder_.entries_[id];
  int n = static_cast<int>(e.length);
  std::size_t perGroup = std::min<std::size_t>(format::kCountMask, (kRoom - 1 - n) / n);
  std::uint32_t node = e.first;
  for (std::size_t from = 0; from < e.count; from += perGroup) {
    std::size_t count = std::min<std::size_t>(perGroup, e.count - from);
    blocks_.emplace_back();
    PutGroup(&blocks_.back(), id, &node, count, from + count < e.count);
  }
}

void CDictionaryBuilder::Layout::PutGroup(Block* b, std::uint32_t id, std::uint32_t* node,
                                          std::size_t count, bool continued) const {
  const Entry& e = builder_.entries_[id];
  b->units[b->used++] =
      format::GroupHeader(static_cast<int>(e.length), static_cast<int>(count), continued);
  for (char16_t u : builder_.Text(e)) b->units[b->used++] = u;
  for (std::size_t i = 0; i < count; ++i, *node = builder_.nodes_[*node].next) {
    const Entry& value = builder_.entries_[builder_.nodes_[*node].value];
    for (char16_t u : builder_.Text(value)) b->units[b->used++] = u;
  }
}

CDictionaryBuilder::Layout::BucketHashes CDictionaryBuilder::Layout::Buckets() const {
  CKeyHash hasher;
  BucketHashes buckets;
  for (int h = 0; h < kHashModulus; ++h) {
    if (chainFirst_[h] != kNone) buckets[hasher.ReverseBits(h, 8)].push_back(h);
  }
  return buckets;
}

std::vector<std::uint8_t> CDictionaryBuilder::Layout::Image() const {
  BucketHashes buckets = Buckets();
  std::uint64_t bucketBlocks = 0;
  for (const auto& hashes : buckets) {
    bucketBlocks += (hashes.size() + format::kBucketEntries - 1) / format::kBucketEntries;
  }
  std::uint64_t recordBase = format::kHeaderBytes + bucketBlocks * format::kBucketBlockBytes;
  std::uint64_t size = recordBase + blocks_.size() * format::kRecordBlockBytes;
  if (size > static_cast<std::uint64_t>(kMaxFileLength)) return {};

  std::vector<std::uint8_t> image(static_cast<std::size_t>(size), 0);
  format::EmptyDictionary(image.data());
  WriteBuckets(buckets, recordBase, &image);
  WriteRecordBlocks(recordBase, &image);
  return image;
}

void CDictionaryBuilder::Layout::WriteBuckets(const BucketHashes& buckets, std::uint64_t recordBase,
                                              std::vector<std::uint8_t>* image) const {
  std::uint32_t at = format::kHeaderBytes;
  for (int b = 0; b < format::kBucketCount; ++b) {
    const auto& hashes = buckets[b];
    if (hashes.empty()) continue;
    format::SetTableHead(image->data() + format::kTableOffset, static_cast<std::uint32_t>(b), at);
    for (std::size_t i = 0; i < hashes.size(); i += format::kBucketEntries) {
      std::size_t count = std::min<std::size_t>(format::kBucketEntries, hashes.size() - i);
      format::BucketBlockWriter block(&(*image)[at]);
      bool more = i + count < hashes.size();
      block.SetNext(more ? at + format::kBucketBlockBytes : 0);
      for (std::size_t j = 0; j < count; ++j) {
        block.Append(hashes[i + j], RecordOffset(recordBase, chainFirst_[hashes[i + j]]));
      }
      at += format::kBucketBlockBytes;
    }
  }
}

void CDictionaryBuilder::Layout::WriteRecordBlocks(std::uint64_t recordBase,
                                                   std::vector<std::uint8_t>* image) const {
  for (std::uint32_t i = 0; i < blocks_.size(); ++i) {
    const Block& b = blocks_[i];
    format::RecordBlockWriter block(&(*image)[RecordOffset(recordBase, i)]);
    block.SetNext(b.next == kNone ? 0 : RecordOffset(recordBase, b.next));
    block.SetUsed(b.used);
    for (int u = 0; u < b.used; ++u) block.SetUnit(u, b.units[u]);
  }
}

bool CDictionaryBuilder::WriteFile(const ValueUnit* path) const {
  std::string narrow;
  if (!platform::NarrowPath(path, &narrow)) return false;
  std::vector<std::uint8_t> image = Build();
  if (image.empty()) return false;
  platform::FileApi& api = platform::GetFileApi();
  int fd = api.Create(narrow.c_str());
  if (fd < 0) return false;
  bool ok = true;
  constexpr std::size_t kChunk = std::size_t{1} << 20;
  for (std::size_t done = 0; ok && done < image.size(); done += kChunk) {
    std::uint32_t count = static_cast<std::uint32_t>(std::min(kChunk, image.size() - done));
    ok = api.WriteAt(fd, static_cast<std::uint32_t>(done), image.data() + done, count) == count;
  }
  api.Close(fd);
  return ok;
}

}  // namespace hanjadb
