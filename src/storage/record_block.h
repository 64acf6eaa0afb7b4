// The in-memory copy of one 128-byte record block while one dictionary operation works on it.

#ifndef HANJADB_STORAGE_RECORD_BLOCK_H_
#define HANJADB_STORAGE_RECORD_BLOCK_H_

#include <cstdint>

#include "storage/block_file.h"
#include "storage/format.h"
#include "storage/record_block_codec.h"
#include "storage/result.h"
#include "storage/value_unit.h"

namespace hanjadb {

// Positions are counted in value units from the start of the data area (unit 0 is at byte 6).
// `buffer` holds the block byte for byte as stored; its fields are read and written through
// record_block_codec.h.
//
// Objects are created on the heap by CRecordChain, one per block, and destroyed by it.
class CRecordBlock {
 public:
  static constexpr int kNoGroup = -1;  // value of `current` when no group is current

  CRecordBlock() = default;
  CRecordBlock(const CRecordBlock&) = delete;
  CRecordBlock& operator=(const CRecordBlock&) = delete;

  // Frees the buffer; writes nothing.
  virtual ~CRecordBlock();

  // Whether the 128 bytes at bytes keep the rules of a record block: used <= 60, every group's
  // key length 1 to 15, every group inside the used area (format::GroupWalk). A block that
  // breaks them counts as damaged.
  static bool IsSound(const std::uint8_t* bytes);

  // Takes the 128 bytes at bytes, read from offset, as this block (allocating the buffer on
  // first use). Changes neither `dirty` nor `current`.
  void Take(std::uint32_t offset, const std::uint8_t* bytes);

  // Reads the 128 bytes at offset of f into the buffer (allocated on first use): kOk; kDamaged
  // when offset is off the block grid or past the end, or the block is not sound; the read's
  // failure else. On failure `offset` keeps its previous value. Changes neither `dirty` nor
  // `current`.
  Result Load(CBlockFile& f, std::uint32_t offset);

  // The position of the header of key's group in this block, or kNoGroup. The key must match the
  // stored key unit for unit over its whole length. On success the group becomes `current`;
  // otherwise `current` is unchanged.
  int FindGroup(const ValueUnit* key);

  // Editing. Every edit works on the buffer only and sets `dirty`; a call that returns 0 leaves
  // the block unchanged.

  // On an object without a buffer: appends a zero-filled block to f and takes it as this block.
  // kOk, or the append's failure (the object then keeps no buffer and `offset` stays 0).
  Result CreateNew(CBlockFile& f);

  // Appends value (of the key's length) to key's group, first moving the group behind all other
  // groups; starts a new group behind all others when the block has none for key. Room: every
  // call needs used + n + 1 <= 60, a new group also used + 2n + 1 <= 60. Keys of 1 to 15 units.
  // Afterwards the group is last in the block, value last in the group, and the group `current`.
  int AddValue(const ValueUnit* key, const ValueUnit* value);

  // Removes the first occurrence of value from the current group. A group whose count drops to
  // 0 stays, with its header and key: the key then has an empty list in this block.
  int RemoveValue(const ValueUnit* value);

  // Overwrites the first length value units of the current group with values. length must not
  // exceed the group's count * n. Marks the block dirty also for length 0.
  int OverwriteValues(const ValueUnit* values, int length);

  // Copies length units from the start of key's group into target and removes them from the
  // block; length must be the group's size. `current` stays at the position where it began.
  int CutGroup(const ValueUnit* key, ValueUnit* target, int length);

  // Appends length units from source behind the used area (needs used + length <= 60).
  int AppendUnits(const ValueUnit* source, int length);

  // Field access, decoded from `buffer`. Requires a buffer.
  std::uint32_t Next() const { return View().next(); }
  void SetNext(std::uint32_t next) { Writer().SetNext(next); }
  int Used() const { return View().used(); }
  ValueUnit Unit(int position) const { return View().unit(position); }
  void SetUnit(int position, ValueUnit unit) { Writer().SetUnit(position, unit); }
  format::RecordBlockView View() const { return format::RecordBlockView(buffer); }

  // The header of the current group. Requires current != kNoGroup.
  std::uint16_t CurrentHeader() const { return Unit(current); }
  void SetCurrentHeader(std::uint16_t header) { SetUnit(current, header); }

  // Copies the units of the current group's values (count * n of them) to out.
  void CopyCurrentValues(ValueUnit* out) const;

  std::uint8_t* buffer = nullptr;  // the 128 bytes of the block, or null
  std::uint32_t offset = 0;        // the block's file offset; 0 until read or appended
  int dirty = 0;                   // 1 when buffer changed since it was read or created
  int current = kNoGroup;          // header position of the current group, or kNoGroup

 private:
  format::RecordBlockWriter Writer() { return format::RecordBlockWriter(buffer); }
  void SetUsed(int used) { Writer().SetUsed(used); }
  // Whether the n units at position equal the n units of s.
  bool UnitsAt(int position, const ValueUnit* s, int n) const {
    return View().UnitsEqual(position, s, n);
  }
  // Moves the units [from, Used()) to start at position to.
  void MoveUnits(int from, int to, int count);
};

}  // namespace hanjadb

#endif  // HANJADB_STORAGE_RECORD_BLOCK_H_
