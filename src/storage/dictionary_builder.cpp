#include "storage/dictionary_builder.h"

#include <algorithm>
#include <array>
#include <limits>

#include "platform/file_api.h"
#include "storage/coding.h"
#include "storage/format.h"
#include "storage/key_hash.h"

namespace hanjadb::storage {

namespace {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
constexpr int kRoom = format::kRecordUsableUnits;  // data units a built block may use
constexpr int kSmallestGroup = 2;                  // an empty list of a one-unit key

// One record block being laid out.
// Hangul syllables, jamo and compatibility jamo.
bool IsHangul(char16_t u) {
  return (u >= 0xAC00 && u <= 0xD7A3) || (u >= 0x1100 && u <= 0x11FF) ||
         (u >= 0x3130 && u <= 0x318F);
}

struct Block {
  std::array<std::uint16_t, format::kRecordDataUnits> units{};
  int used = 0;
  std::uint32_t next = kNone;  // index of the next block of the chain, or kNone

  int room() const { return kRoom - used; }
};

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

}  // namespace

bool CDictionaryBuilder::Storable(std::u16string_view key, std::u16string_view value) {
  return !key.empty() && key.size() <= static_cast<std::size_t>(kMaxKeyUnits) &&
         key.size() == value.size() && key != value;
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
    for (std::uint32_t n = e.first; n != kNoNode; n = nodes_[n].next) {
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

bool CDictionaryBuilder::Put(std::u16string_view key, std::u16string_view value, bool duplicates) {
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
  nodes_.push_back({v, kNoNode});
  if (e.last == kNoNode) {
    e.first = node;
  } else {
    nodes_[e.last].next = node;
  }
  e.last = node;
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
    for (std::uint32_t n = e.first; n != kNoNode; n = nodes_[n].next) {
      remember(PairCode(k, nodes_[n].value));
    }
  } else if (e.count > kScanLimit + 1) {
    remember(PairCode(k, v));
  }
  return true;
}

std::vector<std::uint8_t> CDictionaryBuilder::Build() const {
  CKeyHash hasher;
  // Appends to b the group of key e with count values of its list, from node on (which then
  // stands behind them). Requires room for the group.
  auto putGroup = [this](Block& b, const Entry& e, std::uint32_t* node, std::size_t count,
                         bool continued) {
    int n = static_cast<int>(e.length);
    b.units[b.used++] = static_cast<std::uint16_t>(
        (count & format::kCountMask) | ((n & format::kKeyLengthMask) << format::kKeyLengthShift) |
        (continued ? format::kContinuedFlag : 0));
    for (char16_t u : Text(e)) b.units[b.used++] = u;
    for (std::size_t i = 0; i < count; ++i, *node = nodes_[*node].next) {
      for (char16_t u : Text(entries_[nodes_[*node].value])) b.units[b.used++] = u;
    }
  };
  std::u16string keyText;

  // Keys ordered by hash value (counting sort), each hash's keys in the order they came.
  std::vector<std::uint32_t> hashOf(entries_.size(), 0);
  std::vector<std::uint32_t> start(kHashModulus + 1, 0);
  for (std::uint32_t id = 0; id < entries_.size(); ++id) {
    if (!entries_[id].isKey) continue;
    keyText.assign(Text(entries_[id]));
    hashOf[id] = static_cast<std::uint32_t>(hasher.HashKey(keyText.c_str()));
    ++start[hashOf[id] + 1];
  }
  for (int h = 0; h < kHashModulus; ++h) start[h + 1] += start[h];
  std::vector<std::uint32_t> byHash(start[kHashModulus]);
  {
    std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
    for (std::uint32_t id = 0; id < entries_.size(); ++id) {
      if (entries_[id].isKey) byHash[fill[hashOf[id]]++] = id;
    }
  }

  // Record chains: the blocks of one chain are consecutive in `blocks`. A look-up reads a chain
  // from its head to the block of its key's last group, so the order of a chain's groups sets
  // what look-ups cost: Hangul keys first (what input methods convert), each kind's smallest
  // groups first (the most keys in the first blocks), and the lists too long for one group last,
  // in blocks of their own.
  std::vector<Block> blocks;
  std::vector<std::uint32_t> chainFirst(kHashModulus, kNone);
  std::vector<std::uint32_t> small, large;
  std::array<std::vector<std::size_t>, kRoom + 1> bySize;  // indices into small, by group units
  std::array<std::size_t, kRoom + 1> cursor;               // first of bySize[u] maybe unplaced
  std::vector<char> placed;                                // by index into small
  for (int h = 0; h < kHashModulus; ++h) {
    if (start[h] == start[h + 1]) continue;
    std::size_t first = blocks.size();
    chainFirst[h] = static_cast<std::uint32_t>(first);
    small.clear();
    large.clear();
    for (std::uint32_t i = start[h]; i < start[h + 1]; ++i) {
      const Entry& e = entries_[byHash[i]];
      bool fits = GroupUnits(static_cast<int>(e.length), e.count) <= kRoom;
      (fits ? small : large).push_back(byHash[i]);
    }
    std::stable_sort(small.begin(), small.end(), [this](std::uint32_t a, std::uint32_t b) {
      const Entry& ea = entries_[a];
      const Entry& eb = entries_[b];
      bool ha = IsHangul(units_[ea.offset]), hb = IsHangul(units_[eb.offset]);
      if (ha != hb) return ha;
      return GroupUnits(static_cast<int>(ea.length), ea.count) <
             GroupUnits(static_cast<int>(eb.length), eb.count);
    });
    // Block by block, each group in that order; where the next group does not fit, the rest of
    // the block goes to the largest later groups that fit it.
    for (auto& ids : bySize) ids.clear();
    for (std::size_t i = 0; i < small.size(); ++i) {
      const Entry& e = entries_[small[i]];
      bySize[GroupUnits(static_cast<int>(e.length), e.count)].push_back(i);
    }
    cursor.fill(0);
    placed.assign(small.size(), 0);
    auto place = [&](std::size_t i) {
      const Entry& e = entries_[small[i]];
      std::uint32_t node = e.first;
      putGroup(blocks.back(), e, &node, e.count, false);
      placed[i] = 1;
    };
    std::size_t next = 0;
    for (;;) {
      while (next < small.size() && placed[next]) ++next;
      if (next == small.size()) break;
      const Entry& e = entries_[small[next]];
      if (blocks.size() == first ||
          blocks.back().room() < GroupUnits(static_cast<int>(e.length), e.count)) {
        std::size_t filler = small.size();
        for (int units = std::min(blocks.size() == first ? 0 : blocks.back().room(), kRoom);
             units >= kSmallestGroup && filler == small.size(); --units) {
          std::vector<std::size_t>& ids = bySize[units];
          while (cursor[units] < ids.size() && placed[ids[cursor[units]]]) ++cursor[units];
          if (cursor[units] < ids.size()) filler = ids[cursor[units]];
        }
        if (filler != small.size()) {
          place(filler);
          continue;
        }
        blocks.emplace_back();
      }
      place(next);
    }
    // A list too long for one group takes blocks of its own, one group each, continued.
    for (std::uint32_t id : large) {
      const Entry& e = entries_[id];
      int n = static_cast<int>(e.length);
      std::size_t perGroup = std::min<std::size_t>(format::kCountMask, (kRoom - 1 - n) / n);
      std::uint32_t node = e.first;
      for (std::size_t from = 0; from < e.count; from += perGroup) {
        std::size_t count = std::min<std::size_t>(perGroup, e.count - from);
        blocks.emplace_back();
        putGroup(blocks.back(), e, &node, count, from + count < e.count);
      }
    }
    for (std::size_t b = first; b + 1 < blocks.size(); ++b) {
      blocks[b].next = static_cast<std::uint32_t>(b + 1);
    }
  }

  // Bucket blocks: each bucket's hashes in increasing order, 127 to a block.
  std::array<std::vector<std::uint32_t>, format::kBucketCount> buckets;
  for (int h = 0; h < kHashModulus; ++h) {
    if (chainFirst[h] != kNone) buckets[hasher.ReverseBits(h, 8)].push_back(h);
  }
  std::uint64_t bucketBlocks = 0;
  for (const auto& hashes : buckets) {
    bucketBlocks += (hashes.size() + format::kBucketEntries - 1) / format::kBucketEntries;
  }
  std::uint64_t recordBase = format::kHeaderBytes + bucketBlocks * format::kBucketBlockBytes;
  std::uint64_t size = recordBase + blocks.size() * format::kRecordBlockBytes;
  if (size > 0x7FFFFFFF) return {};
  auto recordOffset = [recordBase](std::uint32_t index) {
    return static_cast<std::uint32_t>(recordBase +
                                      std::uint64_t{index} * format::kRecordBlockBytes);
  };

  std::vector<std::uint8_t> image(static_cast<std::size_t>(size), 0);
  for (int i = 0; i < format::kSignatureUnits; ++i) {
    EncodeFixed16(&image[2 * i], format::kSignature[i]);
  }
  std::uint32_t at = format::kHeaderBytes;
  for (int b = 0; b < format::kBucketCount; ++b) {
    const auto& hashes = buckets[b];
    if (hashes.empty()) continue;
    EncodeFixed32(&image[format::kTableOffset + 4 * b], at);
    for (std::size_t i = 0; i < hashes.size(); i += format::kBucketEntries) {
      std::size_t count = std::min<std::size_t>(format::kBucketEntries, hashes.size() - i);
      std::uint8_t* block = &image[at];
      EncodeFixed32(block, static_cast<std::uint32_t>(count));
      bool more = i + count < hashes.size();
      EncodeFixed32(block + 4, more ? at + format::kBucketBlockBytes : 0);
      for (std::size_t j = 0; j < count; ++j) {
        std::uint8_t* entry = block + format::kBucketEntriesStart + 8 * j;
        EncodeFixed32(entry, hashes[i + j]);
        EncodeFixed32(entry + 4, recordOffset(chainFirst[hashes[i + j]]));
      }
      at += format::kBucketBlockBytes;
    }
  }
  for (std::uint32_t i = 0; i < blocks.size(); ++i) {
    std::uint8_t* block = &image[recordOffset(i)];
    EncodeFixed32(block, blocks[i].next == kNone ? 0 : recordOffset(blocks[i].next));
    EncodeFixed16(block + 4, static_cast<std::uint16_t>(blocks[i].used));
    for (int u = 0; u < blocks[i].used; ++u) {
      EncodeFixed16(block + format::kRecordDataStart + 2 * u, blocks[i].units[u]);
    }
  }
  return image;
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

}  // namespace hanjadb::storage
