#include "storage/bulk_builder.h"

#include <algorithm>
#include <unordered_set>

#include "storage/coding.h"
#include "storage/file_layout.h"
#include "storage/key_hash.h"
#include "text/han_characters.h"
#include "text/initial_sound_rule.h"

namespace hanjadb {

// A pair record, as the partitions keep it (little-endian):
//   byte 0      key length n (bits 0-3) and kind (bits 4-5): kForward (the key is the pair's
//               word), kBackward (its counterpart), or a reading the rule gives a Hanja key's
//               reading: kRule + 0 or + 1, the Hanja key's own kind of first appearance
//   bytes 1-4   the pair's number (for a rule reading: the Hanja key's first pair)
//   then        the key's n units, the value's n units
namespace {

constexpr int kForward = 0;
constexpr int kBackward = 1;
constexpr int kRule = 2;
constexpr std::size_t kRecordHead = 5;
// Keys that only the rule gives (readings no pair named) come after every other key, in the
// order of the Hanja keys that made them.
constexpr std::uint64_t kNewKeys = std::uint64_t{1} << 40;
constexpr std::size_t kScanLimit = 16;  // longer lists are made free of repeats with a set

std::size_t RecordBytes(std::size_t n) { return kRecordHead + 4 * n; }

std::uint32_t HashOf(std::u16string_view key) {
  ValueUnit text[kMaxKeyUnits + 1];
  std::copy(key.begin(), key.end(), text);
  text[key.size()] = 0;
  CKeyHash hasher;
  return static_cast<std::uint32_t>(hasher.HashKey(text));
}

std::size_t TextHash(std::u16string_view s) {
  std::uint64_t h = 0xCBF29CE484222325ull;
  for (char16_t u : s) h = (h ^ u) * 0x100000001B3ull;
  return static_cast<std::size_t>(h ^ (h >> 29));
}

bool IsHanjaKey(std::u16string_view key) { return text::HoldsHan(key) && !text::HoldsHangul(key); }

}  // namespace

// The keys of one batch of partitions and their lists, made from the batch's records as the
// builder in memory makes them.
class CBulkBuilder::Batch {
 public:
  Batch() = default;
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  // Reads the records of bytes. False when they are not whole records.
  bool Parse(const std::vector<std::uint8_t>& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
      if (bytes.size() - at < kRecordHead) return false;
      std::size_t n = bytes[at] & 0x0F;
      if (n == 0 || bytes.size() - at < RecordBytes(n)) return false;
      Record r;
      r.kind = static_cast<std::uint8_t>(bytes[at] >> 4);
      r.sequence = DecodeFixed32(&bytes[at + 1]);
      r.n = static_cast<std::uint8_t>(n);
      r.key = static_cast<std::uint32_t>(units_.size());
      for (std::size_t i = 0; i < 2 * n; ++i) {
        units_.push_back(static_cast<char16_t>(DecodeFixed16(&bytes[at + kRecordHead + 2 * i])));
      }
      records_.push_back(r);
      at += RecordBytes(n);
    }
    return true;
  }

  // Makes every key's list: its own pairs' counterparts, then the words of the pairs naming it,
  // then the rule's readings' keys, each value once. With wordStartOrder, the Hanja keys' lists
  // in the rule's order, counted in *reading.
  void MakeLists(bool wordStartOrder, CDictionaryBuilder::ReadingOrder* reading) {
    IndexKeys();
    for (std::uint32_t k = 0; k < keys_.size(); ++k) {
      MakeList(k);
      if (wordStartOrder && IsHanjaKey(Text(keys_[k]))) {
        std::u16string rule;
        switch (OrderForWordStart(k, &rule)) {
          case RuleChange::kNone:
            break;
          case RuleChange::kReordered:
            ++reading->reordered;
            break;
          case RuleChange::kReadingAdded:
            ++reading->added;
            break;
        }
      }
    }
    records_.clear();
    records_.shrink_to_fit();
    byKey_.clear();
    byKey_.shrink_to_fit();
  }

  // Calls add(reading, hanjaKey, appearance) for each Hanja key whose readings all break the
  // rule: the rule's form of its first reading gets the key at the end of its list.
  template <typename Add>
  void ForEachRuleReading(Add add) {
    IndexKeys();
    for (std::uint32_t k = 0; k < keys_.size(); ++k) {
      if (!IsHanjaKey(Text(keys_[k]))) continue;
      MakeList(k);
      std::u16string rule;
      if (OrderForWordStart(k, &rule) == RuleChange::kReadingAdded) {
        add(std::u16string_view(rule), Text(keys_[k]), keys_[k].order);
      }
    }
  }

  // The batch's keys of each hash value in [from, to), for the layout: calls chain(hash, keys)
  // in increasing hash order. Returns false when chain does.
  template <typename Chain>
  bool ForEachChain(std::uint32_t from, std::uint32_t to, Chain chain) {
    std::vector<std::uint32_t> start(to - from + 1, 0);
    for (const Key& k : keys_) ++start[k.hash - from + 1];
    for (std::size_t h = 0; h + 1 < start.size(); ++h) start[h + 1] += start[h];
    std::vector<std::uint32_t> ids(keys_.size());
    std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
    for (std::uint32_t k = 0; k < keys_.size(); ++k) ids[fill[keys_[k].hash - from]++] = k;
    std::vector<LayoutKey> layout;
    std::vector<std::u16string_view> values;
    for (std::uint32_t h = from; h < to; ++h) {
      std::uint32_t a = start[h - from], b = start[h - from + 1];
      if (a == b) continue;
      values.clear();
      for (std::uint32_t i = a; i < b; ++i) {
        const Key& k = keys_[ids[i]];
        for (std::uint32_t v = 0; v < k.count; ++v) {
          values.emplace_back(units_.data() + values_[k.first + v], k.n);
        }
      }
      layout.clear();
      std::size_t at = 0;
      for (std::uint32_t i = a; i < b; ++i) {
        const Key& k = keys_[ids[i]];
        layout.push_back({Text(k), k.order, values.data() + at, k.count});
        at += k.count;
      }
      if (!chain(h, layout)) return false;
    }
    return true;
  }

  std::size_t keys() const { return keys_.size(); }
  std::size_t values() const { return valueCount_; }

 private:
  struct Record {
    std::uint32_t key = 0;  // its units at units_[key], the value's behind them
    std::uint32_t sequence = 0;
    std::uint32_t id = 0;  // its key's
    std::uint8_t n = 0;
    std::uint8_t kind = 0;
    std::uint32_t value() const { return key + n; }
    std::uint64_t appearance() const { return 2 * std::uint64_t{sequence} + (kind & 1); }
  };
  struct Key {
    std::uint32_t text = 0;  // units_ offset
    std::uint8_t n = 0;
    std::uint32_t hash = 0;
    std::uint64_t order = 0;  // first appearance: where the builder in memory meets it first
    std::uint32_t first = 0;  // its list: values_[first, first + count)
    std::uint32_t count = 0;
    std::uint32_t records = 0;  // its records: byKey_[records, records + recordCount)
    std::uint32_t recordCount = 0;
  };
  enum class RuleChange { kNone, kReordered, kReadingAdded };

  std::u16string_view Text(const Key& k) const { return {units_.data() + k.text, k.n}; }
  std::u16string_view Units(std::uint32_t at, std::size_t n) const {
    return {units_.data() + at, n};
  }

  // Gives every record its key's id (keys numbered as first met) and every key its records in
  // the order they came.
  void IndexKeys() {
    std::size_t size = 1024;
    while (size < 2 * records_.size()) size <<= 1;
    std::vector<std::uint32_t> slots(size, 0);
    std::size_t mask = size - 1;
    for (Record& r : records_) {
      std::u16string_view key = Units(r.key, r.n);
      std::size_t i = TextHash(key) & mask;
      while (slots[i] != 0 && Text(keys_[slots[i] - 1]) != key) i = (i + 1) & mask;
      if (slots[i] == 0) {
        Key k;
        k.text = r.key;
        k.n = r.n;
        k.hash = HashOf(key);
        keys_.push_back(k);
        slots[i] = static_cast<std::uint32_t>(keys_.size());
      }
      r.id = slots[i] - 1;
      ++keys_[r.id].recordCount;
    }
    std::uint32_t at = 0;
    for (Key& k : keys_) {
      k.records = at;
      at += k.recordCount;
      k.recordCount = 0;
    }
    byKey_.resize(records_.size());
    for (std::uint32_t i = 0; i < records_.size(); ++i) {
      Key& k = keys_[records_[i].id];
      byKey_[k.records + k.recordCount++] = i;
    }
  }

  // Key k's list and its first appearance, from its records.
  void MakeList(std::uint32_t id) {
    Key& k = keys_[id];
    const std::uint32_t* recs = byKey_.data() + k.records;
    std::vector<std::uint32_t>& rule = scratch_;
    rule.clear();
    std::uint64_t first = ~std::uint64_t{0}, firstRule = ~std::uint64_t{0};
    for (std::uint32_t i = 0; i < k.recordCount; ++i) {
      const Record& r = records_[recs[i]];
      if (r.kind >= kRule) {
        rule.push_back(recs[i]);
        firstRule = std::min(firstRule, r.appearance());
      } else {
        first = std::min(first, r.appearance());
      }
    }
    k.order = first != ~std::uint64_t{0} ? first : kNewKeys + firstRule;
    // The rule's readings come in the order of their Hanja keys.
    std::sort(rule.begin(), rule.end(), [this](std::uint32_t a, std::uint32_t b) {
      return records_[a].appearance() < records_[b].appearance();
    });
    k.first = static_cast<std::uint32_t>(values_.size());
    k.count = 0;
    seen_.clear();
    auto take = [&](std::uint32_t value) {
      std::u16string_view v = Units(value, k.n);
      if (k.count < kScanLimit) {
        for (std::uint32_t j = 0; j < k.count; ++j) {
          if (Units(values_[k.first + j], k.n) == v) return;
        }
        if (k.count + 1 == kScanLimit) {
          for (std::uint32_t j = 0; j < k.count; ++j) seen_.insert(Units(values_[k.first + j], k.n));
          seen_.insert(v);
        }
      } else if (!seen_.insert(v).second) {
        return;
      }
      values_.push_back(value);
      ++k.count;
      ++valueCount_;
    };
    for (int kind : {kForward, kBackward}) {
      for (std::uint32_t i = 0; i < k.recordCount; ++i) {
        const Record& r = records_[recs[i]];
        if (r.kind == kind) take(r.value());
      }
    }
    for (std::uint32_t i : rule) take(records_[i].value());
  }

  // As CDictionaryBuilder::OrderReadingsForWordStart does to one Hanja key's list (the last one
  // made): the readings that keep the rule first, or, when none does, the rule's form of the
  // first reading in front (*reading: that form; the list gains it unless it holds it already).
  RuleChange OrderForWordStart(std::uint32_t id, std::u16string* reading) {
    Key& k = keys_[id];
    if (k.count == 0) return RuleChange::kNone;
    std::vector<std::uint32_t> keep, later;
    for (std::uint32_t j = 0; j < k.count; ++j) {
      std::u16string_view v = Units(values_[k.first + j], k.n);
      bool changes = text::IsReading(v) && !text::FollowsInitialSoundRule(v);
      (changes ? later : keep).push_back(values_[k.first + j]);
    }
    if (later.empty()) return RuleChange::kNone;
    if (keep.empty()) {
      *reading = text::ApplyInitialSoundRule(Units(later[0], k.n));
      if (!CDictionaryBuilder::Storable(Text(k), *reading)) return RuleChange::kNone;
      for (std::uint32_t j = 0; j < k.count; ++j) {
        if (Units(values_[k.first + j], k.n) == *reading) return RuleChange::kReadingAdded;
      }
      // In front: the list moves to the end of values_ with the new reading first.
      std::uint32_t at = static_cast<std::uint32_t>(units_.size());
      units_.append(*reading);
      std::uint32_t first = static_cast<std::uint32_t>(values_.size());
      values_.push_back(at);
      for (std::uint32_t j = 0; j < k.count; ++j) values_.push_back(values_[k.first + j]);
      k.first = first;
      ++k.count;
      ++valueCount_;
      return RuleChange::kReadingAdded;
    }
    keep.insert(keep.end(), later.begin(), later.end());
    if (std::equal(keep.begin(), keep.end(), values_.begin() + k.first)) return RuleChange::kNone;
    std::copy(keep.begin(), keep.end(), values_.begin() + k.first);
    return RuleChange::kReordered;
  }

  std::u16string units_;
  std::vector<Record> records_;
  std::vector<std::uint32_t> byKey_;
  std::vector<Key> keys_;
  std::vector<std::uint32_t> values_;  // units_ offsets of the lists' values
  std::vector<std::uint32_t> scratch_;
  std::unordered_set<std::u16string_view> seen_;
  std::size_t valueCount_ = 0;
};

CBulkBuilder::CBulkBuilder(std::u16string scratchBeside, std::size_t batchBytes)
    : scratchBeside_(std::move(scratchBeside)),
      batchBytes_(std::max<std::size_t>(batchBytes, 1)),
      pairs_(kPartitions),
      additions_(kPartitions),
      chains_(kHashModulus, false) {}

CBulkBuilder::~CBulkBuilder() = default;

int CBulkBuilder::PartitionOf(std::uint32_t hash) {
  return static_cast<int>(std::uint64_t{hash} * kPartitions / kHashModulus);
}

std::uint32_t CBulkBuilder::FirstHash(std::size_t partition) {
  return static_cast<std::uint32_t>((std::uint64_t{partition} * kHashModulus + kPartitions - 1) /
                                    kPartitions);
}

bool CBulkBuilder::Add(std::u16string_view word, std::u16string_view counterpart) {
  if (!CDictionaryBuilder::Storable(word, counterpart) || !error_.empty()) return false;
  if (sequence_ == 0xFFFFFFFF) {
    error_ = "more than 4294967295 pairs";
    return false;
  }
  std::uint32_t s = sequence_++;
  return Put(pairs_, HashOf(word), word, counterpart, kForward, s) &&
         Put(pairs_, HashOf(counterpart), counterpart, word, kBackward, s);
}

bool CBulkBuilder::Put(std::vector<Partition>& partitions, std::uint32_t hash,
                       std::u16string_view key, std::u16string_view value, int kind,
                       std::uint32_t sequence) {
  chains_[hash] = true;
  Partition& p = partitions[PartitionOf(hash)];
  std::size_t n = key.size();
  std::size_t at = p.held.size();
  p.held.resize(at + RecordBytes(n));
  std::uint8_t* r = p.held.data() + at;
  r[0] = static_cast<std::uint8_t>(n | (kind << 4));
  EncodeFixed32(r + 1, sequence);
  for (std::size_t i = 0; i < n; ++i) {
    EncodeFixed16(r + kRecordHead + 2 * i, key[i]);
    EncodeFixed16(r + kRecordHead + 2 * (n + i), value[i]);
  }
  p.bytes += RecordBytes(n);
  held_ += RecordBytes(n);
  return held_ <= batchBytes_ || (Spill(pairs_) && Spill(additions_));
}

bool CBulkBuilder::Spill(std::vector<Partition>& partitions) {
  if (scratch_ == nullptr) {
    scratch_ = std::make_unique<platform::ScratchFile>();
    if (!scratch_->Create(scratchBeside_.c_str())) {
      error_ = scratch_->error();
      return false;
    }
  }
  for (Partition& p : partitions) {
    if (p.held.empty()) continue;
    std::uint64_t at = scratch_->size();
    if (!scratch_->Append(p.held.data(), p.held.size())) {
      error_ = scratch_->error();
      return false;
    }
    p.pieces.emplace_back(at, p.held.size());
    held_ -= p.held.size();
    std::vector<std::uint8_t>().swap(p.held);
  }
  return true;
}

bool CBulkBuilder::Read(std::size_t from, std::size_t to, bool additions,
                        std::vector<std::uint8_t>* bytes) {
  bytes->clear();
  for (std::vector<Partition>* set : {&pairs_, &additions_}) {
    if (set == &additions_ && !additions) break;
    for (std::size_t i = from; i < to; ++i) {
      const Partition& p = (*set)[i];
      for (const auto& [offset, size] : p.pieces) {
        std::size_t at = bytes->size();
        bytes->resize(at + static_cast<std::size_t>(size));
        if (!scratch_->ReadAt(offset, bytes->data() + at, static_cast<std::size_t>(size))) {
          error_ = scratch_->error();
          return false;
        }
      }
      bytes->insert(bytes->end(), p.held.begin(), p.held.end());
    }
  }
  return true;
}

std::vector<std::size_t> CBulkBuilder::Batches() const {
  std::vector<std::size_t> starts;
  std::uint64_t inBatch = 0;
  for (std::size_t p = 0; p < kPartitions; ++p) {
    std::uint64_t bytes = pairs_[p].bytes + additions_[p].bytes;
    if (starts.empty() || (inBatch > 0 && inBatch + bytes > batchBytes_)) {
      starts.push_back(p);
      inBatch = 0;
    }
    inBatch += bytes;
  }
  starts.push_back(kPartitions);
  return starts;
}

bool CBulkBuilder::AddRuleReadings(const std::function<void(double)>& progress) {
  std::vector<std::size_t> batches = Batches();
  std::vector<std::uint8_t> bytes;
  for (std::size_t b = 0; b + 1 < batches.size(); ++b) {
    if (progress) progress(0.5 * static_cast<double>(b) / static_cast<double>(batches.size()));
    // Only the pairs: the readings added here never change a Hanja key's list.
    if (!Read(batches[b], batches[b + 1], false, &bytes)) return false;
    Batch batch;
    if (!batch.Parse(bytes)) {
      error_ = "the scratch file holds what was not written there";
      return false;
    }
    bool ok = true;
    batch.ForEachRuleReading(
        [&](std::u16string_view reading, std::u16string_view key, std::uint64_t appearance) {
          ok = ok && Put(additions_, HashOf(reading), reading, key,
                         kRule + static_cast<int>(appearance & 1),
                         static_cast<std::uint32_t>(appearance >> 1));
        });
    if (!ok) return false;
  }
  return true;
}

bool CBulkBuilder::Write(Output& out, bool wordStartOrder, Figures* figures,
                         const std::function<void(double)>& progress) {
  *figures = Figures{};
  if (!error_.empty()) return false;
  if (wordStartOrder && !AddRuleReadings(progress)) return false;
  CFileLayout layout(chains_);
  std::vector<std::uint8_t> head(static_cast<std::size_t>(layout.recordBase()), 0);
  if (!out.Append(head.data(), head.size())) {
    error_ = "cannot write the output";
    return false;
  }
  std::vector<std::size_t> batches = Batches();
  std::vector<std::uint8_t> bytes, blocks;
  double before = wordStartOrder ? 0.5 : 0.0;
  for (std::size_t b = 0; b + 1 < batches.size(); ++b) {
    if (progress) {
      progress(before + (1 - before) * static_cast<double>(b) /
                            static_cast<double>(batches.size()));
    }
    if (!Read(batches[b], batches[b + 1], true, &bytes)) return false;
    Batch batch;
    if (!batch.Parse(bytes)) {
      error_ = "the scratch file holds what was not written there";
      return false;
    }
    std::vector<std::uint8_t>().swap(bytes);
    batch.MakeLists(wordStartOrder, &figures->reading);
    figures->keys += batch.keys();
    figures->values += batch.values();
    bool written = batch.ForEachChain(
        FirstHash(batches[b]), FirstHash(batches[b + 1]),
        [&](std::uint32_t hash, std::vector<LayoutKey>& keys) {
          blocks.clear();
          if (!layout.AddChain(hash, keys, &blocks)) {
            error_ = "too large for the format";
            return false;
          }
          if (!out.Append(blocks.data(), blocks.size())) {
            error_ = "cannot write the output";
            return false;
          }
          return true;
        });
    if (!written) return false;
  }
  layout.WriteHead(head.data());
  if (!out.WriteAt(0, head.data(), head.size())) {
    error_ = "cannot write the output";
    return false;
  }
  figures->bytes = layout.size();
  if (progress) progress(1.0);
  return true;
}

}  // namespace hanjadb
