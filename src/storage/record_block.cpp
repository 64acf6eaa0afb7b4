/*
 * Finds, grows, shrinks and moves the groups of one record block in a heap buffer that keeps the
 * stored layout. Load, Take or CreateNew fills the buffer; FindGroup or AddValue then sets
 * `current`, and RemoveValue, OverwriteValues and CopyCurrentValues work on the group it marks.
 * Groups stay packed from unit 0, so a removal closes the gap and an addition goes to the used
 * end. The edits change memory and set `dirty`; storing the changed bytes is left to the caller.
 */
#include "storage/record_block.h"

#include <array>
#include <cstring>

#include "storage/format.h"

namespace hanjadb {

CRecordBlock::~CRecordBlock() { delete[] buffer; }

bool CRecordBlock::IsSound(const std::uint8_t* bytes) {
  return format::RecordBlockSound(format::RecordBlockView(bytes));
}

// count is in units of two bytes. The two ranges may overlap, hence memmove; units left behind at
// the old end stay stale until overwritten.
void CRecordBlock::MoveUnits(int from, int to, int count) {
  if (count > 0) std::memmove(Writer().UnitAddress(to), Writer().UnitAddress(from), 2 * count);
}

void CRecordBlock::CopyCurrentValues(ValueUnit* out) const {
  std::uint16_t header = CurrentHeader();
  int n = format::GroupKeyLength(header);
  int units = format::GroupCount(header) * n;
  int start = current + 1 + n;
  for (int i = 0; i < units; ++i) out[i] = Unit(start + i);
}

// Unlike Load, this takes the bytes unchecked, so they must already be known to be sound.
void CRecordBlock::Take(std::uint32_t at, const std::uint8_t* bytes) {
  if (buffer == nullptr) buffer = new std::uint8_t[format::kRecordBlockBytes];
  std::memcpy(buffer, bytes, format::kRecordBlockBytes);
  offset = at;
}

Result CRecordBlock::Load(CBlockFile& f, std::uint32_t at) {
  if (buffer == nullptr) buffer = new std::uint8_t[format::kRecordBlockBytes];
  // A link off the block grid is damage, whatever bytes lie there.
  Result why = Result::kOk;
  if (f.Block(at, format::kRecordBlockBytes, buffer, &why) == nullptr) return why;
  // The whole block is walked before offset is set, so offset moves on only to a block the edits
  // can work on.
  if (!IsSound(buffer)) return Result::kDamaged;
  offset = at;
  return Result::kOk;
}

int CRecordBlock::FindGroup(const ValueUnit* key) {
  if (buffer == nullptr || key == nullptr) return kNoGroup;
  int n = UnitLength(key);
  for (format::GroupWalk g(View()); g.Next();) {
    if (g.KeyIs(key, n)) {
      current = g.position();
      return current;
    }
  }
  return kNoGroup;
}

Result CRecordBlock::CreateNew(CBlockFile& f) {
  if (buffer != nullptr) return Result::kRefused;
  buffer = new std::uint8_t[format::kRecordBlockBytes]();
  std::uint32_t at = 0;
  if (Result r = f.Append(buffer, format::kRecordBlockBytes, &at); r != Result::kOk) {
    // Without the buffer the object is as it was, so a later call is not refused.
    delete[] buffer;
    buffer = nullptr;
    return r;
  }
  offset = at;
  return Result::kOk;
}

int CRecordBlock::AddValue(const ValueUnit* key, const ValueUnit* value) {
  if (buffer == nullptr || key == nullptr || value == nullptr) return 0;
  int n = UnitLength(key);
  if (n == 0 || n > kMaxKeyUnits || UnitLength(value) != n) return 0;
  int used = Used();
  // For an existing group this keeps one unit spare: n = 2 is refused at used 58, though 58 + 2 =
  // 60.
  if (used + n + 1 > format::kRecordUsableUnits) return 0;
  int g = FindGroup(key);
  if (g != kNoGroup) {
    std::uint16_t header = Unit(g);
    int count = format::GroupCount(header);
    int size = 1 + n + count * n;
    if (g + size < used) {
      // Move the group behind all others before it grows.
      // A group fits the block's usable units.
      std::array<ValueUnit, format::kRecordUsableUnits + 1> moved;
      // With used 12 and a group of 7 units at 0, the cut leaves 5 used units and the append puts
      // the group at 5, so used is 12 again.
      if (CutGroup(key, moved.data(), size) == 0 || AppendUnits(moved.data(), size) == 0) return 0;
      g = used - size;
    }
    current = g;
    // The count sits in the low six bits and stays below 60 here, so adding 1 cannot carry into
    // the key length.
    SetUnit(g, static_cast<ValueUnit>(header + 1));
    int at = g + 1 + n + count * n;
    for (int i = 0; i < n; ++i) SetUnit(at + i, value[i]);
    SetUsed(used + n);
  } else {
    if (used + 2 * n + 1 > format::kRecordUsableUnits) return 0;
    g = used;
    current = g;
    SetUnit(g, format::NewGroupHeader(n));
    for (int i = 0; i < n; ++i) SetUnit(g + 1 + i, key[i]);
    for (int i = 0; i < n; ++i) SetUnit(g + 1 + n + i, value[i]);
    SetUsed(used + 2 * n + 1);
  }
  dirty = 1;
  return 1;
}

int CRecordBlock::RemoveValue(const ValueUnit* value) {
  if (buffer == nullptr || current == kNoGroup || value == nullptr) return 0;
  std::uint16_t header = CurrentHeader();
  int count = format::GroupCount(header);
  int n = format::GroupKeyLength(header);
  // At count 0 the subtraction below would borrow from the key length bits.
  if (count == 0 || UnitLength(value) != n) return 0;
  int first = current + 1 + n;
  for (int i = 0; i < count; ++i) {
    int at = first + i * n;
    if (UnitsAt(at, value, n)) {
      int used = Used();
      // The tail holds the later values and any later groups; `current` lies before it and stays
      // valid.
      MoveUnits(at + n, at, used - (at + n));
      SetUsed(used - n);
      SetCurrentHeader(static_cast<std::uint16_t>(header - 1));
      dirty = 1;
      return 1;
    }
  }
  return 0;
}

int CRecordBlock::OverwriteValues(const ValueUnit* values, int length) {
  if (buffer == nullptr || current == kNoGroup || length < 0) return 0;
  std::uint16_t header = CurrentHeader();
  int n = format::GroupKeyLength(header);
  if (length > format::GroupCount(header) * n) return 0;
  if (length > 0 && values == nullptr) return 0;
  int first = current + 1 + n;
  for (int i = 0; i < length; ++i) SetUnit(first + i, values[i]);
  dirty = 1;
  return 1;
}

int CRecordBlock::CutGroup(const ValueUnit* key, ValueUnit* target, int length) {
  if (buffer == nullptr || key == nullptr || target == nullptr || length < 0) return 0;
  int g = FindGroup(key);
  if (g == kNoGroup) return 0;
  int used = Used();
  if (g + length > used) return 0;
  // The copy must come first, since the move below overwrites these units.
  for (int i = 0; i < length; ++i) target[i] = Unit(g + i);
  MoveUnits(g + length, g, used - (g + length));
  SetUsed(used - length);
  dirty = 1;
  return 1;
}

int CRecordBlock::AppendUnits(const ValueUnit* source, int length) {
  if (buffer == nullptr || source == nullptr || length <= 0) return 0;
  int used = Used();
  if (used + length > format::kRecordUsableUnits) return 0;
  for (int i = 0; i < length; ++i) SetUnit(used + i, source[i]);
  SetUsed(used + length);
  dirty = 1;
  return 1;
}

}  // namespace hanjadb
