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

}  // namespace

CDictionary::~CDictionary() {
  if (isOpen != 0) Close();
  delete[] resultBuffer;
}

Result CDictionary::Open(const ValueUnit* path, int writable) {
  if (path == nullptr) return Result::kRefused;
  if (file.Open(path, writable) == 0) {
    file.Close();
    return Result::kIoError;
  }
  std::uint8_t signature[format::kSignatureBytes];
  if (file.ReadAt(0, signature, format::kSignatureBytes) == Result::kOk) {
    for (int i = 0; i < format::kSignatureUnits; ++i) {
      if (DecodeFixed16(signature + 2 * i) != format::kSignature[i]) {
        Close();
        return Result::kDamaged;
      }
    }
  }
  if (index.LoadTable(&file) == 0) {
    index.ReleaseTable();
    file.Close();
    isOpen = 0;
    return Result::kDamaged;
  }
  isOpen = 1;
  return Result::kOk;
}

Result CDictionary::Create(const ValueUnit* path) {
  if (path == nullptr) return Result::kRefused;
  if (file.Create(path) == 0) {
    file.Close();
    return Result::kIoError;
  }
  return InitializeCreated(path);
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
  if (index.CreateTable(&file) == 0) {
    index.ReleaseTable();
    file.Close();
    return Result::kIoError;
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

Result CDictionary::BeginEdits() {
  if (isOpen == 0) return Result::kClosed;
  if (editDepth > 0) {
    ++editDepth;
    return Result::kOk;
  }
  if (file.Lock() == 0) return Result::kBusy;
  if (index.ReloadTable() == 0) {
    file.Unlock();
    return Result::kIoError;
  }
  editDepth = 1;
  return Result::kOk;
}

void CDictionary::EndEdits() {
  if (editDepth == 0) return;
  if (--editDepth == 0) file.Unlock();
}

Result CDictionary::Lookup(const ValueUnit* key, ValueUnit** out, std::uint16_t /*selector*/) {
  ValueUnit* ignored = nullptr;
  if (out == nullptr) out = &ignored;
  *out = nullptr;
  if (key == nullptr) return Result::kAbsent;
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
  KeyPlace place = Locate(index, key);
  if (place.record == 0) return Result::kAbsent;
  CRecordChain chain;
  Result loaded = chain.Load(&file, place.record, key);
  if (chain.blocks.empty()) return loaded == Result::kIoError ? loaded : Result::kAbsent;
  bool hasValues = chain.CountValueUnits() > 0;
  chain.Release(0);
  return hasValues ? Result::kOk : Result::kEmpty;
}

template <typename Change>
Result CDictionary::EditEntry(const ValueUnit* key, const ValueUnit* startValue, Change change) {
  CEditBatch batch(*this);
  if (batch.result() != Result::kOk) return batch.result();
  KeyPlace place = Locate(index, key);
  if (place.record == 0) {
    return startValue != nullptr ? StartChain(&file, index, place, key, startValue)
                                 : Result::kAbsent;
  }
  CRecordChain chain;
  Result loaded = startValue != nullptr ? LoadForAdding(chain, &file, place.record, key)
                                        : chain.Load(&file, place.record, key);
  if (loaded != Result::kOk) return loaded;
  Result r = change(chain);
  // The changed blocks are written only when the change succeeded; a failed change is dropped.
  if (chain.Release(r == Result::kOk ? 1 : 0) == 0) return Result::kIoError;
  return r;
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
  return EditEntry(key, nullptr, [&](CRecordChain& chain) {
    return AddAndMove(chain, key, value, position);
  });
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
