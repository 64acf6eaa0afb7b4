#include "storage/dictionary.h"

#include <algorithm>
#include <cstring>

#include "platform/environment.h"
#include "storage/coding.h"
#include "storage/format.h"
#include "storage/in_place_reader.h"
#include "storage/key_hash.h"
#include "storage/pair_rule.h"
#include "storage/record_chain.h"

namespace hanjadb {

namespace {

// Where a key's record chain starts: the key look-up prologue of every operation.
struct KeyPlace {
  std::uint32_t hash;
  std::uint32_t bucket;
  std::uint32_t record;  // first record block of the hash's chain, 0 when there is none
  Result found;          // kOk when record is set; else as FindInBucketChain tells
};

// The key's hash and bucket; the rest of the place still to be found.
KeyPlace HashPlace(const ValueUnit* key) {
  HashedKey hashed = HashedKey::Of(key);
  KeyPlace place{};
  place.hash = hashed.hash;
  place.bucket = hashed.bucket;
  return place;
}

KeyPlace Locate(CBucketIndex& index, CBlockFile& blocks, const ValueUnit* key) {
  KeyPlace place = HashPlace(key);
  place.found = index.FindChain(blocks, place.bucket, place.hash, &place.record);
  return place;
}

// Whether (key, value) may be stored: both non-null, of one length of 1 to 15 units, unequal.
bool PairAccepted(const ValueUnit* key, const ValueUnit* value) {
  return CheckPair(key, value) == PairProblem::kNone;
}

bool KeyAccepted(const ValueUnit* key) {
  if (key == nullptr) return false;
  int n = UnitLength(key);
  return n >= 1 && n <= kMaxKeyUnits;
}

// Whether a chain's break says why the operation cannot go on: the file's structure, or a read.
bool Broken(Result r) { return r == Result::kDamaged || r == Result::kIoError; }

// A key without a chain: its first record block holds the pair, then the bucket index registers
// the block under the key's hash.
Result StartChain(CBlockFile& blocks, CBucketIndex& index, const KeyPlace& place,
                  const ValueUnit* key, const ValueUnit* value) {
  CRecordChain chain;
  std::uint32_t newOffset = 0;
  if (Result r = chain.StartBlock(&blocks, key, value, &newOffset); r != Result::kOk) return r;
  if (Result r = chain.Release(1); r != Result::kOk) return r;
  return index.Insert(blocks, place.bucket, place.hash, newOffset);
}

// Loads key's groups, or, when the key has none, every block of the chain. A chain that cannot
// be read to the end needed is never edited, since the key's groups may lie behind the break (a
// new group of the key in front of them would end its list there, and they would never be
// reached).
Result LoadForAdding(CRecordChain& chain, CBlockFile& blocks, std::uint32_t record,
                     const ValueUnit* key) {
  Result r = chain.Load(&blocks, record, key);
  if (r == Result::kAbsent) r = chain.Load(&blocks, record, nullptr);
  return r;
}

// Whether the file holds nothing but a creation cut short: at most 1086 bytes, each 0 or the
// empty dictionary's byte at its offset (creation writes the signature and the empty table in
// one write, and earlier versions wrote the table before the signature).
bool CutCreation(CDicFile& file) {
  std::uint32_t size = 0;
  if (file.Length(&size) != Result::kOk || size > format::kHeaderBytes) return false;
  std::uint8_t empty[format::kHeaderBytes];
  format::EmptyDictionary(empty);
  std::uint8_t bytes[format::kHeaderBytes] = {};
  if (size > 0 && file.ReadAt(0, bytes, size) != Result::kOk) return false;
  for (std::uint32_t i = 0; i < size; ++i) {
    if (bytes[i] != 0 && bytes[i] != empty[i]) return false;
  }
  return size < format::kHeaderBytes || std::memcmp(bytes, empty, size) != 0;
}

// The file's signature: kOk when it is the dictionaries' own, kDamaged when it is another,
// kAbsent when the file is too short to hold one, kIoError when it cannot be read.
Result ReadSignature(CBlockFile& blocks) {
  std::uint8_t bytes[format::kSignatureBytes];
  Result r = blocks.ReadAt(0, bytes, format::kSignatureBytes);
  if (r == Result::kDamaged) return Result::kAbsent;  // fewer bytes than a signature
  if (r != Result::kOk) return Result::kIoError;
  for (int i = 0; i < format::kSignatureUnits; ++i) {
    if (DecodeFixed16(bytes + 2 * i) != format::kSignature[i]) return Result::kDamaged;
  }
  return Result::kOk;
}

// The chain index's long walk that options ask for. kAutomatic: every block of a live file costs
// a read, so each chain it walks is indexed, and the hashes without one; a fixed file's walks
// through reads pass 8 blocks first (walks in place do not use the index then, see
// indexInPlace_).
std::uint32_t LongWalkFor(const OpenOptions& options, bool live) {
  if (options.chainIndexAfter != CChainIndex::kAutomatic) return options.chainIndexAfter;
  return live ? 0 : CChainIndex::kDefaultLongWalk;
}

}  // namespace

CDictionary::~CDictionary() {
  if (isOpen != 0) Close();
  delete[] resultBuffer;
}

CBlockFile& CDictionary::Blocks() {
  if (transaction_.open()) return transaction_;
  if (!image_.empty()) return image_;
  return file;
}

Result CDictionary::Open(const ValueUnit* path, int writable, Sharing sharing) {
  if (path == nullptr) return Result::kRefused;
  if (file.Open(path, writable) == 0) {
    file.Close();
    return Result::kIoError;
  }
  transaction_.SetSyncLevel(options.sync);
  if (writable != 0) RecoverOnOpen(path);
  // The stamp the first queries compare with is taken before the table is read.
  live_.Opened(file, path, writable != 0 ? Sharing::kLive : sharing, options.views);
  chainIndex_.Clear();
  chainIndex_.SetLongWalk(LongWalkFor(options, live_.live()));
  indexInPlace_ = options.chainIndexAfter != CChainIndex::kAutomatic;
  // A signature that is there but cannot be read says nothing: the file is not taken on trust.
  // A file too short for one fails at its table.
  if (Result r = ReadSignature(file); r == Result::kDamaged || r == Result::kIoError) {
    Close();
    return r;
  }
  if (Result r = index.LoadTable(file); r != Result::kOk) {
    Close();
    return r == Result::kIoError ? r : Result::kDamaged;
  }
  isOpen = 1;
  return Result::kOk;
}

Result CDictionary::OpenImage(const std::uint8_t* image, std::uint32_t size) {
  if (image == nullptr) return Result::kRefused;
  image_.Reset(image, size);
  live_.AttachImage(image, size);
  chainIndex_.Clear();
  chainIndex_.SetLongWalk(LongWalkFor(options, false));
  indexInPlace_ = options.chainIndexAfter != CChainIndex::kAutomatic;
  if (Result r = ReadSignature(image_); r != Result::kOk) {
    Close();
    return r == Result::kAbsent ? Result::kDamaged : r;
  }
  if (index.LoadTable(image_) != Result::kOk) {
    Close();
    return Result::kDamaged;
  }
  isOpen = 1;
  return Result::kOk;
}

void CDictionary::RecoverOnOpen(const ValueUnit* path) {
  platform::FileIdentity id;
  if (file.Identity(&id) == 0) return;
  journal.Attach(path, id, file.handle, options.sync);
  // Without the lock (another writer holds it too long) nothing is repaired here: that writer,
  // or the next edit, rolls a left journal back. Only a journal that exists, and names this very
  // file, is ever read; a file that is neither a dictionary nor a cut creation gets nothing
  // written into it or made beside it. A journal that is not ours, or a hot one that cannot be
  // rolled back, leaves look-ups working; every edit is refused until it is dealt with
  // (BeginEdits).
  if (transaction_.Lock() != Result::kOk) return;
  if (CutCreation(file)) {
    // Completed only in a file that this user's writer can have made at this name: never one
    // reached through a link, with another name too, or another user's (an empty file proves
    // nothing of its maker).
    std::uint8_t empty[format::kHeaderBytes];
    format::EmptyDictionary(empty);
    if (file.OwnFileAt(path) != 0 && file.WriteAt(0, empty, format::kHeaderBytes) == Result::kOk &&
        Synced()) {
      file.Sync();
    }
  } else {
    transaction_.Recover();
  }
  transaction_.Unlock();
}

void CDictionary::KeepUp(LiveChange change) {
  switch (change) {
    case LiveChange::kNone:
      break;
    case LiveChange::kTableStale:
      chainIndex_.Clear();
      if (index.ReloadTable(file) != Result::kOk) live_.TableReadFailed();
      break;
    case LiveChange::kReplaced:
      Reopen();  // a new index with the new file
      break;
  }
  chainIndex_.Trust(live_.proved());
}

Result CDictionary::Reopen() {
  std::u16string at = live_.path();
  int writable = file.writable;
  Close();
  return Open(at.c_str(), writable, Sharing::kLive);
}

Result CDictionary::Create(const ValueUnit* path) {
  if (path == nullptr) return Result::kRefused;
  // An existing dictionary is rewritten in place, under its lock and after its journal: a
  // creation cut short then leaves a dictionary (old or new), never a shorter file.
  if (file.Open(path, 1) != 0) {
    if (ReadSignature(file) == Result::kOk) return RecreateInPlace(path);
    file.Close();
  }
  if (file.Create(path) == 0) {
    file.Close();
    return Result::kIoError;
  }
  return InitializeCreated(path);
}

Result CDictionary::RecreateInPlace(const ValueUnit* path) {
  platform::FileIdentity id;
  std::uint32_t length = 0;
  Result r = file.Identity(&id) != 0 ? transaction_.Lock() : Result::kIoError;
  if (r == Result::kOk) {
    journal.Attach(path, id, file.handle, options.sync);
    transaction_.SetSyncLevel(options.sync);
    r = transaction_.Recover();
    if (r == Result::kOk) r = file.Length(&length);
    if (r == Result::kOk) {
      // One transaction: the journal keeps the old header and table until the new ones are in.
      std::uint8_t empty[format::kHeaderBytes];
      format::EmptyDictionary(empty);
      transaction_.Begin(length);
      r = transaction_.End(transaction_.WriteAt(0, empty, format::kHeaderBytes));
    } else {
      transaction_.Unlock();
    }
  }
  journal.Close();
  file.Close();  // gives back the lock
  return r == Result::kOk ? Open(path, 1) : r;
}

Result CDictionary::CreateIfAbsent(const ValueUnit* path) {
  if (path == nullptr) return Result::kRefused;
  if (file.CreateExclusive(path) == 0) {
    file.Close();
    return Result::kIoError;
  }
  return InitializeCreated(path);
}

Result CDictionary::InitializeCreated(const ValueUnit* path) {
  std::uint8_t empty[format::kHeaderBytes];
  format::EmptyDictionary(empty);
  Result written = file.WriteAt(0, empty, format::kHeaderBytes);
  if (written == Result::kOk && Synced()) {
    // The new file's name too: a power loss must not take away a dictionary whose edits were
    // reported done.
    std::string narrow;
    if (file.Sync() != Result::kOk || !platform::NarrowPath(path, &narrow) ||
        !platform::SyncFolderOf(narrow.c_str())) {
      written = Result::kIoError;
    }
  }
  journal.Close();
  file.Close();
  if (written != Result::kOk) return Result::kIoError;
  return Open(path, 1);
}

void CDictionary::Close() {
  index.ReleaseTable();
  chainIndex_.Clear();
  viewChecks_.Forget();
  transaction_.Abandon();
  journal.Close();
  live_.Close();
  image_.Reset(nullptr, 0);
  file.Close();  // gives back a batch's lock with the descriptor
  isOpen = 0;
}

Result CDictionary::BeginEdits() {
  // A dictionary opened read-only is closed for edits: nothing is locked, read or written.
  if (isOpen == 0 || file.handle <= 0 || file.writable == 0) return Result::kClosed;
  if (transaction_.open()) return transaction_.Begin(0);  // an inner batch is a savepoint
  if (Result r = transaction_.Lock(); r != Result::kOk) return r;
  // A file renamed over has no name left: only then (or with names elsewhere too) is the path
  // asked which file it names now.
  std::int64_t size = -1;
  std::uint32_t links = 1;
  if (file.SizeAndLinks(&size, &links) == 0 || links != 1) {
    if (Result r = FollowReplacement(); r != Result::kOk) return r;
    std::uint32_t length = 0;
    if (file.Length(&length) != Result::kOk) {
      transaction_.Unlock();
      return Result::kIoError;
    }
    size = length;
  }
  if (Result r = transaction_.Recover(); r != Result::kOk) {
    transaction_.Unlock();
    return r == Result::kDamaged ? r : Result::kIoError;
  }
  // The transaction begins before the table is reread, so that the pages of heads it sets come
  // from that read.
  transaction_.Begin(static_cast<std::uint32_t>(size));
  if (index.ReloadTable(transaction_) != Result::kOk) {
    transaction_.End(Result::kIoError);
    return Result::kIoError;
  }
  return Result::kOk;
}

Result CDictionary::FollowReplacement() {
  for (int tries = 0; !live_.path().empty() && file.StillAt(live_.path().c_str()) == 0; ++tries) {
    std::u16string at = live_.path();
    Close();  // gives back the old file's lock
    if (tries == 3 || Open(at.c_str(), 1) != Result::kOk) return Result::kIoError;
    if (Result r = transaction_.Lock(); r != Result::kOk) return r;
  }
  return Result::kOk;
}

Result CDictionary::EndEdits(Result outcome) {
  if (!transaction_.open()) return outcome;
  Result r = transaction_.End(outcome);
  if (!transaction_.open()) chainIndex_.Clear();  // the chains may be others now
  if (transaction_.open()) {
    if (outcome != Result::kOk) index.ReloadTable(transaction_);  // a savepoint's heads go too
  } else if (r != Result::kOk) {
    index.ReloadTable(file);  // the file's heads, without the undone ones
  }
  return r;
}

Result CDictionary::Lookup(const ValueUnit* key, ValueUnit** out, std::uint16_t /*selector*/) {
  return Lookup(HashedKey::Of(key), out);
}

Result CDictionary::Find(const ValueUnit* key, ValueUnit** out) {
  *out = nullptr;
  if (!KeyAccepted(key)) return Result::kAbsent;
  return Answer(HashedKey::Of(key), Query::kFind, out);
}

Result CDictionary::HasEntry(const ValueUnit* key) {
  if (key == nullptr) return Result::kAbsent;
  return Answer(HashedKey::Of(key), Query::kHasEntry, nullptr);
}

ValueUnit* CDictionary::ResultRoom(int units) {
  // A buffer that grew for a long list is given back once lists are short again.
  constexpr int kKeptUnits = 4096;
  int needed = units + 1;
  if (needed <= resultCapacity_ && (resultCapacity_ <= kKeptUnits || needed > kKeptUnits / 4)) {
    return resultBuffer;
  }
  delete[] resultBuffer;
  resultCapacity_ = needed <= kKeptUnits ? std::max(needed, std::min(2 * needed, kKeptUnits))
                                         : needed;
  resultBuffer = new ValueUnit[static_cast<std::size_t>(resultCapacity_)];
  return resultBuffer;
}

bool CDictionary::IndexedChain(const HashedKey& key, std::uint32_t* record) {
  // Inside an edit batch the chains change under the index: it is left out. A live file's index
  // answers that the key has no group within the check interval, as the table answers for a
  // bucket without a chain; anything else only once the file's stamp, asked now, shows the file
  // unchanged (the blocks it names are read then, so a list is never read from stale places).
  if (transaction_.open()) return false;
  if (!live_.proved()) {
    const CChainIndex::Chain* peeked = chainIndex_.Peek(key.hash);
    if (peeked == nullptr) return false;
    if (live_.checkedRecently() && peeked->RulesOut(key.units, key.length)) {
      *record = 0;  // no group: nothing to read
      return true;
    }
    BeforeQuery(true);
  }
  const CChainIndex::Chain* known = chainIndex_.Find(key.hash);
  if (known == nullptr) return false;
  *record = known->first();
  return true;
}

void CDictionary::NoteBucketAnswer(const HashedKey& key, Result found) {
  // An empty bucket costs no read: only a hash that a bucket block was read for is kept.
  if (!transaction_.open() && found == Result::kAbsent && index.table != nullptr &&
      index.table[key.bucket] != 0) {
    chainIndex_.NoteNoChain(key.hash);
  }
}

Result CDictionary::Answer(const HashedKey& key, Query query, ValueUnit** out) {
  // Inside an edit batch the transaction's blocks answer (the view may not show its writes).
  if (!transaction_.open()) {
    BeforeQuery();
    // The bucket chain, then the key's groups, by the walks every reader uses: in place in a
    // view or image (no copy, no system call), or block by block through the block file.
    if (live_.viewLength() != 0) return AnswerInPlace(key, query, out);
  }
  // A bucket without a chain needs no read (a user dictionary's usual answer).
  if (index.table == nullptr || index.table[key.bucket] == 0) return Result::kAbsent;
  return AnswerByBlocks(key, query, out);
}

Result CDictionary::AnswerInPlace(const HashedKey& key, Query query, ValueUnit** out) {
  CInPlaceReader reader(live_.view(), live_.viewLength());
  std::uint32_t record = 0;
  Result found = Result::kOk;
  if (!indexInPlace_ || !IndexedChain(key, &record)) {
    found = reader.FindChain(index.table, key.bucket, key.hash, &record, viewChecks_);
    if (indexInPlace_) NoteBucketAnswer(key, found);
  }
  // Find hands a list out only whole: a bucket chain it could not read to its end is no answer.
  if (query == Query::kFind && found != Result::kOk) return found;
  if (record == 0) return Result::kAbsent;
  Result walked = indexInPlace_ ? reader.FindGroups(record, key.units, key.length, viewChecks_,
                                                    &chainIndex_, key.hash)
                                 : reader.FindGroups(record, key.units, key.length, viewChecks_);
  if (query == Query::kFind && walked != Result::kOk) return walked;
  if (reader.groups() == 0) {
    return query == Query::kHasEntry && Broken(walked) ? walked : Result::kAbsent;
  }
  int units = reader.units();
  if (query == Query::kHasEntry) return units == 0 ? Result::kEmpty : Result::kOk;
  if (units == 0) return Result::kEmpty;  // as a list handed out: none
  ValueUnit* list = ResultRoom(units);
  reader.CopyValues(list);
  *out = list;
  return Result::kOk;
}

Result CDictionary::AnswerByBlocks(const HashedKey& key, Query query, ValueUnit** out) {
  std::uint32_t record = 0;
  Result found = Result::kOk;
  if (!IndexedChain(key, &record)) {
    found = index.FindChain(Blocks(), key.bucket, key.hash, &record);
    NoteBucketAnswer(key, found);
  }
  if (query == Query::kFind && found != Result::kOk) return found;
  if (record == 0) return Result::kAbsent;
  CRecordChain chain;
  Result walked = chain.Load(&Blocks(), record, key.units,
                             transaction_.open() ? nullptr : &chainIndex_, key.hash);
  if (query == Query::kFind && walked != Result::kOk) return walked;
  if (chain.blocks.empty()) {
    return query == Query::kHasEntry && Broken(walked) ? walked : Result::kAbsent;
  }
  int units = chain.CountValueUnits();
  if (query == Query::kHasEntry) return units == 0 ? Result::kEmpty : Result::kOk;
  if (units == 0) return Result::kEmpty;
  *out = chain.CollectValues(ResultRoom(units), units);
  return Result::kOk;
}

template <typename Change>
Result CDictionary::EditEntry(const ValueUnit* key, const ValueUnit* startValue, Change change) {
  CEditBatch batch(*this);
  if (batch.result() != Result::kOk) return batch.result();
  CBlockFile& blocks = transaction_;
  KeyPlace place = Locate(index, blocks, key);
  // A bucket chain that cannot be read may register the key behind the break: the key is not
  // taken as new (a second chain for its hash would never be reached), and nothing is appended.
  if (Broken(place.found)) return batch.Finish(place.found);
  if (place.record == 0) {
    return batch.Finish(startValue != nullptr ? StartChain(blocks, index, place, key, startValue)
                                              : Result::kAbsent);
  }
  CRecordChain chain;
  Result loaded = startValue != nullptr ? LoadForAdding(chain, blocks, place.record, key)
                                        : chain.Load(&blocks, place.record, key);
  if (loaded != Result::kOk) return batch.Finish(loaded);
  if (!chain.KeysHashTo(place.hash)) return batch.Finish(Result::kDamaged);
  Result r = change(chain);
  // The changed blocks are written only when the change succeeded; a failed change is dropped.
  Result released = chain.Release(r == Result::kOk ? 1 : 0);
  if (r == Result::kOk) r = released;
  return batch.Finish(r);
}

Result CDictionary::AddEntry(const ValueUnit* key, const ValueUnit* value) {
  if (!PairAccepted(key, value)) return Result::kRefused;
  return EditEntry(key, value, [&](CRecordChain& chain) { return chain.AddPair(key, value); });
}

Result CDictionary::AddEntryAtEnd(const ValueUnit* key, const ValueUnit* value) {
  if (!PairAccepted(key, value)) return Result::kRefused;
  return EditEntry(key, value, [&](CRecordChain& chain) {
    // A chain loaded whole holds no group of the key: its new value is its only one, and so
    // already last.
    if (chain.keyMode == 0) return chain.AddPair(key, value);
    return AddAndMove(chain, key, value, -1);
  });
}

Result CDictionary::InsertEntryAt(const ValueUnit* key, const ValueUnit* value, int position) {
  if (!PairAccepted(key, value)) return Result::kRefused;
  return EditEntry(key, nullptr,
                   [&](CRecordChain& chain) { return AddAndMove(chain, key, value, position); });
}

Result CDictionary::AddAndMove(CRecordChain& chain, const ValueUnit* key, const ValueUnit* value,
                               int position) {
  if (Result r = chain.AddPair(key, value); r != Result::kOk) return r;
  ValueUnit* list = chain.CollectValues(nullptr, 0);
  if (list == nullptr) return Result::kDamaged;  // a kept block without the key's group
  int length = UnitLength(list);
  Result r = Result::kRefused;  // a position beyond the end
  if (MoveValue(list, length, value, position) != 0) {
    r = chain.ReplaceValues(list, length) != 0 ? Result::kOk : Result::kDamaged;
  }
  delete[] list;
  return r;
}

Result CDictionary::RemoveEntry(const ValueUnit* key, const ValueUnit* value) {
  if (!PairAccepted(key, value)) return Result::kRefused;
  return EditEntry(key, nullptr, [&](CRecordChain& chain) {
    return chain.RemoveValue(value) != 0 ? Result::kOk : Result::kAbsent;
  });
}

Result CDictionary::RemoveGroup(const ValueUnit* key) {
  if (!KeyAccepted(key)) return Result::kRefused;
  return EditEntry(key, nullptr, [&](CRecordChain& chain) {
    return chain.CutGroups(key) != 0 ? Result::kOk : Result::kDamaged;
  });
}

Result CDictionary::ReplaceValues(const ValueUnit* key, const ValueUnit* values, int length) {
  if (!KeyAccepted(key) || (values == nullptr && length != 0)) return Result::kRefused;
  return EditEntry(key, nullptr, [&](CRecordChain& chain) {
    return chain.ReplaceValues(values, length) != 0 ? Result::kOk : Result::kRefused;
  });
}

int CDictionary::MoveValue(ValueUnit* list, int length, const ValueUnit* value, int position) {
  if (list == nullptr || value == nullptr) return 0;
  int n = UnitLength(value);
  if (n == 0 || length <= 0 || length % n != 0) return 0;
  int count = length / n;
  int i = 0;
  while (i < count && std::memcmp(list + i * n, value, sizeof(ValueUnit) * n) != 0) ++i;
  if (i == count) return 0;
  long long cur = static_cast<long long>(i) * n;
  long long target = position < 0 ? length - n : static_cast<long long>(position) * n;
  if (target > length - n) return 0;
  if (target == cur) return 1;
  if (target > cur) {
    std::memmove(list + cur, list + cur + n, sizeof(ValueUnit) * (target - cur));
  } else {
    std::memmove(list + target + n, list + target, sizeof(ValueUnit) * (cur - target));
  }
  std::memcpy(list + target, value, sizeof(ValueUnit) * n);
  return 1;
}

}  // namespace hanjadb
