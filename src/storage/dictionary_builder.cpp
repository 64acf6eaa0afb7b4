/*
 * Builds a complete dictionary file image in memory from key and value pairs and writes it to
 * disk. Every string, whether key or value, is interned once and then handled by its id in
 * entries_, while a key's values form a linked list of node indexes in nodes_. Add and Append both
 * go through Put, which extends those lists. OrderReadingsForWordStart rearranges lists already
 * filled, so it belongs after the pairs are in and before Build. Build groups the keys by hash and
 * hands each group to CFileLayout, and WriteFile stores the result.
 */
#include "storage/dictionary_builder.h"

#include <algorithm>
#include <array>

#include "platform/file_api.h"
#include "storage/bucket_block_codec.h"
#include "storage/dic_file.h"
#include "storage/file_layout.h"
#include "storage/format.h"
#include "storage/key_hash.h"
#include "storage/pair_rule.h"
#include "storage/record_block_codec.h"
#include "storage/table_codec.h"
#include "text/han_characters.h"
#include "text/initial_sound_rule.h"

namespace hanjadb {

namespace {

// FNV-1a over the units, for the string table.
std::size_t TextHash(std::u16string_view s) {
  std::uint64_t h = 0xCBF29CE484222325ull;
  for (char16_t u : s) h = (h ^ u) * 0x100000001B3ull;
  // The tables index with the low bits only, so the high bits are folded down into them.
  return static_cast<std::size_t>(h ^ (h >> 29));
}

// A pair as one non-zero number, and its hash for the pair set.
std::uint64_t PairCode(std::uint32_t key, std::uint32_t value) {
  // The added 1 keeps the pair of ids (0, 0) apart from 0, which marks a free slot. Key 2 with
  // value 5 gives 0x200000006.
  return (static_cast<std::uint64_t>(key) << 32 | value) + 1;
}
// The key's id sits above bit 32 of a pair code, so without this mixing the mask would see little
// but the value's id, and one value under many keys would collide.
std::size_t MixPair(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xFF51AFD7ED558CCDull;
  x ^= x >> 33;
  return static_cast<std::size_t>(x);
}

}  // namespace

bool CDictionaryBuilder::Storable(std::u16string_view key, std::u16string_view value) {
  return CheckPair(key, value) == PairProblem::kNone;
}

// Returns the id of text, adding it when new. An addition can move both units_ and entries_, so
// views from Text and Entry references taken earlier must not be used after a call.
std::uint32_t CDictionaryBuilder::Intern(std::u16string_view text) {
  // With 1024 slots the 512th entry still fits (512 * 2 is not above 1024) and the next call
  // doubles the table. The free half guarantees that every probe meets a 0 and stops.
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
  // Slots hold id + 1, with 0 for free. Entries are never removed, so reaching a free slot proves
  // that text is new.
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

// Makes room for one more pair. The count in used stays as it is, because rehashing moves the same
// distinct pairs.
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

// Short lists are walked and longer ones are looked up in longPairs_. Put fills that set as soon
// as a list passes kScanLimit, so it is never empty when the second half runs.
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

// Registers a key even without values; a string known so far only as a value becomes a key here.
// Repeating a key returns true and counts nothing.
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

// Returns false only for a pair that Storable refuses. With duplicates off, a pair already present
// counts as success and leaves its list unchanged.
bool CDictionaryBuilder::Put(std::u16string_view key, std::u16string_view value, bool duplicates,
                             bool front) {
  if (!Storable(key, value)) return false;
  std::uint32_t k = Intern(key);
  std::uint32_t v = Intern(value);
  if (!duplicates && InList(k, v)) return true;
  // Taken only after both Intern calls, since either may reallocate entries_.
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
    // Append can bring a pair that the set already holds, which must not be counted again.
    if (longPairs_[i] == 0) ++longPairsUsed_;
    longPairs_[i] = pair;
  };
  // The new node is linked by now, so this walk stores its pair too.
  if (e.count == kScanLimit + 1) {
    for (std::uint32_t n = e.first; n != kNone; n = nodes_[n].next) {
      remember(PairCode(k, nodes_[n].value));
    }
  } else if (e.count > kScanLimit + 1) {
    remember(PairCode(k, v));
  }
  return true;
}

// Moves the readings that the initial sound rule changes behind the other values, keeping the
// order within both groups: with A and C changed by the rule, A, B, C becomes B, A, C.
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
      // The second Put stores the reverse pair, so the key can also be found from the new reading.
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
    // The new last node may have pointed to a node now ahead of it; without this the list would
    // loop.
    nodes_[keep.back()].next = kNone;
    entries_[id].first = keep.front();
    entries_[id].last = keep.back();
    ++order.reordered;
  }
  return order;
}

std::vector<std::uint8_t> CDictionaryBuilder::Build() const {
  // Every key by hash value (a counting sort), each hash's keys in the order they came.
  CKeyHash hasher;
  std::u16string keyText;
  std::vector<std::uint32_t> hashOf(entries_.size(), 0);
  // Counts go one place up, so that the running sum turns start[h] into the first position of hash
  // h: counts 2, 0, 3 give 0, 2, 2, 5.
  std::vector<std::uint32_t> start(kHashModulus + 1, 0);
  for (std::uint32_t id = 0; id < entries_.size(); ++id) {
    if (!entries_[id].isKey) continue;
    // Interned texts lie end to end without terminators, and HashKey gets a bare pointer, so the
    // key is copied to end in a zero.
    keyText.assign(Text(entries_[id]));
    hashOf[id] = static_cast<std::uint32_t>(hasher.HashKey(keyText.c_str()));
    ++start[hashOf[id] + 1];
  }
  for (int h = 0; h < kHashModulus; ++h) start[h + 1] += start[h];
  std::vector<std::uint32_t> ids(start[kHashModulus]);
  std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
  for (std::uint32_t id = 0; id < entries_.size(); ++id) {
    if (entries_[id].isKey) ids[fill[hashOf[id]]++] = id;
  }

  std::vector<bool> chains(kHashModulus, false);
  for (int h = 0; h < kHashModulus; ++h) chains[h] = start[h] != start[h + 1];
  CFileLayout layout(chains);
  std::vector<std::uint8_t> image(static_cast<std::size_t>(layout.recordBase()), 0);
  std::vector<LayoutKey> keys;
  std::vector<std::u16string_view> values;
  for (std::uint32_t h = 0; h < static_cast<std::uint32_t>(kHashModulus); ++h) {
    if (!chains[h]) continue;
    // The chain's values are all collected before the keys take pointers into this vector; a later
    // push_back could move it and leave them dangling.
    values.clear();
    for (std::uint32_t i = start[h]; i < start[h + 1]; ++i) {
      for (std::uint32_t n = entries_[ids[i]].first; n != kNone; n = nodes_[n].next) {
        values.push_back(Text(entries_[nodes_[n].value]));
      }
    }
    keys.clear();
    std::size_t at = 0;
    for (std::uint32_t i = start[h]; i < start[h + 1]; ++i) {
      const Entry& e = entries_[ids[i]];
      keys.push_back({Text(e), ids[i], values.data() + at, e.count});
      at += e.count;
    }
    if (!layout.AddChain(h, keys, &image)) return {};
  }
  layout.WriteHead(image.data());
  return image;
}

// The image is built before the file is created, so a bad path or a failed build leaves an
// existing file untouched.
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
    // A short write counts as a failure and ends the loop.
    ok = api.WriteAt(fd, static_cast<std::uint32_t>(done), image.data() + done, count) == count;
  }
  api.Close(fd);
  return ok;
}

}  // namespace hanjadb
