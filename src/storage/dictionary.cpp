#include "storage/dictionary.h"

#include <cstring>

#include "storage/coding.h"
#include "storage/format.h"
#include "storage/key_hash.h"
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

KeyPlace Locate(CBucketIndex& index, const ValueUnit* key) {
  CKeyHash hasher;
  KeyPlace place;
  place.hash = static_cast<std::uint32_t>(hasher.HashKey(key));
  place.bucket = static_cast<std::uint32_t>(hasher.ReverseBits(place.hash, 8));
  place.found = index.FindChain(place.bucket, place.hash, &place.record);
  return place;
}

// Whether (key, value) may be stored: both non-null, of one length of 1 to 15 units, unequal.
bool PairAccepted(const ValueUnit* key, const ValueUnit* value) {
  if (key == nullptr || value == nullptr) return false;
  int n = UnitLength(key);
  if (n > kMaxKeyUnits || UnitLength(value) != n) return false;
  return !UnitsEqual(key, value);
}

bool KeyAccepted(const ValueUnit* key) {
  if (key == nullptr) return false;
  int n = UnitLength(key);
  return n >= 1 && n <= kMaxKeyUnits;
}

// Holds the file's exclusive lock for one edit, with the bucket table reread under it so that
// heads another writer set are seen; inside an edit batch, the batch's lock.
class EditLock {
 public:
  explicit EditLock(CDictionary& d) : dictionary_(d), held_(d.BeginEdits() == 1) {}
  EditLock(const EditLock&) = delete;
  EditLock& operator=(const EditLock&) = delete;
  ~EditLock() {
    if (held_) dictionary_.EndEdits();
  }

  bool held() const { return held_; }

 private:
  CDictionary& dictionary_;
  bool held_;
};

// A key without a chain: its first record block holds the pair, then the bucket index registers
// the block under the key's hash.
int StartChain(CDicFile* file, CBucketIndex& index, const KeyPlace& place, const ValueUnit* key,
               const ValueUnit* value) {
  CRecordChain chain;
  std::uint32_t newOffset = chain.StartBlock(file, key, value);
  if (newOffset == 0) return 0;
  if (chain.Release(1) == 0) return 0;
  return index.Insert(place.bucket, place.hash, newOffset);
}

// Ends an edit of chain whose change returned r: writes the changed blocks when r is 1, drops
// them otherwise. Returns 1 only when the change succeeded and reached the file.
int FinishEdit(CRecordChain& chain, int r) { return chain.Release(r != 0 ? 1 : 0) != 0 ? r : 0; }

// Loads key's groups, or, when the key has none, every block of the chain. Returns false when
// nothing could be loaded or the chain could not be read to the end needed: a chain with an
// unreadable block is never edited.
bool LoadForAdding(CRecordChain& chain, CDicFile* file, std::uint32_t record,
                   const ValueUnit* key) {
  if (chain.Load(file, record, key) == 0) {
    // The key's groups may lie in the block that could not be read: a new group of the key in
    // front of them would end its list there, and they would never be reached.
    if (chain.incomplete != 0) return false;
    if (chain.Load(file, record, nullptr) == 0) return false;
  }
  return chain.incomplete == 0;
}

}  // namespace

CDictionary::~CDictionary() {
  if (isOpen != 0) Close();
  delete[] resultBuffer;
}

int CDictionary::Open(const ValueUnit* path, int writable) {
  if (path == nullptr) return 0;
  if (file.Open(path, writable) == 0) {
    file.Close();
    return 0;
  }
  std::uint8_t signature[format::kSignatureBytes];
  if (file.ReadAt(0, signature, format::kSignatureBytes) != 0) {
    for (int i = 0; i < format::kSignatureUnits; ++i) {
      if (DecodeFixed16(signature + 2 * i) != format::kSignature[i]) {
        Close();
        return 0;
      }
    }
  }
  if (index.LoadTable(&file) == 0) {
    index.ReleaseTable();
    file.Close();
    isOpen = 0;
    return 0;
  }
  isOpen = 1;
  return 1;
}

int CDictionary::Create(const ValueUnit* path) {
  if (path == nullptr) return 0;
  if (file.Create(path) == 0) {
    file.Close();
    return 0;
  }
  return InitializeCreated(path);
}

int CDictionary::CreateIfAbsent(const ValueUnit* path) {
  if (path == nullptr) return 0;
  if (file.CreateExclusive(path) == 0) {
    file.Close();
    return 0;
  }
  return InitializeCreated(path);
}

int CDictionary::InitializeCreated(const ValueUnit* path) {
  if (index.CreateTable(&file) == 0) {
    index.ReleaseTable();
    file.Close();
    return 0;
  }
  index.ReleaseTable();
  std::uint8_t signature[format::kSignatureBytes];
  for (int i = 0; i < format::kSignatureUnits; ++i) {
    EncodeFixed16(signature + 2 * i, format::kSignature[i]);
  }
  file.WriteAt(0, signature, format::kSignatureBytes);
  file.Close();
  return Open(path, 1);
}

void CDictionary::Close() {
  index.ReleaseTable();
  file.Close();  // gives back a batch's lock with the descriptor
  isOpen = 0;
  editDepth = 0;
}

int CDictionary::BeginEdits() {
  if (isOpen == 0) return 0;
  if (editDepth > 0) {
    ++editDepth;
    return 1;
  }
  if (file.Lock() == 0) return 0;
  if (index.ReloadTable() == 0) {
    file.Unlock();
    return 0;
  }
  editDepth = 1;
  return 1;
}

void CDictionary::EndEdits() {
  if (editDepth == 0) return;
  if (--editDepth == 0) file.Unlock();
}

int CDictionary::Lookup(const ValueUnit* key, ValueUnit** out, std::uint16_t /*selector*/) {
  ValueUnit* ignored = nullptr;
  if (out == nullptr) out = &ignored;
  *out = nullptr;
  if (key == nullptr) return 0;
  KeyPlace place = Locate(index, key);
  if (place.record == 0) return 0;
  CRecordChain chain;
  if (chain.Load(&file, place.record, key) == 0) return 0;
  delete[] resultBuffer;
  resultBuffer = chain.CollectValues(nullptr, 0);
  chain.Release(0);
  *out = resultBuffer;
  return 1;
}

Result CDictionary::Find(const ValueUnit* key, ValueUnit** out) {
  *out = nullptr;
  if (!KeyAccepted(key)) return Result::kAbsent;
  KeyPlace place = Locate(index, key);
  if (place.found != Result::kOk) {
    return place.found == Result::kAbsent ? Result::kAbsent : Result::kIoError;
  }
  CRecordChain chain;
  int kept = chain.Load(&file, place.record, key);
  if (chain.incomplete != 0) return Result::kIoError;
  if (kept == 0) return Result::kAbsent;
  delete[] resultBuffer;
  resultBuffer = chain.CollectValues(nullptr, 0);
  chain.Release(0);
  *out = resultBuffer;
  return resultBuffer == nullptr ? Result::kEmpty : Result::kOk;
}

int CDictionary::HasEntry(const ValueUnit* key, int* emptyOut) {
  if (emptyOut != nullptr) *emptyOut = 0;
  if (key == nullptr) return 0;
  KeyPlace place = Locate(index, key);
  if (place.record == 0) return 0;
  CRecordChain chain;
  if (chain.Load(&file, place.record, key) == 0) return 0;
  bool hasValues = chain.CountValueUnits() > 0;
  chain.Release(0);
  if (hasValues) return 1;
  if (emptyOut != nullptr) *emptyOut = 1;
  return 0;
}

int CDictionary::AddEntry(const ValueUnit* key, const ValueUnit* value) {
  if (!PairAccepted(key, value)) return 0;
  EditLock lock(*this);
  if (!lock.held()) return 0;
  KeyPlace place = Locate(index, key);
  if (place.record == 0) return StartChain(&file, index, place, key, value);
  CRecordChain chain;
  if (!LoadForAdding(chain, &file, place.record, key)) return 0;
  return FinishEdit(chain, chain.AddPair(key, value));
}

int CDictionary::AddEntryAtEnd(const ValueUnit* key, const ValueUnit* value) {
  if (!PairAccepted(key, value)) return 0;
  EditLock lock(*this);
  if (!lock.held()) return 0;
  KeyPlace place = Locate(index, key);
  if (place.record == 0) return StartChain(&file, index, place, key, value);
  CRecordChain chain;
  int r;
  if (chain.Load(&file, place.record, key) != 0) {
    r = chain.incomplete == 0 ? AddAndMove(chain, key, value, -1) : 0;
  } else {
    // The key has no group (unless it lies behind a block that could not be read): its new
    // value is its only one, and so already last.
    r = chain.incomplete == 0 && chain.Load(&file, place.record, nullptr) != 0 &&
                chain.incomplete == 0
            ? chain.AddPair(key, value)
            : 0;
  }
  return FinishEdit(chain, r);
}

int CDictionary::InsertEntryAt(const ValueUnit* key, const ValueUnit* value, int position) {
  if (!PairAccepted(key, value)) return 0;
  EditLock lock(*this);
  if (!lock.held()) return 0;
  KeyPlace place = Locate(index, key);
  if (place.record == 0) return 0;
  CRecordChain chain;
  if (chain.Load(&file, place.record, key) == 0) return 0;
  int r = chain.incomplete == 0 ? AddAndMove(chain, key, value, position) : 0;
  return FinishEdit(chain, r);
}

int CDictionary::AddAndMove(CRecordChain& chain, const ValueUnit* key, const ValueUnit* value,
                            int position) {
  if (chain.AddPair(key, value) == 0) return 0;
  ValueUnit* list = chain.CollectValues(nullptr, 0);
  if (list == nullptr) return 0;
  int length = UnitLength(list);
  int r = MoveValue(list, length, value, position);
  if (r != 0) r = chain.ReplaceValues(list, length);
  delete[] list;
  return r;
}

int CDictionary::RemoveEntry(const ValueUnit* key, const ValueUnit* value) {
  if (!PairAccepted(key, value)) return 0;
  EditLock lock(*this);
  if (!lock.held()) return 0;
  KeyPlace place = Locate(index, key);
  if (place.record == 0) return 0;
  CRecordChain chain;
  if (chain.Load(&file, place.record, key) == 0) return 0;
  int r = chain.incomplete == 0 ? chain.RemoveValue(value) : 0;
  return FinishEdit(chain, r);
}

int CDictionary::ReplaceValues(const ValueUnit* key, const ValueUnit* values, int length) {
  if (!KeyAccepted(key) || (values == nullptr && length != 0)) return 0;
  EditLock lock(*this);
  if (!lock.held()) return 0;
  KeyPlace place = Locate(index, key);
  if (place.record == 0) return 0;
  CRecordChain chain;
  if (chain.Load(&file, place.record, key) == 0) return 0;
  int r = chain.incomplete == 0 ? chain.ReplaceValues(values, length) : 0;
  return FinishEdit(chain, r);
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
