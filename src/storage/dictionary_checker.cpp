#include "storage/dictionary_checker.h"

#include "storage/journal.h"
#include "storage/transaction.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "platform/file_api.h"
#include "platform/utf16.h"
#include "storage/bucket_block_codec.h"
#include "storage/coding.h"
#include "storage/dic_file.h"
#include "storage/format.h"
#include "storage/key_hash.h"
#include "storage/record_block.h"
#include "storage/record_block_codec.h"
#include "storage/table_codec.h"

namespace hanjadb {

namespace {

constexpr std::uint32_t kSlotBytes = format::kRecordBlockBytes;  // every block is whole slots
constexpr std::uint32_t kBucketSlots = format::kBucketBlockBytes / kSlotBytes;
constexpr std::uint32_t kFirstRecordChainOwner = format::kBucketCount + 1;

// UTF-8 of units for messages: a unit below U+0020 becomes \xNN, a unit that is no valid UTF-16
// becomes U+FFFD.
std::string Printable(const std::u16string& units) {
  std::u16string escaped;
  escaped.reserve(units.size());
  for (char16_t u : units) {
    if (u < 0x20) {
      escaped += u"\\x";
      escaped.push_back(u"0123456789abcdef"[u >> 4]);
      escaped.push_back(u"0123456789abcdef"[u & 0xF]);
    } else {
      escaped.push_back(u);
    }
  }
  std::string out;
  platform::Utf16ToUtf8(escaped, platform::Unpaired::kReplace, &out);
  return out;
}

std::string Quoted(const std::u16string& units) {
  std::string out(1, '"');
  out.append(Printable(units));
  out.push_back('"');
  return out;
}

// The reader's view of one key while its chain is walked.
struct KeyState {
  bool ended = false;           // a group with the continued flag clear was seen
  std::uint32_t lastBlock = 0;  // block of the key's latest group
  std::uint64_t values = 0;     // values in the key's reachable groups
};

// A key's value list as the reader forms it, for the pair check.
struct KeyList {
  std::u16string values;
  std::uint32_t offset = 0;  // block of the key's first group
};

class Checker {
 public:
  Checker(const std::uint8_t* data, std::size_t size, const CheckOptions& options,
          CheckReport* report)
      : data_(data), size_(size), options_(options), report_(*report) {}

  void Run() {
    report_.fileSize = size_;
    report_.chainLengths.assign(2, 0);
    if (size_ < format::kHeaderBytes) {
      Problem(0, "file of " + std::to_string(size_) +
                     " bytes is shorter than the signature and bucket table (1086 bytes)");
      return;
    }
    CheckSignature();
    if (size_ > static_cast<std::size_t>(kMaxFileLength)) {
      Problem(0, "file is larger than 2147483647 bytes, beyond the reach of 32-bit offsets");
      return;
    }
    std::size_t blockBytes = size_ - format::kHeaderBytes;
    if (blockBytes % kSlotBytes != 0) {
      // What an append cut short leaves (a power loss, a full disk): nothing links to it, and
      // the next append fills it up to a whole block first.
      std::uint32_t at = static_cast<std::uint32_t>(size_ - blockBytes % kSlotBytes);
      report_.notes.push_back({at, "file ends with " + std::to_string(blockBytes % kSlotBytes) +
                                       " bytes that are no whole block (an append cut short)"});
    }
    owners_.assign(blockBytes / kSlotBytes, 0);
    for (std::uint32_t b = 0; b < format::kBucketCount; ++b) {
      std::uint32_t head = format::TableHead(data_ + format::kTableOffset, b);
      if (head != 0) WalkBucket(b, head, format::HeadOffset(b));
    }
    CountUnreferenced();
    if (options_.pairs) CheckPairs();
  }

 private:
  void Problem(std::uint32_t offset, std::string message) {
    report_.problems.push_back({offset, std::move(message)});
  }

  void CheckSignature() {
    for (int i = 0; i < format::kSignatureUnits; ++i) {
      if (DecodeFixed16(data_ + 2 * i) != format::kSignature[i]) {
        Problem(static_cast<std::uint32_t>(2 * i),
                "signature differs at unit " + std::to_string(i) + ": not a dictionary file");
        return;
      }
    }
  }

  // Whether a block of the given size may start at offset: behind the header, on a block
  // boundary, wholly inside the file.
  bool InFile(std::uint32_t offset, std::uint32_t bytes) const {
    return offset >= format::kHeaderBytes && (offset - format::kHeaderBytes) % kSlotBytes == 0 &&
           static_cast<std::uint64_t>(offset) + bytes <= size_;
  }

  static std::string Describe(std::uint32_t owner) {
    if (owner < kFirstRecordChainOwner)
      return "the bucket blocks of bucket " + std::to_string(owner - 1);
    return "record chain " + std::to_string(owner - kFirstRecordChainOwner);
  }

  // Takes the slots of a block for owner. Returns false, with the problem reported (from the
  // field at `from`), when another block or the same chain already holds one of them.
  bool Claim(std::uint32_t offset, std::uint32_t bytes, std::uint32_t owner, std::uint32_t from) {
    std::uint32_t first = (offset - format::kHeaderBytes) / kSlotBytes;
    std::uint32_t slots = bytes / kSlotBytes;
    for (std::uint32_t s = first; s < first + slots; ++s) {
      if (owners_[s] == 0) continue;
      if (owners_[s] == owner) {
        Problem(from,
                "link to " + std::to_string(offset) + " closes a cycle in " + Describe(owner));
      } else {
        Problem(from, "link to " + std::to_string(offset) + " reaches a block that " +
                          Describe(owners_[s]) + " already uses");
      }
      return false;
    }
    for (std::uint32_t s = first; s < first + slots; ++s) owners_[s] = owner;
    return true;
  }

  void WalkBucket(std::uint32_t bucket, std::uint32_t offset, std::uint32_t from) {
    std::uint32_t owner = bucket + 1;
    std::unordered_set<std::uint32_t> hashes;
    std::uint32_t blocks = 0;
    CKeyHash hasher;
    while (offset != 0) {
      if (!InFile(offset, format::kBucketBlockBytes)) {
        Problem(from, "bucket " + std::to_string(bucket) + " links to " + std::to_string(offset) +
                          ", which is no bucket block inside the file");
        break;
      }
      if (!Claim(offset, format::kBucketBlockBytes, owner, from)) break;
      ++blocks;
      ++report_.bucketBlocks;
      format::BucketBlockView block(data_ + offset);
      std::uint32_t count = block.count();
      if (!block.sound()) {
        Problem(offset, "bucket block count " + std::to_string(count) + " exceeds 127");
        break;
      }
      for (std::uint32_t i = 0; i < format::kBucketEntries; ++i) {
        std::uint32_t at = offset + format::BucketBlockView::EntryOffset(i);
        std::uint32_t hash = block.hash(i);
        std::uint32_t record = block.record(i);
        if (i >= count) {
          if (hash != 0 || record != 0) Problem(at, "bucket entry beyond the count is not zero");
          continue;
        }
        if (hash >= static_cast<std::uint32_t>(kHashModulus)) {
          Problem(at, "bucket entry hash " + std::to_string(hash) + " exceeds 19936");
          continue;
        }
        if (static_cast<std::uint32_t>(hasher.ReverseBits(hash, 8)) != bucket) {
          Problem(at, "bucket entry hash " + std::to_string(hash) + " belongs to bucket " +
                          std::to_string(hasher.ReverseBits(hash, 8)) + ", not " +
                          std::to_string(bucket));
          continue;
        }
        if (!hashes.insert(hash).second) {
          Problem(at, "hash " + std::to_string(hash) + " is registered twice in bucket " +
                          std::to_string(bucket));
          continue;
        }
        WalkChain(hash, record, at + 4);
      }
      from = offset + format::BucketBlockView::kNextOffset;
      offset = block.next();
    }
    if (blocks > report_.longestBucket) report_.longestBucket = blocks;
  }

  void WalkChain(std::uint32_t hash, std::uint32_t offset, std::uint32_t from) {
    std::uint32_t owner = kFirstRecordChainOwner + report_.chains;
    ++report_.chains;
    std::unordered_map<std::u16string, KeyState> keys;
    std::uint32_t blocks = 0;
    if (offset == 0)
      Problem(from, "bucket entry for hash " + std::to_string(hash) + " has no record chain");
    while (offset != 0) {
      if (!InFile(offset, format::kRecordBlockBytes)) {
        Problem(from, "record chain of hash " + std::to_string(hash) + " links to " +
                          std::to_string(offset) + ", which is no record block inside the file");
        break;
      }
      if (!Claim(offset, format::kRecordBlockBytes, owner, from)) break;
      ++blocks;
      ++report_.recordBlocks;
      if (!CheckRecordBlock(hash, offset, &keys)) break;
      from = offset;
      offset = format::RecordBlockView(data_ + offset).next();
    }
    for (auto& [key, state] : keys) {
      if (state.values == 0) ++report_.emptyKeys;
      if (!state.ended) {
        ++report_.danglingContinued;
        report_.notes.push_back(
            {state.lastBlock, "continued flag of key " + Quoted(key) +
                                  " with no later group (the list ends there)"});
      }
    }
    if (blocks >= report_.chainLengths.size()) report_.chainLengths.resize(blocks + 1, 0);
    if (blocks > 0) ++report_.chainLengths[blocks];
    if (blocks > report_.longestChain) report_.longestChain = blocks;
  }

  // One group of a record block as read from the file.
  struct Group {
    std::uint32_t at = 0;  // file offset of its header
    std::uint16_t header = 0;
    int count = 0;
    std::u16string key;
    std::u16string values;  // count values of the key's length, back to back
  };

  // Checks one record block of the chain of hash and adds its groups to the keys' lists.
  // Returns false when the block is so damaged that the reader stops the chain at it.
  bool CheckRecordBlock(std::uint32_t hash, std::uint32_t offset,
                        std::unordered_map<std::u16string, KeyState>* keys) {
    int used = format::RecordBlockView(data_ + offset).used();
    if (used > format::kRecordUsableUnits) {
      Problem(offset + format::RecordBlockView::kUsedOffset,
              "record block uses " + std::to_string(used) + " units, more than 60");
      return false;
    }
    report_.usedUnits += static_cast<std::uint64_t>(used);
    std::unordered_set<std::u16string> inBlock;
    bool sound = true;
    Group group;
    int p = 0;
    while (p < used) {
      if (!ReadGroup(offset, used, &p, &group)) return false;
      if (!CheckUnits(group)) {
        sound = false;
        continue;
      }
      if (CheckPlace(hash, group, &inBlock)) AddGroup(offset, group, keys);
    }
    return sound;
  }

  // Reads the group that starts at data unit *p of the record block at offset, which uses used
  // units, into *group and moves *p behind it. Returns false, with the problem reported, when
  // the header does not describe a group inside the used units (the reader stops there).
  bool ReadGroup(std::uint32_t offset, int used, int* p, Group* group) {
    format::RecordBlockView block(data_ + offset);
    auto unit = [block](int i) { return block.unit(i); };
    group->at = offset + format::RecordBlockView::UnitOffset(*p);
    group->header = unit(*p);
    int n = format::GroupKeyLength(group->header);
    group->count = format::GroupCount(group->header);
    if (n == 0) {
      Problem(group->at, "group header has key length 0");
      return false;
    }
    int end = *p + 1 + n + group->count * n;
    if (end > used) {
      Problem(group->at, "group of " + std::to_string(1 + n + group->count * n) +
                             " units runs past used (" + std::to_string(used) + ")");
      return false;
    }
    if ((group->header & 0xF800) != 0) Problem(group->at, "group header has bits 11 to 15 set");
    group->key.clear();
    for (int i = 0; i < n; ++i) group->key.push_back(static_cast<char16_t>(unit(*p + 1 + i)));
    group->values.clear();
    for (int i = 0; i < group->count * n; ++i)
      group->values.push_back(static_cast<char16_t>(unit(*p + 1 + n + i)));
    *p = end;
    return true;
  }

  // Reports zero units in the group's key or values. Returns false when the key holds one: no
  // look-up can ever reach such a group.
  bool CheckUnits(const Group& group) {
    if (group.key.find(u'\0') != std::u16string::npos) {
      Problem(group.at, "key contains a zero unit and can never be looked up");
      return false;
    }
    if (group.values.find(u'\0') != std::u16string::npos) {
      Problem(group.at, "values of key " + Quoted(group.key) + " contain a zero unit");
    }
    return true;
  }

  // Whether the group stands where its key belongs: in the chain of its hash and as the key's
  // only group in the block, whose keys so far are *inBlock. Reports it when not.
  bool CheckPlace(std::uint32_t hash, const Group& group,
                  std::unordered_set<std::u16string>* inBlock) {
    std::uint32_t keyHash = static_cast<std::uint32_t>(CKeyHash().HashKey(group.key.c_str()));
    if (keyHash != hash) {
      Problem(group.at, "key " + Quoted(group.key) + " hashes to " + std::to_string(keyHash) +
                            " but lies in the chain of hash " + std::to_string(hash));
      return false;
    }
    if (!inBlock->insert(group.key).second) {
      Problem(group.at, "key " + Quoted(group.key) + " has a second group in one block");
      return false;
    }
    return true;
  }

  // Adds the group, found in the record block at offset, to its key's list unless that list
  // ended in an earlier group (which the problems then tell).
  void AddGroup(std::uint32_t offset, const Group& group,
                std::unordered_map<std::u16string, KeyState>* keys) {
    auto [it, first] = keys->try_emplace(group.key);
    KeyState& state = it->second;
    if (!first && state.ended) {
      Problem(group.at, "group of key " + Quoted(group.key) +
                            " cannot be reached: its list ended in block " +
                            std::to_string(state.lastBlock));
      return;
    }
    state.ended = !format::GroupContinued(group.header);
    state.lastBlock = offset;
    state.values += static_cast<std::uint64_t>(group.count);
    AddValues(group.key, group.values, group.count, first, offset);
  }

  void AddValues(const std::u16string& key, const std::u16string& values, int count, bool first,
                 std::uint32_t offset) {
    if (first) ++report_.keys;
    report_.values += static_cast<std::uint64_t>(count);
    if (options_.lists) {
      if (first) {
        listIndex_[key] = report_.lists.size();
        report_.lists.push_back({key, values});
      } else {
        report_.lists[listIndex_[key]].values += values;
      }
    }
    if (!options_.pairs) return;
    auto [it, added] = lists_.try_emplace(key);
    if (added) it->second.offset = offset;
    it->second.values += values;
  }

  void CountUnreferenced() {
    std::size_t s = 0;
    while (s < owners_.size()) {
      if (owners_[s] != 0) {
        ++s;
        continue;
      }
      std::size_t start = s;
      std::uint32_t blocks = 0;
      while (s < owners_.size() && owners_[s] == 0) {
        const std::uint8_t* b = data_ + format::kHeaderBytes + s * kSlotBytes;
        std::uint32_t next = format::RecordBlockView(b).next();
        bool record = CRecordBlock::IsSound(b) && (next == 0 || InFile(next, kSlotBytes));
        bool bucket = !record && s + kBucketSlots <= owners_.size() &&
                      format::BucketBlockView(b).sound();
        if (bucket) {
          for (std::size_t t = s; t < s + kBucketSlots; ++t) bucket = bucket && owners_[t] == 0;
        }
        s += bucket ? kBucketSlots : 1;
        ++blocks;
      }
      report_.unreferencedBlocks += blocks;
      std::uint32_t from = static_cast<std::uint32_t>(format::kHeaderBytes + start * kSlotBytes);
      std::uint32_t to = static_cast<std::uint32_t>(format::kHeaderBytes + s * kSlotBytes);
      report_.notes.push_back({from, std::to_string(blocks) + " unreferenced block(s) in bytes " +
                                         std::to_string(from) + " to " + std::to_string(to - 1)});
    }
  }

  void CheckPairs() {
    std::unordered_set<std::u16string> pairs;
    for (const auto& [key, list] : lists_) {
      std::size_t n = key.size();
      for (std::size_t i = 0; i + n <= list.values.size(); i += n) {
        pairs.insert(key + list.values.substr(i, n));
      }
    }
    for (const auto& [key, list] : lists_) {
      std::size_t n = key.size();
      for (std::size_t i = 0; i + n <= list.values.size(); i += n) {
        std::u16string value = list.values.substr(i, n);
        if (pairs.count(value + key) == 0) {
          report_.pairProblems.push_back({list.offset, Quoted(key) + " -> " + Quoted(value) +
                                                           " has no " + Quoted(value) + " -> " +
                                                           Quoted(key)});
        }
      }
    }
  }

  const std::uint8_t* data_;
  std::size_t size_;
  const CheckOptions& options_;
  CheckReport& report_;
  std::vector<std::uint32_t> owners_;  // per 128-byte slot behind the header: 0 or its owner
  std::unordered_map<std::u16string, KeyList> lists_;          // with pairs: every key's list
  std::unordered_map<std::u16string, std::size_t> listIndex_;  // with lists: key -> index
};

}  // namespace

double CheckReport::fill() const {
  if (recordBlocks == 0) return 0;
  return static_cast<double>(usedUnits) /
         (static_cast<double>(recordBlocks) * format::kRecordUsableUnits);
}

CheckReport CDictionaryChecker::CheckImage(const std::uint8_t* data, std::size_t size,
                                           const CheckOptions& options) {
  CheckReport report;
  if (data == nullptr) size = 0;
  Checker(data, size, options, &report).Run();
  return report;
}

Result CDictionaryChecker::CheckFile(const ValueUnit* path, const CheckOptions& options,
                                     CheckReport* report) {
  std::string narrow;
  if (report == nullptr || !platform::NarrowPath(path, &narrow)) return Result::kRefused;
  platform::FileApi& api = platform::GetFileApi();
  int fd = api.Open(narrow.c_str(), false);
  if (fd < 0) return Result::kIoError;
  // Read under the file's edit lock, so that no writer is halfway through an operation; a writer
  // that died halfway left a journal, whose pages the image gets back as the next writer would
  // put them.
  if (!options.lockHeld && !api.Lock(fd, kCheckLockWaitMs)) {
    api.Close(fd);
    return Result::kBusy;
  }
  std::int64_t size = api.Size(fd);
  bool ok = size >= 0 && size <= 0xFFFFFFFFll;
  std::vector<std::uint8_t> bytes;
  if (ok) {
    bytes.resize(static_cast<std::size_t>(size));
    std::size_t done = 0;
    while (ok && done < bytes.size()) {
      std::uint32_t chunk = static_cast<std::uint32_t>(
          std::min<std::size_t>(bytes.size() - done, std::size_t{1} << 24));
      std::int64_t n = api.ReadAt(fd, static_cast<std::uint32_t>(done), bytes.data() + done, chunk);
      ok = n == chunk;
      done += chunk;
    }
  }
  platform::FileIdentity id;
  CheckProblem journalFinding{0, ""};
  bool journalDamaged = false;
  if (ok && api.Identity(fd, &id)) {
    CJournal journal;
    journal.Attach(path, id, fd);
    JournalFit fit = JournalFit::kNotThisFile;
    if (journal.Open(false, false) == Result::kOk &&
        CTransaction::ApplyHotJournal(journal, &bytes, &fit) == Result::kOk) {
      switch (fit) {
        case JournalFit::kRollBack:
          journalFinding.message = "a transaction left half done is read as rolled back";
          break;
        case JournalFit::kNotThisFile:
          journalFinding.message = "the journal beside it holds nothing to undo in this file";
          break;
        case JournalFit::kDamaged:
          journalDamaged = true;
          journalFinding.message =
              "the journal beside it is damaged: the transaction it would undo cannot be rolled "
              "back, so edits are refused (compact it with --force)";
          break;
      }
    }
  }
  if (!options.lockHeld) api.Unlock(fd);
  api.Close(fd);
  if (!ok) return Result::kIoError;
  *report = CheckImage(bytes.data(), bytes.size(), options);
  if (journalDamaged) {
    report->problems.insert(report->problems.begin(), journalFinding);
  } else if (!journalFinding.message.empty()) {
    report->notes.insert(report->notes.begin(), journalFinding);
  }
  return Result::kOk;
}

}  // namespace hanjadb
