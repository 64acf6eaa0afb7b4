#include "storage/record_chain.h"

#include <array>

#include "storage/format.h"
#include "storage/key_hash.h"

namespace hanjadb {

namespace {


int CurrentUnits(const CRecordBlock& b) {
  std::uint16_t header = b.CurrentHeader();
  return format::GroupCount(header) * format::GroupKeyLength(header);
}

}  // namespace

CRecordChain::~CRecordChain() = default;

bool CRecordChain::WalkTooLong(std::uint32_t hops) const {
  return file->WalkTooLong(hops, format::kRecordBlockBytes);
}

bool CRecordChain::Holds(std::uint32_t offset) const {
  for (const auto& b : blocks) {
    if (b->offset == offset) return true;
  }
  return false;
}

std::unique_ptr<CRecordBlock> CRecordChain::LoadBlock(std::uint32_t offset) {
  auto b = std::make_unique<CRecordBlock>();
  if (b->Load(file, offset) == 0) return nullptr;
  return b;
}

Result CRecordChain::Load(CDicFile* f, std::uint32_t firstOffset, const ValueUnit* key) {
  file = f;
  if (!blocks.empty() || tail != nullptr) Release(0);
  std::unique_ptr<CRecordBlock> b = LoadBlock(firstOffset);
  if (b == nullptr) return Result::kIoError;
  keyMode = key != nullptr ? 1 : 0;
  for (std::uint32_t hops = 1;; ++hops) {
    bool keep = key == nullptr || b->FindGroup(key) != CRecordBlock::kNoGroup;
    bool last = keep && key != nullptr && !format::GroupContinued(b->CurrentHeader());
    std::uint32_t next = b->Next();
    if (keep) blocks.push_back(std::move(b));
    if (last || next == 0) break;
    // A cycle of next links: a kept block must not be kept again (its values would repeat).
    if (WalkTooLong(hops) || Holds(next)) return Result::kIoError;
    // A skipped block's object (and buffer) takes the next block; a kept one went to blocks.
    if (b == nullptr) b = std::make_unique<CRecordBlock>();
    if (b->Load(file, next) == 0) return Result::kIoError;
  }
  return blocks.empty() ? Result::kAbsent : Result::kOk;
}

bool CRecordChain::KeysHashTo(std::uint32_t hash) const {
  CKeyHash hasher;
  ValueUnit key[kMaxKeyUnits + 1];
  for (const auto& b : blocks) {
    int used = b->Used();
    for (int p = 0; p < used;) {
      std::uint16_t header = b->Unit(p);
      int n = format::GroupKeyLength(header);
      for (int i = 0; i < n; ++i) key[i] = b->Unit(p + 1 + i);
      key[n] = 0;
      if (static_cast<std::uint32_t>(hasher.HashKey(key)) != hash) return false;
      p += 1 + n + format::GroupCount(header) * n;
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

int CRecordChain::Release(int save) {
  int r = 1;
  if (save == 1) {
    for (const auto& b : blocks) {
      if (file == nullptr || b->buffer == nullptr || b->offset == 0) {
        r = 0;
        break;
      }
      if (b->dirty != 0 && file->WriteAt(b->offset, b->buffer, format::kRecordBlockBytes) == 0) {
        r = 0;
        break;
      }
    }
    if (tail != nullptr) {
      if (file == nullptr || tail->buffer == nullptr || tail->offset == 0) {
        r = 0;
      } else if (tail->dirty != 0 &&
                 file->WriteAt(tail->offset, tail->buffer, format::kRecordBlockBytes) == 0) {
        r = 0;
      }
    }
  }
  blocks.clear();
  tail.reset();
  return r;
}

std::uint32_t CRecordChain::StartBlock(CDicFile* f, const ValueUnit* key,
                                       const ValueUnit* value) {
  file = f;
  auto b = std::make_unique<CRecordBlock>();
  if (b->CreateNew(f) == 0) return 0;
  if (b->AddValue(key, value) == 0) return 0;
  std::uint32_t offset = b->offset;
  blocks.push_back(std::move(b));
  return offset;
}

std::unique_ptr<CRecordBlock> CRecordChain::LoadTailFrom(const CRecordBlock& block) {
  std::uint32_t next = block.Next();
  if (next == 0 || file == nullptr) return nullptr;
  auto t = std::make_unique<CRecordBlock>();
  for (std::uint32_t hops = 1;; ++hops) {
    if (WalkTooLong(hops) || t->Load(file, next) == 0) return nullptr;
    next = t->Next();
    if (next == 0) return t;
  }
}

int CRecordChain::AddPair(const ValueUnit* key, const ValueUnit* value) {
  if (blocks.empty()) return 0;
  for (const auto& b : blocks) {
    if (b->AddValue(key, value) != 0) return 1;
  }
  CRecordBlock* last = blocks.back().get();
  if (last->Next() != 0) {
    // The new block goes behind the chain's real end; without that end nothing may be linked.
    tail = LoadTailFrom(*last);
    if (tail == nullptr) return 0;
  }
  std::uint32_t off = StartBlock(file, key, value);
  if (off == 0) return 0;
  CRecordBlock* end = tail != nullptr ? tail.get() : last;
  end->SetNext(off);
  end->dirty = 1;
  if (keyMode == 1 && last->buffer != nullptr && last->current != CRecordBlock::kNoGroup) {
    last->SetCurrentHeader(static_cast<std::uint16_t>(last->CurrentHeader() |
                                                      format::kContinuedFlag));
    last->dirty = 1;
  }
  return 1;
}

int CRecordChain::ReplaceValues(const ValueUnit* values, int length) {
  if (length != CountValueUnits()) return 0;
  if (blocks.empty()) return 1;
  int total = 0;
  for (const auto& b : blocks) {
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
    int size = 1 + format::GroupKeyLength(header) * (1 + format::GroupCount(header));
    if (b->CutGroup(key, cut.data(), size) == 0) return 0;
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
