/*
 * Holds part of one record chain in memory while an operation reads or edits it, then writes the
 * changed blocks back. Load hands the chain to a walk function, which passes blocks back through
 * Keep; the value methods then go over the kept blocks in order and join their current groups into
 * one list. Edits mark blocks dirty, and Release decides whether those blocks reach the file or
 * are dropped.
 */
#include "storage/record_chain.h"

#include <array>

#include "storage/chain_walk.h"
#include "storage/format.h"
#include "storage/key_hash.h"

namespace hanjadb {

namespace {

// Values are as long as their key, so the values ab and cd under the key kk take 2 * 2 = 4 units.
int CurrentUnits(const CRecordBlock& b) {
  std::uint16_t header = b.CurrentHeader();
  return format::GroupCount(header) * format::GroupKeyLength(header);
}

}  // namespace

CRecordChain::~CRecordChain() = default;

bool CRecordChain::Holds(std::uint32_t offset) const {
  for (const auto& b : blocks) {
    if (b->offset == offset) return true;
  }
  return false;
}

// group is the unit position of the key group's header in the block, so the key starts at group +
// 1; it is kNoGroup in all-blocks mode.
void CRecordChain::Keep(std::uint32_t offset, const std::uint8_t* bytes, int group) {
  auto b = std::make_unique<CRecordBlock>();
  b->Take(offset, bytes);
  b->current = group;
  blocks.push_back(std::move(b));
}

Result CRecordChain::Load(CBlockFile* f, std::uint32_t firstOffset, const ValueUnit* key,
                          CChainIndex* index, std::uint32_t hash) {
  file = f;
  // Old blocks go before the null check, so a Load that returns kClosed leaves none of them
  // behind.
  if (!blocks.empty() || tail != nullptr) Release(0);
  keyMode = key != nullptr ? 1 : 0;
  if (f == nullptr) return Result::kClosed;
  if (key == nullptr) return WalkRecordChain(*f, firstOffset, nullptr, 0, *this);
  return WalkKeyGroups(*f, hash, firstOffset, key, UnitLength(key), *this, index);
}

bool CRecordChain::KeysHashTo(std::uint32_t hash) const {
  CKeyHash hasher;
  ValueUnit key[kMaxKeyUnits + 1];
  for (const auto& b : blocks) {
    for (format::GroupWalk g(b->View()); g.Next();) {
      int n = g.keyLength();
      // The key starts one unit behind the group's header. HashKey gets no length, so the zero
      // unit marks the end.
      for (int i = 0; i < n; ++i) key[i] = b->Unit(g.position() + 1 + i);
      key[n] = 0;
      if (static_cast<std::uint32_t>(hasher.HashKey(key)) != hash) return false;
    }
  }
  return true;
}

int CRecordChain::CountValueUnits() const {
  int total = 0;
  for (const auto& b : blocks) {
    if (b->buffer == nullptr || b->current == CRecordBlock::kNoGroup) return 0;
    total += CurrentUnits(*b);
  }
  return total;
}

ValueUnit* CRecordChain::CollectValues(ValueUnit* buffer, int capacity) const {
  ValueUnit* allocated = nullptr;
  if (buffer == nullptr) {
    int units = CountValueUnits();
    if (units == 0) return nullptr;
    allocated = buffer = new ValueUnit[units + 1];
    capacity = units;
  }
  int total = 0;
  for (const auto& b : blocks) {
    // Room is checked block by block, so a null result can leave earlier groups in the caller's
    // buffer: with groups of 4 and 2 units and capacity 5, the first is copied before 4 + 2 > 5
    // fails.
    if (b->buffer == nullptr || b->current == CRecordBlock::kNoGroup ||
        total + CurrentUnits(*b) > capacity) {
      delete[] allocated;
      return nullptr;
    }
    b->CopyCurrentValues(buffer + total);
    total += CurrentUnits(*b);
  }
  buffer[total] = 0;
  return buffer;
}

Result CRecordChain::Release(int save) {
  Result r = Result::kOk;
  auto write = [this](const CRecordBlock& b) {
    if (file == nullptr || b.buffer == nullptr || b.offset == 0) return Result::kRefused;
    return b.dirty != 0 ? file->WriteAt(b.offset, b.buffer, format::kRecordBlockBytes)
                        : Result::kOk;
  };
  if (save == 1) {
    for (const auto& b : blocks) {
      r = write(*b);
      if (r != Result::kOk) break;
    }
    // The tail is tried even after a kept block failed, but r keeps the first failure.
    if (tail != nullptr) {
      Result t = write(*tail);
      if (r == Result::kOk) r = t;
    }
  }
  blocks.clear();
  tail.reset();
  return r;
}

Result CRecordChain::StartBlock(CBlockFile* f, const ValueUnit* key, const ValueUnit* value,
                                std::uint32_t* at) {
  *at = 0;
  file = f;
  if (f == nullptr) return Result::kClosed;
  auto b = std::make_unique<CRecordBlock>();
  if (Result r = b->CreateNew(*f); r != Result::kOk) return r;
  if (b->AddValue(key, value) == 0) return Result::kRefused;
  *at = b->offset;
  blocks.push_back(std::move(b));
  return Result::kOk;
}

Result CRecordChain::LoadTailFrom(const CRecordBlock& block,
                                  std::unique_ptr<CRecordBlock>* tailBlock) {
  tailBlock->reset();
  std::uint32_t next = block.Next();
  if (next == 0) return Result::kAbsent;
  if (file == nullptr) return Result::kClosed;
  auto t = std::make_unique<CRecordBlock>();
  // One block object is reused for each hop, so only the last block survives. The hop limit ends a
  // cycle, where no next is ever 0.
  for (std::uint32_t hops = 1;; ++hops) {
    if (file->WalkTooLong(hops, format::kRecordBlockBytes)) return Result::kDamaged;
    if (Result r = t->Load(*file, next); r != Result::kOk) return r;
    next = t->Next();
    if (next == 0) {
      *tailBlock = std::move(t);
      return Result::kOk;
    }
  }
}

Result CRecordChain::AddPair(const ValueUnit* key, const ValueUnit* value) {
  if (blocks.empty()) return Result::kRefused;
  for (const auto& b : blocks) {
    if (b->AddValue(key, value) != 0) return Result::kOk;
  }
  // The blocks are owned through pointers, so last stays valid when StartBlock grows the vector,
  // and it still means the block before the new one.
  CRecordBlock* last = blocks.back().get();
  if (last->Next() != 0) {
    // The new block goes behind the chain's real end; without that end nothing may be linked.
    if (Result r = LoadTailFrom(*last, &tail); r != Result::kOk) return r;
  }
  std::uint32_t off = 0;
  if (Result r = StartBlock(file, key, value, &off); r != Result::kOk) return r;
  CRecordBlock* end = tail != nullptr ? tail.get() : last;
  end->SetNext(off);
  end->dirty = 1;
  // A key-mode load stops at the first group of the key whose flag is clear, so without the flag
  // it would not go on to the new block.
  if (keyMode == 1 && last->buffer != nullptr && last->current != CRecordBlock::kNoGroup) {
    last->SetCurrentHeader(static_cast<std::uint16_t>(last->CurrentHeader() |
                                                      format::kContinuedFlag));
    last->dirty = 1;
  }
  return Result::kOk;
}

int CRecordChain::ReplaceValues(const ValueUnit* values, int length) {
  if (length != CountValueUnits()) return 0;
  if (blocks.empty()) return 1;
  int total = 0;
  for (const auto& b : blocks) {
    // An all-blocks chain counts 0 units, so length 0 passes the first test and is turned away
    // here.
    if (b->buffer == nullptr || b->current == CRecordBlock::kNoGroup) return 0;
    int m = CurrentUnits(*b);
    if (b->OverwriteValues(values + total, m) == 0) return 0;
    total += m;
  }
  return 1;
}

int CRecordChain::CutGroups(const ValueUnit* key) {
  if (keyMode == 0 || key == nullptr) return 0;
  std::array<ValueUnit, format::kRecordUsableUnits + 1> cut;
  for (const auto& b : blocks) {
    if (b->current == CRecordBlock::kNoGroup) return 0;
    std::uint16_t header = b->CurrentHeader();
    // Header, key and values: a one-unit key with 2 values gives 1 + 1 * (1 + 2) = 4 units.
    int size = 1 + format::GroupKeyLength(header) * (1 + format::GroupCount(header));
    if (b->CutGroup(key, cut.data(), size) == 0) return 0;
    // The old position no longer names the key's group; with kNoGroup, CountValueUnits returns 0
    // and a second cut fails.
    b->current = CRecordBlock::kNoGroup;
  }
  return 1;
}

int CRecordChain::RemoveValue(const ValueUnit* value) {
  for (const auto& b : blocks) {
    if (b->RemoveValue(value) != 0) return 1;
  }
  return 0;
}

}  // namespace hanjadb
