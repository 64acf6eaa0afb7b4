#include "storage/dictionary.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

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
  Result found;          // kOk when record is set; kAbsent, or kIoError for an unreadable index
};

// The key's hash and bucket; the rest of the place still to be found.
KeyPlace HashPlace(const ValueUnit* key) {
  CKeyHash hasher;
  KeyPlace place{};
  place.hash = static_cast<std::uint32_t>(hasher.HashKey(key));
  place.bucket = static_cast<std::uint32_t>(hasher.ReverseBits(place.hash, 8));
  return place;
}

KeyPlace Locate(CBucketIndex& index, const ValueUnit* key) {
  KeyPlace place = HashPlace(key);
  place.found = index.FindChain(place.bucket, place.hash, &place.record);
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

// A key without a chain: its first record block holds the pair, then the bucket index registers
// the block under the key's hash.
Result StartChain(CDicFile* file, CBucketIndex& index, const KeyPlace& place, const ValueUnit* key,
                  const ValueUnit* value) {
  CRecordChain chain;
  std::uint32_t newOffset = chain.StartBlock(file, key, value);
  if (newOffset == 0) return Result::kIoError;
  if (chain.Release(1) == 0) return Result::kIoError;
  return index.Insert(place.bucket, place.hash, newOffset) != 0 ? Result::kOk : Result::kIoError;
}

// Loads key's groups, or, when the key has none, every block of the chain. kIoError when the
// chain could not be read to the end needed: a chain with an unreadable block is never edited,
// since the key's groups may lie behind it (a new group of the key in front of them would end
// its list there, and they would never be reached).
Result LoadForAdding(CRecordChain& chain, CDicFile* file, std::uint32_t record,
                     const ValueUnit* key) {
  Result r = chain.Load(file, record, key);
  if (r == Result::kAbsent) r = chain.Load(file, record, nullptr);
  return r == Result::kOk ? r : Result::kIoError;
}

// Whether the file holds nothing but a creation cut short: at most 1086 bytes, each 0 or the
// empty dictionary's byte at its offset (creation writes the signature and the empty table in
// one write, and earlier versions wrote the table before the signature).
bool CutCreation(CDicFile& file, std::uint32_t size) {
  if (size > format::kHeaderBytes) return false;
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
Result ReadSignature(CDicFile& file) {
  std::uint8_t bytes[format::kSignatureBytes];
  if (file.ReadAt(0, bytes, format::kSignatureBytes) != Result::kOk) {
    return file.GetSize() >= static_cast<int>(format::kSignatureBytes) ? Result::kIoError
                                                                       : Result::kAbsent;
  }
  for (int i = 0; i < format::kSignatureUnits; ++i) {
    if (DecodeFixed16(bytes + 2 * i) != format::kSignature[i]) return Result::kDamaged;
  }
  return Result::kOk;
}

}  // namespace

CDictionary::~CDictionary() {
  if (isOpen != 0) Close();
  delete[] resultBuffer;
}

Result CDictionary::Open(const ValueUnit* path, int writable, Sharing sharing) {
  if (path == nullptr) return Result::kRefused;
  if (file.Open(path, writable) == 0) {
    file.Close();
    return Result::kIoError;
  }
  live_ = writable != 0 || sharing == Sharing::kLive;
  if (writable != 0) RecoverOnOpen(path);
  this->path = live_ ? std::u16string(path) : std::u16string();
  // A signature that is there but cannot be read says nothing: the file is not taken on trust.
  // A file too short for one fails at its table.
  if (Result r = ReadSignature(file); r == Result::kDamaged || r == Result::kIoError) {
    Close();
    return r;
  }
  platform::FileStamp stamp;
  std::int64_t before = platform::FileTimeNow();
  if (live_ && file.Stamp(&stamp) == 0) stamp = platform::FileStamp{};
  if (index.LoadTable(&file) == 0) {
    index.ReleaseTable();
    journal.Close();
    file.Close();
    isOpen = 0;
    return Result::kDamaged;
  }
  stamp_ = stamp;
  readAt_ = before;
  // A fixed dictionary's views are made at the 16th query: the first ones read (their pages would
  // fault in anyway), and a host that opens the dictionary for a few look-ups pays no mapping.
  // The setting counts as it stands at Open. A live dictionary is never mapped.
  const char* setting = std::getenv("HANJADB_MMAP");
  viewsWanted_ = setting == nullptr || std::strcmp(setting, "0") != 0;
  queriesBeforeViews_ = live_ ? 0 : kQueriesBeforeViews;
  isOpen = 1;
  return Result::kOk;
}

void CDictionary::MapViews() {
  queriesBeforeViews_ = 0;
  if (isOpen == 0 || file.handle <= 0 || live_) return;
  if (viewsWanted_) file.MapForReading();
}

void CDictionary::BeforeQuery() {
  if (live_) {
    if (editDepth == 0) CheckLive();
    return;
  }
  if (queriesBeforeViews_ > 0 && --queriesBeforeViews_ == 0) MapViews();
}

namespace {

// How long after a file's modification time another write may still carry the same time: the
// file systems' time granularity (a clock tick on Linux, up to two seconds on FAT), with room.
constexpr std::int64_t kModificationTimeGrain = std::int64_t{2} * 1000 * 1000 * 1000;

}  // namespace

void CDictionary::CheckLive() {
  platform::FileStamp now;
  if (file.Stamp(&now) == 0) return;  // nothing to go by: the table as it was
  if (now.links == 0 && FollowIfReplaced()) return;
  // The table read at readAt_ is the file's as long as the stamp stands, unless that read came
  // within the time granularity of the modification time: a write after the read may then have
  // left the same time behind.
  if (now == stamp_ && readAt_ - now.modified > kModificationTimeGrain) return;
  ReadTableAgain(now);
}

void CDictionary::ReadTableAgain(const platform::FileStamp& stamp) {
  readAt_ = platform::FileTimeNow();
  // A table that cannot be read keeps the heads read before, and is tried again at the next
  // query.
  stamp_ = index.ReloadTable() != 0 ? stamp : platform::FileStamp{};
}

void CDictionary::RecoverOnOpen(const ValueUnit* path) {
  platform::FileIdentity id;
  if (file.Identity(&id) == 0) return;
  journal.Attach(path, id, file.handle);
  // Without the lock (another writer holds it too long) nothing is repaired here: that writer,
  // or the next edit, rolls a left journal back. Only a journal that exists, and names this very
  // file, is ever read; a file that is neither a dictionary nor a cut creation gets nothing
  // written into it or made beside it. A journal that is not ours, or a hot one that cannot be
  // rolled back, leaves look-ups working; every edit is refused until it is dealt with
  // (BeginEdits).
  if (file.Lock() == 0) return;
  if (CutCreation(file, static_cast<std::uint32_t>(file.GetSize()))) {
    std::uint8_t empty[format::kHeaderBytes];
    format::EmptyDictionary(empty);
    if (file.WriteAt(0, empty, format::kHeaderBytes) != 0 &&
        CurrentSyncLevel() == SyncLevel::kNormal) {
      file.Sync();
    }
  } else if (journal.Open(false) == Result::kOk) {
    RecoverJournal();
  }
  file.Unlock();
}

Result CDictionary::AnnounceReplacement(const ValueUnit* path) {
  std::string narrow;
  platform::FileIdentity now;
  if (path == nullptr || !platform::NarrowPath(path, &narrow) ||
      !platform::GetFileApi().PathIdentity(narrow.c_str(), &now)) {
    return Result::kRefused;
  }
  // The new file itself is the journal's owner: the journal must be that file's companion.
  CDicFile replaced;
  platform::FileIdentity opened;
  if (replaced.Open(path, 0) == 0 || replaced.Identity(&opened) == 0 || !(opened == now)) {
    replaced.Close();
    return Result::kIoError;
  }
  CJournal journal;
  journal.Attach(path, now, replaced.handle);
  Result r = journal.Open(false);
  if (r == Result::kOk) r = journal.Claim();
  journal.Close();
  replaced.Close();
  return r == Result::kAbsent ? Result::kOk : r;
}

bool CDictionary::FollowIfReplaced() {
  std::string narrow;
  platform::FileIdentity named;
  if (file.StillAt(path.c_str()) != 0 || !platform::NarrowPath(path.c_str(), &narrow) ||
      !platform::GetFileApi().PathIdentity(narrow.c_str(), &named)) {
    return false;  // still there, or nothing there yet: this file stays
  }
  std::u16string at = path;
  int writable = file.writable;
  Close();
  return Open(at.c_str(), writable, Sharing::kLive) == Result::kOk;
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
  Result r = file.Lock() != 0 && file.Identity(&id) != 0 ? Result::kOk : Result::kIoError;
  if (r == Result::kOk) {
    journal.Attach(path, id, file.handle);
    if (journal.Open(false) == Result::kIoError) r = Result::kIoError;
  }
  if (r == Result::kOk) r = RecoverJournal();
  if (r == Result::kOk) {
    // One transaction: the journal keeps the old header and table until the new ones are in.
    std::uint8_t empty[format::kHeaderBytes];
    format::EmptyDictionary(empty);
    file.BeginTransaction();
    r = file.WriteAt(0, empty, format::kHeaderBytes) != 0 ? CommitEdits() : Result::kIoError;
    file.TakePending();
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
  bool written = file.WriteAt(0, empty, format::kHeaderBytes) != 0;
  if (written && CurrentSyncLevel() == SyncLevel::kNormal) file.Sync();
  journal.Close();
  file.Close();  // gives back a lock taken for the rewrite
  if (!written) return Result::kIoError;
  return Open(path, 1);
}

void CDictionary::Close() {
  index.ReleaseTable();
  journal.Close();
  file.Close();  // gives back a batch's lock with the descriptor
  isOpen = 0;
  editDepth = 0;
}

Result CDictionary::BeginEdits() {
  if (isOpen == 0) return Result::kClosed;
  if (editDepth > 0) {
    ++editDepth;
    file.pending->Mark();  // an inner batch is a savepoint
    return Result::kOk;
  }
  if (file.Lock() == 0) return Result::kBusy;
  // A file renamed over has no name left: only then (or with names elsewhere too) is the path
  // asked which file it names now.
  std::int64_t size = -1;
  std::uint32_t links = 1;
  if (file.SizeAndLinks(&size, &links) == 0 || links != 1) {
    if (Result r = FollowReplacement(); r != Result::kOk) return r;
    size = -1;
  }
  // A journal that another writer made since this one opened the file is found here. One that
  // is not ours, cannot be written, or is hot and cannot be rolled back stops every edit.
  Result recovered = journal.Open(false);
  if (recovered != Result::kIoError) recovered = RecoverJournal();
  if (recovered != Result::kOk) {
    file.Unlock();
    return recovered == Result::kDamaged ? Result::kDamaged : Result::kIoError;
  }
  // The transaction begins before the table is reread, so that the pages of heads it sets come
  // from that read.
  file.BeginTransaction(size);
  if (index.ReloadTable() == 0) {
    file.TakePending();
    file.Unlock();
    return Result::kIoError;
  }
  editDepth = 1;
  return Result::kOk;
}

Result CDictionary::FollowReplacement() {
  for (int tries = 0; !path.empty() && file.StillAt(path.c_str()) == 0; ++tries) {
    std::u16string at = path;
    Close();  // gives back the old file's lock
    if (tries == 3 || Open(at.c_str(), 1) != Result::kOk) return Result::kIoError;
    if (file.Lock() == 0) return Result::kBusy;
  }
  return Result::kOk;
}

Result CDictionary::EndEdits(Result outcome) {
  if (editDepth == 0) return outcome;
  if (--editDepth > 0) {
    if (outcome == Result::kOk) {
      file.pending->DropMark();
    } else {
      file.pending->RollBackToMark();
      index.ReloadTable();  // heads set inside the savepoint go with it
    }
    return outcome;
  }
  Result r = outcome;
  if (outcome == Result::kOk) {
    r = CommitEdits();
  } else {
    // The held writes are dropped unwritten. The blocks the batch appended go behind the file's
    // end, referenced by nothing, as an edit's appends always did.
    if (std::unique_ptr<CPendingWrites> dropped = file.TakePending()) WriteAppended(*dropped);
  }
  if (r != Result::kOk) index.ReloadTable();  // the file's heads, without the undone ones
  file.Unlock();
  return r;
}

bool CDictionary::WriteAppended(const CPendingWrites& pending) {
  const std::vector<std::uint8_t>& tail = pending.appended();
  return tail.empty() || file.AppendAt(pending.startLength(), tail.data(),
                                       static_cast<std::uint32_t>(tail.size())) != 0;
}

Result CDictionary::CommitEdits() {
  std::unique_ptr<CPendingWrites> pending = file.TakePending();
  if (pending == nullptr) return Result::kClosed;
  // The appended blocks first: until the in-place writes link them they mean nothing, so that a
  // commit that fails here has changed nothing.
  if (!WriteAppended(*pending)) return Result::kIoError;
  std::vector<CPendingWrites::Change> changes = pending->Changes();
  if (changes.empty()) return Result::kOk;
  bool sync = CurrentSyncLevel() == SyncLevel::kNormal;
  std::vector<JournalRecord> records;
  for (const CPendingWrites::Change& c : changes) records.push_back({c.offset, c.original, c.current});
  std::uint32_t startLength = pending->startLength();
  // The journal is made at the first commit (on POSIX already at a writable open). Nothing is
  // written in place without it.
  if (journal.Open(true) != Result::kOk || journal.Write(startLength, records, sync) != Result::kOk) {
    if (journal.problem() == JournalProblem::kNone) journal.SetProblem(JournalProblem::kIoError);
    return Result::kIoError;  // nothing was written in place
  }
  pending.reset();
  bool written = true;
  // Neighbouring pages go in one write.
  for (std::size_t i = 0; written && i < changes.size();) {
    std::vector<std::uint8_t> run = changes[i].current;
    std::uint32_t at = changes[i].offset;
    std::size_t j = i + 1;
    for (; j < changes.size() && changes[j].offset == at + run.size(); ++j) {
      run.insert(run.end(), changes[j].current.begin(), changes[j].current.end());
    }
    written = file.WriteAt(at, run.data(), static_cast<std::uint32_t>(run.size())) != 0;
    i = j;
  }
  if (written && sync) written = file.Sync() != 0;
  // The commit point: the done header, on the device before the operation says it is done. A
  // journal left hot would undo this transaction at the next open: when it cannot be cleared,
  // the transaction is undone now, and fails.
  if (written) written = journal.Finish(sync) == Result::kOk;
  if (!written) {
    RollBack(records);
    return Result::kIoError;
  }
  return Result::kOk;
}

Result CDictionary::RecoverJournal() {
  if (!journal.isOpen()) return Result::kOk;
  HotJournal hot;
  Result found = journal.ReadHot(&hot);
  if (found != Result::kOk) return found == Result::kAbsent ? Result::kOk : found;
  FileReader read = [this](std::uint32_t offset, std::uint8_t* out, std::uint32_t count) {
    return file.ReadAt(offset, out, count) == Result::kOk;
  };
  std::int64_t size = -1;
  std::uint32_t links = 0;
  if (file.SizeAndLinks(&size, &links) == 0) return Result::kIoError;
  bool sync = CurrentSyncLevel() == SyncLevel::kNormal;
  switch (FitHotJournal(hot, static_cast<std::uint64_t>(size), read)) {
    case JournalFit::kRollBack:
      return RollBack(hot.records);
    case JournalFit::kNotThisFile:
      return journal.Finish(sync);  // nothing of it is this file's: it is done with
    case JournalFit::kDamaged:
      break;
  }
  journal.SetProblem(JournalProblem::kDamaged);
  return Result::kDamaged;
}

Result CDictionary::RollBack(const std::vector<JournalRecord>& records) {
  bool written = true;
  for (const JournalRecord& r : records) {
    written =
        file.WriteAt(r.offset, r.bytes.data(), static_cast<std::uint32_t>(r.bytes.size())) != 0 &&
        written;
  }
  bool sync = CurrentSyncLevel() == SyncLevel::kNormal;
  if (written && sync) written = file.Sync() != 0;
  // A journal that could not be put back whole stays hot, for the next writer to try again.
  if (!written) {
    journal.SetProblem(JournalProblem::kIoError);
    return Result::kIoError;
  }
  return journal.Finish(sync);
}

Result CDictionary::Lookup(const ValueUnit* key, ValueUnit** out, std::uint16_t /*selector*/) {
  ValueUnit* ignored = nullptr;
  if (out == nullptr) out = &ignored;
  *out = nullptr;
  if (key == nullptr) return Result::kAbsent;
  BeforeQuery();
  if (file.inPlaceLength() != 0) return QueryInPlace(key, Query::kLookup, out);
  KeyPlace place = Locate(index, key);
  if (place.record == 0) return Result::kAbsent;
  CRecordChain chain;
  chain.Load(&file, place.record, key);
  if (chain.blocks.empty()) return Result::kAbsent;
  delete[] resultBuffer;
  resultBuffer = chain.CollectValues(nullptr, 0);
  chain.Release(0);
  *out = resultBuffer;
  return resultBuffer == nullptr ? Result::kEmpty : Result::kOk;
}

Result CDictionary::Find(const ValueUnit* key, ValueUnit** out) {
  *out = nullptr;
  if (!KeyAccepted(key)) return Result::kAbsent;
  BeforeQuery();
  if (file.inPlaceLength() != 0) return QueryInPlace(key, Query::kFind, out);
  KeyPlace place = Locate(index, key);
  if (place.found != Result::kOk) {
    return place.found == Result::kAbsent ? Result::kAbsent : Result::kIoError;
  }
  CRecordChain chain;
  Result loaded = chain.Load(&file, place.record, key);
  if (loaded != Result::kOk) return loaded;
  delete[] resultBuffer;
  resultBuffer = chain.CollectValues(nullptr, 0);
  chain.Release(0);
  *out = resultBuffer;
  return resultBuffer == nullptr ? Result::kEmpty : Result::kOk;
}

Result CDictionary::HasEntry(const ValueUnit* key) {
  if (key == nullptr) return Result::kAbsent;
  BeforeQuery();
  if (file.inPlaceLength() != 0) return QueryInPlace(key, Query::kHasEntry, nullptr);
  KeyPlace place = Locate(index, key);
  if (place.record == 0) return Result::kAbsent;
  CRecordChain chain;
  Result loaded = chain.Load(&file, place.record, key);
  if (chain.blocks.empty()) return loaded == Result::kIoError ? loaded : Result::kAbsent;
  bool hasValues = chain.CountValueUnits() > 0;
  chain.Release(0);
  return hasValues ? Result::kOk : Result::kEmpty;
}

Result CDictionary::QueryInPlace(const ValueUnit* key, Query query, ValueUnit** out) {
  CInPlaceReader reader(file.InPlace(0, file.inPlaceLength()), file.inPlaceLength());
  KeyPlace place = HashPlace(key);
  place.found = reader.FindChain(index.table, place.bucket, place.hash, &place.record);
  if (query == Query::kFind && place.found != Result::kOk) {
    return place.found == Result::kAbsent ? Result::kAbsent : Result::kIoError;
  }
  if (place.record == 0) return Result::kAbsent;
  Result walked = reader.FindGroups(place.record, key, UnitLength(key));
  if (query == Query::kFind && walked != Result::kOk) return walked;
  if (reader.groups() == 0) {
    return query == Query::kHasEntry && walked == Result::kIoError ? walked : Result::kAbsent;
  }
  if (reader.units() == 0 || query == Query::kHasEntry) {
    if (query != Query::kHasEntry) {
      delete[] resultBuffer;  // as a list handed out of the block-by-block path: none
      resultBuffer = nullptr;
    }
    return reader.units() == 0 ? Result::kEmpty : Result::kOk;
  }
  delete[] resultBuffer;
  resultBuffer = new ValueUnit[reader.units() + 1];
  reader.CopyValues(resultBuffer);
  *out = resultBuffer;
  return Result::kOk;
}

Result CDictionary::OpenImage(const std::uint8_t* image, std::uint32_t size) {
  if (image == nullptr) return Result::kRefused;
  file.AttachImage(image, size);
  path.clear();
  if (Result r = ReadSignature(file); r != Result::kOk) {
    file.Close();
    return r == Result::kAbsent ? Result::kDamaged : r;
  }
  if (index.LoadTable(&file) == 0) {
    index.ReleaseTable();
    file.Close();
    return Result::kDamaged;
  }
  isOpen = 1;
  return Result::kOk;
}

template <typename Change>
Result CDictionary::EditEntry(const ValueUnit* key, const ValueUnit* startValue, Change change) {
  CEditBatch batch(*this);
  if (batch.result() != Result::kOk) return batch.result();
  KeyPlace place = Locate(index, key);
  // A bucket chain that cannot be read may register the key behind the break: the key is not
  // taken as new (a second chain for its hash would never be reached), and nothing is appended.
  if (place.found == Result::kIoError || place.found == Result::kDamaged) {
    return batch.Finish(place.found);
  }
  if (place.record == 0) {
    return batch.Finish(startValue != nullptr ? StartChain(&file, index, place, key, startValue)
                                              : Result::kAbsent);
  }
  CRecordChain chain;
  Result loaded = startValue != nullptr ? LoadForAdding(chain, &file, place.record, key)
                                        : chain.Load(&file, place.record, key);
  if (loaded != Result::kOk) return batch.Finish(loaded);
  if (!chain.KeysHashTo(place.hash)) return batch.Finish(Result::kDamaged);
  Result r = change(chain);
  // The changed blocks are written only when the change succeeded; a failed change is dropped.
  if (chain.Release(r == Result::kOk ? 1 : 0) == 0) r = Result::kIoError;
  return batch.Finish(r);
}

Result CDictionary::AddEntry(const ValueUnit* key, const ValueUnit* value) {
  if (!PairAccepted(key, value)) return Result::kRefused;
  return EditEntry(key, value, [&](CRecordChain& chain) {
    return chain.AddPair(key, value) != 0 ? Result::kOk : Result::kIoError;
  });
}

Result CDictionary::AddEntryAtEnd(const ValueUnit* key, const ValueUnit* value) {
  if (!PairAccepted(key, value)) return Result::kRefused;
  return EditEntry(key, value, [&](CRecordChain& chain) {
    // A chain loaded whole holds no group of the key: its new value is its only one, and so
    // already last.
    if (chain.keyMode == 0) return chain.AddPair(key, value) != 0 ? Result::kOk : Result::kIoError;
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
  if (chain.AddPair(key, value) == 0) return Result::kIoError;
  ValueUnit* list = chain.CollectValues(nullptr, 0);
  if (list == nullptr) return Result::kIoError;
  int length = UnitLength(list);
  Result r = Result::kRefused;  // a position beyond the end
  if (MoveValue(list, length, value, position) != 0) {
    r = chain.ReplaceValues(list, length) != 0 ? Result::kOk : Result::kIoError;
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
